#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Sorrelin/Core/PPTXDocument.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/PlayerProgramSound.hpp"

#include "Korvessa/Decks/DeckLens.hpp"
#include "Korvessa/Decks/DeckWebView.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Capture/CameraCropOverlay.hpp"
#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Decks/OfficeWebFeed.hpp"
#include "Korvessa/Decks/SlideNotes.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaWeb/WebEngine.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaItem.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QPointer>
#include <QStackedWidget>
#include <QUrl>
#include <QUuid>

#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace korvessa {

namespace {

std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

QString errorText(const Error& error) { return QString::fromStdString(L10n::errorText(error.code)); }

// Runs `work` on its own thread and `done` with its result on the main thread, while `guard` lives.
template <typename Result>
void offMainThread(QObject* guard, std::function<Result()> work, std::function<void(Result)> done) {
    QPointer<QObject> alive(guard);
    std::thread([alive, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [alive, done = std::move(done), result] {
                if (alive) done(std::move(*result));
            },
            Qt::QueuedConnection);
    }).detach();
}

// A slide clip's sound goes to the program's media bus, each player's through a tap and a feed of
// its own; the tap also hands it to the translation while playback is translated. A player
// keeps the desk while it lives.
class ProgramClipSound final : public DeckCanvas::SoundRoute {
public:
    explicit ProgramClipSound(std::weak_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}
    void prepare(MediaPlayer& player) override {
        const std::shared_ptr<AudioDesk> desk = desk_.lock();
        if (!desk) return;
        auto sound = std::make_shared<PlayerProgramSound>(*desk, AppPlayback::shared(), KorvessaAudioBus::media);
        MediaPlayer::SoundOutput output;
        output.block = [sound](std::span<const float> samples, double, double rate) {
            if (rate == 1) sound->heard(samples);
        };
        output.flush = [] {};
        output.lead = 0.1;
        player.setSoundOutput(std::move(output));
    }

private:
    const std::weak_ptr<AudioDesk> desk_;
};

} // namespace

// ---- Session ---------------------------------------------------------------------------------

OfficeSession::OfficeSession()
    : id(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      canvas(new DeckCanvas),
      stageCanvas(new DeckCanvas),
      stamp(std::to_string(static_cast<long long>(std::time(nullptr)))) {
    canvas->mirror = stageCanvas.data();
    canvas->showsTransport = true;
    canvas->playsAudio = true;
    canvas->followsPreview = false;
    canvas->feedsProgram = true;
    stageCanvas->showsTransport = false;
    stageCanvas->playsAudio = false;
    stageCanvas->followsPreview = true;
    canvas->resize(1440, 1080);
    stageCanvas->resize(1440, 1080);
    find = std::make_unique<DeckFind>(nullptr, canvas.data(), stageCanvas.data());
}

OfficeSession::~OfficeSession() {
    feed.stop();
    find.reset();
    delete control;
    delete stage;
    delete canvas;
    delete stageCanvas;
}

Expected<void> OfficeSession::startService() {
    if (serviceStarted) return {};
    auto port = service.start();
    if (!port) return port.error();
    serviceStarted = true;
    return {};
}

int OfficeSession::currentSlide() const {
    if (usingKit && !canvas) return 0;
    if (usingKit) return static_cast<int>(canvas->index()) - 1;
    return static_cast<int>(service.slide());
}

int OfficeSession::slideCount() const {
    if (usingKit && !canvas) return 0;
    if (usingKit) return static_cast<int>(canvas->slideCount());
    return static_cast<int>(service.pages());
}

// ---- The program's view ------------------------------------------------------------------------

// The slide picture of the session in use, readable from any thread.
// Without a live picture it shows a still of the operator canvas's slide.
struct DeckDocuments::Source final : PictureSource {
    std::mutex lock;
    std::shared_ptr<LatestPicture> current;
    LatestPicture still;
    qint64 stillKey = 0; // main thread
    std::optional<SourceFrame> picture() override {
        std::shared_ptr<LatestPicture> now;
        {
            std::lock_guard hold(lock);
            now = current;
        }
        if (auto live = now ? now->picture() : std::nullopt) return live;
        return still.picture();
    }
};

namespace {
class DeckProvider final : public ProgramDecks {
public:
    explicit DeckProvider(DeckDocuments& documents) : documents_(documents) {}
    std::optional<DeckState> deck() override {
        OfficeSession& session = documents_.sessionInUse();
        DeckState state;
        state.isOpen = session.isOpen;
        state.usingKit = session.usingKit;
        state.pageMode = session.feed.mode() == SlideFeed::Mode::web;
        const QSizeF size = documents_.slideSize();
        state.slideSize = {size.width(), size.height()};
        return state;
    }
    std::optional<ProgramLens> lensSpot() override { return documents_.lensSpot(); }

private:
    DeckDocuments& documents_;
};
} // namespace

// ---- Documents -----------------------------------------------------------------------------------

DeckDocuments::DeckDocuments() : source_(std::make_shared<Source>()) {
    provider_ = std::make_shared<DeckProvider>(*this);
    const double storedFont = UserDefaults::standard().doubleValue(notesFontKey, 0);
    notesFont_ = storedFont < 12 ? 18 : std::min(storedFont, 40.0);
    watch(blankOfficeSession);
    ticker_.setInterval(15);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
    ticker_.start();
    // Page documents move by their viewer pages: follow the server's slide.
    poller_.setInterval(500);
    connect(&poller_, &QTimer::timeout, this, [this] {
        OfficeSession& s = activeOfficeSession();
        if (!s.isOpen || s.usingKit) return;
        const int now = s.currentSlide();
        // The viewer counts a page document's pages once it has laid them out, after it opened.
        if (now == s.slide && s.slideCount() == s.shownCount) return;
        const bool moved = now != s.slide;
        slideChanged();
        // The operator scrolled the page: the line says where it stands now, as a step would.
        if (moved) onStatus(slideStatus(s));
    });
    poller_.start();
}

DeckDocuments::~DeckDocuments() {
    rememberDeckPosition();
    ticker_.stop();
    poller_.stop();
    // The zoom's frame lives on a canvas: it goes before the sessions do, and so does the watch
    // over their canvases.
    slideZoom_.reset();
    for (OfficeSession* s : sessions())
        if (s->canvas) s->canvas->removeEventFilter(this);
}

std::vector<OfficeSession*> DeckDocuments::sessions() {
    std::vector<OfficeSession*> all {&blankOfficeSession};
    for (const auto& tab : officeTabs) all.push_back(tab.get());
    return all;
}

FrameZoom& DeckDocuments::slideZoom() {
    // A closed tab or the window takes the canvas, and the frame on it, with it: start afresh
    // from the stored crop.
    if (!slideZoom_ || !zoomFrame_) {
        slideZoom_.reset();
        slideZoom_ = std::make_unique<FrameZoom>(CameraFraming::slideCropKey, true);
        zoomFrame_ = &slideZoom_->overlay();
        // The canvas paints the slide itself: the frame draws over it.
        slideZoom_->overlay().setClearsBeneath(false);
        zoomLinks_.clear();
        zoomLinks_ += slideZoom_->onChange.connect([this](const Rect& crop) { applyZoom(QRectF(crop.x, crop.y, crop.width, crop.height), true); });
        zoomLinks_ += slideZoom_->watchLook([this](const Rect& shown) { applyZoom(QRectF(shown.x, shown.y, shown.width, shown.height), false); });
    }
    return *slideZoom_;
}

std::optional<std::pair<FrameZoom*, QWidget*>> DeckDocuments::breathingFrame() {
    DeckCanvas* canvas = operatorCanvas();
    if (!canvas || !host_) return std::nullopt;
    return std::make_pair(&slideZoom(), static_cast<QWidget*>(canvas));
}

void DeckDocuments::watch(OfficeSession& session) {
    if (!session.canvas) return;
    // A found word on another slide moves the document as a step would: number, notes, status.
    session.findMoves = session.find->onMoved.connect([this, &session] {
        if (&session != &activeOfficeSession()) return;
        slideChanged();
        onStatus(slideStatus(session));
    });
    session.canvas->soundRoute = soundRoute_;
    session.canvas->setMouseTracking(true);
    session.canvas->installEventFilter(this);
    const Rect shown = slideZoom().overlay().shown();
    session.canvas->applyLook(QRectF(shown.x, shown.y, shown.width, shown.height));
    if (session.stageCanvas) {
        const Rect crop = slideZoom().crop();
        session.stageCanvas->applyLook(QRectF(crop.x, crop.y, crop.width, crop.height));
    }
}

bool DeckDocuments::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::Leave) return false;
    auto* canvas = dynamic_cast<DeckCanvas*>(watched);
    if (!canvas) return false;
    // The presenter points with the mouse on the operator canvas; the mirror and the program
    // follow through the canvas.
    const bool on = switches_ && switches_->pointerOn();
    const std::optional<QPointF> mouse =
        type == QEvent::MouseMove ? std::optional<QPointF>(static_cast<QMouseEvent*>(event)->position()) : std::nullopt;
    if (mouse && on) canvas->placeLaser(*mouse);
    else if (canvas->laser() && canvas->laser()->unit) canvas->placeLaser(std::nullopt);
    // The lens: magnified over the canvas, and on air at the same spot of the slide.
    lensSpot_.reset();
    const std::optional<QPointF> unit = mouse && switches_ && switches_->lensOn() ? canvas->slideUnit(*mouse) : std::nullopt;
    if (!unit) {
        if (lens_) lens_->hideLens();
        return false;
    }
    if (!lens_) lens_ = new DeckLens(canvas);
    lens_->showAround(*canvas, *mouse);
    const LensStyle style = LensStyles::current();
    const QSize size = LensStyles::lensSize(style);
    lensSpot_ = ProgramLens {StageFill::slide(), {unit->x(), unit->y()}, LensStyles::programShape(style.shape),
                             {double(size.width()), double(size.height())}, DeckLens::magnification};
    return false;
}

DeckLens* DeckDocuments::lens() const { return lens_; }

void DeckDocuments::addOfficeTab() {
    OfficeSession& leaving = activeOfficeSession();
    if (leaving.canvas) leaving.canvas->placeLaser(std::nullopt);
    leaving.find->close();
    auto session = std::make_unique<OfficeSession>();
    session->title = L10n::t("office.tab.new");
    watch(*session);
    officeTabs.push_back(std::move(session));
    keepTicking();
    activeOfficeTab = static_cast<int>(officeTabs.size()) - 1;
    showActive();
    // The line spoke of the document left behind; the new tab holds none.
    onStatus(shownStatus(activeOfficeSession()));
}

void DeckDocuments::keepTicking() {
    if (windowGone_) return;
    if (!ticker_.isActive()) ticker_.start();
    if (!poller_.isActive()) poller_.start();
}

void DeckDocuments::applyZoom(const QRectF& crop, bool audience) {
    // The active session, then the one on air when that is another.
    std::vector<OfficeSession*> sessions {&activeOfficeSession()};
    if (&sessionInUse() != sessions.front()) sessions.push_back(&sessionInUse());
    for (OfficeSession* s : sessions) {
        DeckCanvas* c = audience ? s->stageCanvas.data() : s->canvas.data();
        if (c) c->applyLook(crop);
    }
}

void DeckDocuments::zoomSlide(double factor) {
    const Rect crop = slideZoom().crop();
    const double w = std::clamp(crop.width * factor, 0.08, 1.0), h = std::clamp(crop.height * factor, 0.08, 1.0);
    slideZoom().update(CameraFraming::clamp({crop.midX() - w / 2, crop.midY() - h / 2, w, h}));
}

void DeckDocuments::resetSlideZoom() { slideZoom().update({0, 0, 1, 1}); }

double DeckDocuments::rememberNotesFont(double size) {
    notesFont_ = std::clamp(size, 12.0, 40.0);
    UserDefaults::standard().set(notesFontKey, notesFont_);
    onNotesFont(notesFont_);
    return notesFont_;
}

DeckCanvas* DeckDocuments::operatorCanvas() {
    OfficeSession& s = activeOfficeSession();
    return s.isOpen && s.usingKit ? s.canvas.data() : nullptr;
}

std::optional<DeckCanvas::LensParts> DeckDocuments::lensParts() {
    DeckCanvas* canvas = operatorCanvas();
    return canvas ? canvas->lensParts() : std::nullopt;
}

OfficeSession& DeckDocuments::activeOfficeSession() {
    if (activeOfficeTab >= 0 && activeOfficeTab < static_cast<int>(officeTabs.size())) return *officeTabs[static_cast<std::size_t>(activeOfficeTab)];
    return blankOfficeSession;
}

OfficeSession& DeckDocuments::sessionInUse() {
    if (pptOnAir && airOfficeSession && airOfficeSession->isOpen) return *airOfficeSession;
    return activeOfficeSession();
}

std::shared_ptr<ProgramDecks> DeckDocuments::programDecks() { return provider_; }
std::shared_ptr<PictureSource> DeckDocuments::pictureSource() { return source_; }

void DeckDocuments::attach(QWidget* host, QBoxLayout* pane, QBoxLayout* body) {
    host_ = host;
    // The window goes first at quit: nothing of it is touched after.
    connect(host, &QObject::destroyed, this, [this] {
        windowGone_ = true;
        ticker_.stop();
        poller_.stop();
        stack_ = nullptr;
        findBar_ = nullptr;
        history_ = nullptr;
        openHint_ = nullptr;
        openHintText_ = nullptr;
        openHintButton_ = nullptr;
        for (const auto& tab : officeTabs) tab->find->attach(nullptr);
        blankOfficeSession.find->attach(nullptr);
    });
    stack_ = new QStackedWidget(host);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    findBar_ = new DeckFindBar;
    if (pane) pane->insertWidget(std::max(pane->count() - 1, 0), findBar_);
    history_ = new DocumentHistoryRail;
    historyLinks_ += history_->onPick.connect([this](const std::filesystem::path& file) { openChecked(file); });
    historyLinks_ += history_->onAdd.connect([this] { showOpenPanel(); });
    if (body) body->insertWidget(0, history_);
    openHint_ = new QWidget;
    openHint_->setObjectName("documentOpenHint");
    openHintText_ = new QLabel;
    openHintText_->setWordWrap(true);
    openHintText_->setAlignment(Qt::AlignCenter);
    openHintText_->setFont(AppChrome::font(13));
    // The palette's own ink: a colour fixed now would be the light appearance's grey if the
    // dark one is applied later.
    openHintText_->setForegroundRole(QPalette::WindowText);
    openHintButton_ = new QPushButton;
    connect(openHintButton_, &QPushButton::clicked, this, [this] { showOpenPanel(); });
    auto* hintColumn = new QVBoxLayout(openHint_);
    hintColumn->setContentsMargins(24, 24, 24, 24);
    hintColumn->setSpacing(12);
    hintColumn->addStretch(1);
    hintColumn->addWidget(openHintText_);
    hintColumn->addWidget(openHintButton_, 0, Qt::AlignHCenter);
    hintColumn->addStretch(1);
    stack_->addWidget(openHint_);
    const auto applyLanguage = [this] {
        if (openHintText_) openHintText_->setText(QString::fromStdString(L10n::t("office.open.message")));
        if (openHintButton_) openHintButton_->setText(QString::fromStdString(L10n::t("office.open.title")));
        if (history_) history_->applyLanguage();
    };
    applyLanguage();
    // The status line is written again in the new language: what the shown tab holds, or
    // nothing (an earlier message cannot be).
    const auto restate = [this] {
        onStatus(activeOfficeSession().isOpen ? onAirNote(shownStatus(activeOfficeSession())) : QString());
        onNotes(notesText(activeOfficeSession()));
    };
    languageWatch_ = NotificationCenter::defaultCenter().addObserver(AppLanguage::didChangeNotification, nullptr,
                                                                     &DispatchQueue::main(),
                                                                     [this, applyLanguage, restate](const Notification&) {
                                                                         if (!stack_) return;
                                                                         applyLanguage();
                                                                         restate();
                                                                     });
    showActive();
}

void DeckDocuments::showActive(bool resetFind) {
    if (!stack_) return;
    OfficeSession& s = activeOfficeSession();
    QWidget* view = s.usingKit || !s.control ? static_cast<QWidget*>(s.canvas.data()) : s.control.data();
    if (!view) return;
    if (stack_->indexOf(view) < 0) stack_->addWidget(view);
    // A tab without a document would be a blank page: it says how to open one instead.
    stack_->setCurrentWidget(!s.isOpen && openHint_ ? openHint_ : view);
    if (s.usingKit && s.canvas) {
        const auto size = s.canvas->slideSize();
        slideZoom().overlay().setAspect(size.height >= 2 ? double(size.width) / double(size.height) : 16.0 / 9.0);
        slideZoom().attach(s.canvas);
    }
    // The bar serves the document shown alone.
    for (const auto& tab : officeTabs)
        if (tab.get() != &s) tab->find->attach(nullptr);
    if (&s != &blankOfficeSession) blankOfficeSession.find->attach(nullptr);
    s.find->attach(findBar_);
    if (findBar_ && resetFind) findBar_->reset();
    onAspect(paneAspect(s));
    {
        std::lock_guard hold(source_->lock);
        source_->current = sessionInUse().feed.source();
    }
    if (onDocument) onDocument();
    slideChanged();
}

bool DeckDocuments::holds(const OfficeSession* session) const {
    for (const auto& tab : officeTabs)
        if (tab.get() == session) return true;
    return false;
}

void DeckDocuments::openingBegan(OfficeSession& session, const std::filesystem::path& file) {
    // The tab names the document it opens from the start, not the one before it.
    if (!session.titleBefore) session.titleBefore = session.title;
    session.title = file.filename().string();
    onTitles();
    onStatus(QString::fromStdString(L10n::t("office.status.opening", file.filename().string())));
}

void DeckDocuments::openingEnded(OfficeSession* session, bool opened) {
    if (!holds(session) || !session->titleBefore) return;
    if (!opened) session->title = *session->titleBefore;
    session->titleBefore.reset();
    onTitles();
}

void DeckDocuments::openChecked(const std::filesystem::path& file, std::function<void(const Expected<void>&)> done) {
    OfficeSession* named = &activeOfficeSession() == &blankOfficeSession ? nullptr : &activeOfficeSession();
    if (named) openingBegan(*named, file);
    const auto finish = [this, done, named, file](const Expected<void>& outcome) {
        if (!outcome) {
            SystemLog::warning("document not opened: " + file.filename().string() + ": " + outcome.error().code + " " +
                               outcome.error().detail);
            openingEnded(named, false);
            onStatus(errorText(outcome.error()));
        }
        if (done) done(outcome);
    };
    if (lowerExtension(file) != ".pptx") {
        // The document this tab already shows is not read again.
        if (activeOfficeSession().url == file) {
            const Expected<void> opened = open(file);
            if (opened) openingEnded(named, true);
            return finish(opened);
        }
        // Read and checked off the main thread too: a document that cannot be shown never
        // reaches a tab, the server, the program or the recent documents.
        return offMainThread<Expected<LocalDeckService::Document>>(
            this, [file] { return LocalDeckService::read(file); },
            [this, file, finish, named](Expected<LocalDeckService::Document> page) {
                if (!page) return finish(Expected<void>(page.error()));
                const Expected<void> opened = open(file, std::nullopt, std::move(*page));
                if (opened) openingEnded(named, true);
                finish(opened);
            });
    }
    // Read and checked off the main thread: a deck past the bounds never reaches a canvas, and
    // the canvases take the deck as it was read here.
    offMainThread<Expected<DeckCanvas::Opened>>(
        this,
        [file]() -> Expected<DeckCanvas::Opened> {
            auto deck = DeckCanvas::read(file);
            if (!deck) return deck.error();
            if (auto refused = deck->document->checkEverySlide()) return DeckCanvas::openError(*refused);
            return deck;
        },
        [this, file, finish, named](Expected<DeckCanvas::Opened> deck) {
            if (!deck) return finish(Expected<void>(deck.error()));
            const Expected<void> opened = open(file, std::move(*deck));
            if (opened) openingEnded(named, true);
            finish(opened);
        });
}

Expected<void> DeckDocuments::open(const std::filesystem::path& file) { return open(file, std::nullopt); }

Expected<void> DeckDocuments::open(const std::filesystem::path& file, std::optional<DeckCanvas::Opened> deck,
                                   std::optional<LocalDeckService::Document> page) {
    const bool fresh = &activeOfficeSession() == &blankOfficeSession;
    // A tab made for a document that then fails to open goes again: no empty tab is left.
    const auto refuse = [this, fresh](Error error) -> Expected<void> {
        if (fresh) closeTab(activeOfficeTab);
        return error;
    };
    if (fresh) {
        auto session = std::make_unique<OfficeSession>();
        session->title = file.filename().string();
        watch(*session);
        officeTabs.push_back(std::move(session));
        keepTicking();
        activeOfficeTab = static_cast<int>(officeTabs.size()) - 1;
    }
    OfficeSession& s = activeOfficeSession();
    // The document already open in this tab is not opened again.
    if (s.url && *s.url == file) {
        if (history_) history_->remember(file);
        return {};
    }
    const std::string ext = lowerExtension(file);
    const int resume = savedDeckSlide(file);
    if (ext == ".pptx") {
        if (!s.canvas || !s.stageCanvas) return refuse(Error {"deck.open", "no canvas"});
        if (!deck) {
            auto read = DeckCanvas::read(file);
            if (!read) return refuse(read.error());
            deck = std::move(*read);
        }
        // Both canvases show the one package, where it was left; each lays its slides out on its
        // own thread.
        s.canvas->open(*deck, resume);
        s.stageCanvas->open(*deck, resume);
        // An earlier document's error no longer stands.
        onStatus({});
        s.url = file;
        s.title = file.filename().string();
        s.kind = "pptx";
        s.isOpen = true;
        s.usingKit = true;
        adoptOnAir(s);
        s.notes.clear();
        s.notesRead = false;
        s.feed.showDeck(s.canvas.data());
        s.find->documentChanged();
        onStatus(loadedStatus(s, false));
        if (history_) history_->remember(file);
        // Notes are read off the main thread; a later document drops a late answer.
        const std::string id = s.id;
        OfficeSession* session = &s;
        offMainThread<std::vector<QString>>(this, [file] { return SlideNotes::extract(file); },
                                            [this, session, id, file](std::vector<QString> notes) {
                                                for (const auto& tab : officeTabs)
                                                    if (tab.get() == session && session->id == id && session->url == file) {
                                                        session->notes = std::move(notes);
                                                        session->notesRead = true;
                                                        if (session == &activeOfficeSession()) slideChanged();
                                                    }
                                            });
    } else {
        if (ext != ".pdf" && ext != ".docx" && ext != ".doc" && ext != ".xlsx")
            return refuse(Error {"deck.unsupported", ext});
        // The document is shown by the browser engine's viewer pages.
        if (auto engine = WebEngine::open(); !engine) return refuse(engine.error());
        if (auto started = s.startService(); !started) return refuse(started.error());
        if (page) {
            showPublished(s, file, s.service.publish(std::move(*page)), resume);
            return {};
        }
        onStatus({});
        OfficeSession* session = &s;
        offMainThread<Expected<std::string>>(this, [session, file] { return session->service.publish(file); },
                                             [this, session, file, resume](Expected<std::string> published) {
                                                 bool alive = false;
                                                 for (const auto& tab : officeTabs) alive = alive || tab.get() == session;
                                                 if (!alive) return;
                                                 if (!published) {
                                                     openingEnded(session, false);
                                                     onStatus(errorText(published.error()));
                                                     // A tab that never showed a document goes.
                                                     if (!session->isOpen)
                                                         for (std::size_t i = 0; i < officeTabs.size(); ++i)
                                                             if (officeTabs[i].get() == session) {
                                                                 closeTab(static_cast<int>(i));
                                                                 break;
                                                             }
                                                     return;
                                                 }
                                                 showPublished(*session, file, *published, resume);
                                             });
    }
    showActive();
    return {};
}

void DeckDocuments::showPublished(OfficeSession& shown, const std::filesystem::path& file, const std::string& name, int resume) {
    OfficeSession* session = &shown;
    if (resume > 0) session->service.jump(resume);
    // The kind is the file's own (the service serves a .doc as HTML).
    std::string kind = lowerExtension(file);
    if (!kind.empty()) kind.erase(0, 1);
    session->url = file;
    session->title = name;
    openingEnded(session, true);
    session->kind = kind;
    session->isOpen = true;
    session->usingKit = false;
    // A deck's notes shown before stay with the deck.
    session->notes.clear();
    session->notesRead = false;
    adoptOnAir(*session);
    if (session->canvas) session->canvas->clearVideos();
    session->find->documentChanged();
    // A renderer that ends blanks both viewer pages and the program's picture of the document:
    // the line says so, and a click on the pane loads all three again.
    const auto renderer = [this, session](bool running) {
        if (running) {
            reloadStoppedDeckWebView(session->control.data());
            reloadStoppedDeckWebView(session->stage.data());
            session->feed.web().reloadIfStopped();
        }
        onStatus(QString::fromStdString(L10n::t(running ? "helper.web.back" : "helper.web.lost")));
    };
    if (!session->control) session->control = makeDeckWebView(nullptr, renderer);
    if (!session->stage) session->stage = makeDeckWebView(nullptr, renderer);
    const QString t = QString::number(static_cast<long long>(std::time(nullptr)));
    const QString base = QString::fromStdString(session->service.baseURL());
    loadDeckWebView(session->control.data(), QUrl(base + "?control=1&t=" + t));
    const QString stageAddress = base + "?t=" + t;
    loadDeckWebView(session->stage.data(), QUrl(stageAddress));
    session->feed.showWeb(stageAddress.toStdString(), kind);
    // Only a document that opened joins the recent ones.
    if (history_) history_->remember(file);
    if (session == &activeOfficeSession()) {
        showActive();
        onStatus(loadedStatus(*session, resume > 0));
    }
}

void DeckDocuments::showOpenPanel() {
    auto* panel = new QFileDialog(host_ ? host_->window() : nullptr, QString::fromStdString(L10n::t("office.open.title")),
                                  StartFolders::of(StartFolders::Kind::documents),
                                  QString::fromStdString(L10n::t("office.open.filter")));
    panel->setObjectName(QStringLiteral("documentOpenPanel"));
    // Qt's own panel, so the message below the file list shows on every desktop.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* message = new QLabel(QString::fromStdString(L10n::t("office.open.message")), panel);
        message->setObjectName(QStringLiteral("documentOpenMessage"));
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList& chosen) {
        // One after another, in the panel's order: each waits for the one before.
        auto queue = std::make_shared<std::vector<std::filesystem::path>>();
        for (const QString& file : chosen) queue->push_back(file.toStdString());
        // The step holds itself only weakly: the open in flight keeps it, and the last one lets it go.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, queue, weak = std::weak_ptr<std::function<void()>>(next)] {
            auto self = weak.lock();
            if (!self || queue->empty()) return;
            const auto file = queue->front();
            queue->erase(queue->begin());
            openChecked(file, [self](const Expected<void>&) { (*self)(); });
        };
        (*next)();
    });
    panel->open();
}

void DeckDocuments::step(int delta) { jump(activeOfficeSession().currentSlide() + delta); }

void DeckDocuments::jump(int zeroBased) {
    OfficeSession& s = activeOfficeSession();
    if (!s.isOpen) return;
    if (s.usingKit) {
        if (!s.canvas || !s.stageCanvas) return;
        s.canvas->show(zeroBased);
        s.stageCanvas->show(zeroBased);
    } else {
        s.service.jump(std::max(zeroBased, 0));
    }
    slideChanged();
    onStatus(slideStatus(s));
}

QString DeckDocuments::slideStatus(const OfficeSession& session) {
    const int shown = session.currentSlide() + 1;
    if (!session.usingKit) {
        // The count is known once the viewer page has laid the document out (a PDF's at once).
        const int count = session.slideCount();
        return QString::fromStdString(count > 0 ? L10n::t("office.status.pageOf", shown, count) : L10n::t("office.status.page", shown));
    }
    // A deck without slides shows none: "Slide 1 / 0" would name one that is not there.
    if (session.slideCount() <= 0) return QString::fromStdString(L10n::t("office.status.noSlides"));
    return QString::fromStdString(L10n::t("office.status.slide", shown, session.slideCount()));
}

namespace {

std::string kindWord(const std::string& kind) {
    if (kind == "pdf") return "PDF";
    if (kind == "docx" || kind == "doc") return "Word";
    if (kind == "xlsx") return "Excel";
    return QString::fromStdString(kind).toUpper().toStdString();
}

std::string deckStatus(const OfficeSession& session) {
    if (session.slideCount() <= 0) return L10n::t("office.status.deckEmpty", session.title);
    return L10n::t("office.status.deck", session.title, session.currentSlide() + 1, session.slideCount());
}

} // namespace

QString DeckDocuments::loadedStatus(const OfficeSession& session, bool resumed) const {
    const std::string text =
        session.usingKit ? deckStatus(session)
        : resumed        ? L10n::t("office.status.documentAt", session.title, kindWord(session.kind), session.currentSlide() + 1)
                         : L10n::t("office.status.document", session.title, kindWord(session.kind));
    return onAirNote(QString::fromStdString(text));
}

QString DeckDocuments::shownStatus(const OfficeSession& session) {
    if (!session.isOpen) return {};
    if (session.usingKit) return QString::fromStdString(deckStatus(session));
    return QString::fromStdString(
        L10n::t("office.status.documentPage", session.title, kindWord(session.kind), session.currentSlide() + 1));
}

QString DeckDocuments::onAirNote(const QString& text) const {
    const auto layout = air_ ? air_->slideAirLayout() : std::nullopt;
    if (!layout) return text;
    return QString::fromStdString(L10n::t("office.status.onAir", text.toStdString(), *layout));
}

double DeckDocuments::paneAspect(const OfficeSession& session) {
    if (!session.isOpen || !session.usingKit || !session.canvas) return 4.0 / 3.0;
    const auto size = session.canvas->slideSize();
    if (size.height < 2) return 16.0 / 9.0;
    const double ratio = double(size.width) / double(size.height);
    return ratio <= 0.05 ? 4.0 / 3.0 : ratio;
}

std::optional<double> DeckDocuments::shapeAspect(const OfficeSession& session) {
    if (!session.isOpen) return std::nullopt;
    if (session.usingKit) return paneAspect(session);
    return session.kind == "xlsx" ? 16.0 / 9.0 : 4.0 / 3.0;
}

QString DeckDocuments::notesText(const OfficeSession& session) {
    if (!session.isOpen || !session.usingKit || !session.notesRead) return {};
    const int shown = session.currentSlide();
    const QString note = shown >= 0 && shown < static_cast<int>(session.notes.size()) ? session.notes[static_cast<std::size_t>(shown)].trimmed()
                                                                                     : QString();
    return note.isEmpty() ? QString::fromStdString(L10n::t("notes.none")) : note;
}

void DeckDocuments::openFind() {
    if (findBar_ && activeOfficeSession().isOpen) findBar_->open();
}

void DeckDocuments::findStep(int delta) {
    if (!findBar_) return;
    // Through the bar: a viewer document's page does its own stepping.
    if (findBar_->isHidden()) openFind();
    else if (findBar_->onStep) findBar_->onStep(delta);
}

void DeckDocuments::applyCrop(const QRectF& crop) { slideZoom().update({crop.x(), crop.y(), crop.width(), crop.height()}); }

void DeckDocuments::selectTab(int index) {
    if (index < 0 || index >= static_cast<int>(officeTabs.size())) return;
    // The shown tab chosen again keeps its find as it is.
    if (index == activeOfficeTab) return showActive(false);
    OfficeSession& leaving = activeOfficeSession();
    if (leaving.canvas) leaving.canvas->placeLaser(std::nullopt);
    // The tab left behind keeps no matches marked on its slides.
    leaving.find->close();
    activeOfficeTab = index;
    showActive();
    onStatus(shownStatus(activeOfficeSession()));
}

void DeckDocuments::closeTab(int index) {
    if (index < 0 || index >= static_cast<int>(officeTabs.size())) return;
    OfficeSession* closing = officeTabs[static_cast<std::size_t>(index)].get();
    const bool closingAir = airOfficeSession == closing;
    if (closingAir) airOfficeSession = nullptr;
    if (stack_) {
        if (closing->canvas) stack_->removeWidget(closing->canvas);
        if (closing->control) stack_->removeWidget(closing->control);
    }
    if (closing->canvas) closing->canvas->setParent(nullptr);
    officeTabs.erase(officeTabs.begin() + index);
    // The shown document stays shown when a tab before it closes.
    if (officeTabs.empty()) activeOfficeTab = -1;
    else if (index < activeOfficeTab) --activeOfficeTab;
    else activeOfficeTab = std::min(activeOfficeTab, static_cast<int>(officeTabs.size()) - 1);
    // The document on air went: the one shown now goes on air in its place and stays there.
    if (closingAir && !officeTabs.empty()) airOfficeSession = &activeOfficeSession();
    showActive();
}

void DeckDocuments::adoptOnAir(OfficeSession& opened) {
    // With documents on air, a document opened in the shown tab goes on air: the operator
    // opened it there to show it (with no open document behind the slides, the program already
    // shows it).
    if (!pptOnAir) return;
    const bool nothingOpenOnAir = !airOfficeSession || !airOfficeSession->isOpen;
    if (!nothingOpenOnAir && &opened != &activeOfficeSession()) return;
    airOfficeSession = &opened;
    std::lock_guard hold(source_->lock);
    source_->current = sessionInUse().feed.source();
}

void DeckDocuments::setOnAir(bool onAir) {
    const bool changed = onAir != pptOnAir;
    // The document leaving the air is the one in use until now, not necessarily the one shown.
    OfficeSession& leaving = sessionInUse();
    pptOnAir = onAir;
    if (onAir) airOfficeSession = &activeOfficeSession();
    else if (leaving.canvas) leaving.canvas->pauseMedia();
    {
        std::lock_guard hold(source_->lock);
        source_->current = sessionInUse().feed.source();
    }
    // The line's on-air note says how things stand: it follows the change.
    if (changed && activeOfficeSession().isOpen) onStatus(onAirNote(shownStatus(activeOfficeSession())));
}

void DeckDocuments::slideChanged() {
    OfficeSession& s = activeOfficeSession();
    s.slide = s.currentSlide();
    s.shownCount = s.slideCount();
    onSlide(s.isOpen ? s.slide : -1, s.isOpen ? s.shownCount : 0);
    if (onNotes) onNotes(notesText(s));
    s.find->slideChanged();
    rememberDeckPosition();
}

void DeckDocuments::tick() {
    // A presenter switch turned off while the mouse rests on the slide takes its mark away.
    if (lens_ && lens_->isVisible() && !(switches_ && switches_->lensOn())) {
        lens_->hideLens();
        lensSpot_.reset();
    }
    if (DeckCanvas* c = activeOfficeSession().canvas; c && c->laser() && c->laser()->unit && !(switches_ && switches_->pointerOn()))
        c->placeLaser(std::nullopt);
    OfficeSession& s = sessionInUse();
    {
        // The program reads the feed of the session in use, whichever tab or document that is.
        std::lock_guard hold(source_->lock);
        if (source_->current != s.feed.source()) source_->current = s.feed.source();
    }
    if (s.feed.mode() == SlideFeed::Mode::deck) s.feed.tick(HostClock::nowSeconds());
    // The still behind the live picture: the slide the operator canvas shows, only while the
    // session shows that deck (never a deck a page document replaced).
    const QImage none;
    const QImage& slide = s.usingKit && s.isOpen && s.canvas ? s.canvas->slideImage() : none;
    const qint64 key = slide.isNull() ? 0 : slide.cacheKey();
    // Without a document nothing changes by itself: this tick has put the blank session in use
    // and taken its still away, and the next tab starts the ticks again.
    if (officeTabs.empty() && !(lens_ && lens_->isVisible())) {
        ticker_.stop();
        poller_.stop();
    }
    if (key == source_->stillKey) return;
    source_->stillKey = key;
    if (slide.isNull()) source_->still.clear();
    else source_->still.publish(slide);
}

void DeckDocuments::startDeckService() {
    auto started = activeOfficeSession().startService();
    onStatus(started ? QString() : errorText(started.error()));
    if (!started) SystemLog::warning("deck service: " + started.error().detail);
}

void DeckDocuments::rememberDeckPosition() {
    OfficeSession& s = activeOfficeSession();
    if (!s.url || !s.isOpen) return;
    const int slide = s.currentSlide();
    ResumePoints::set(slide >= 1 ? std::optional<double>(slide) : std::nullopt, "deck:" + s.url->string());
}

int DeckDocuments::savedDeckSlide(const std::filesystem::path& file) {
    auto value = ResumePoints::value("deck:" + file.string());
    return value ? static_cast<int>(*value) : 0;
}

void DeckDocuments::requestThumbnail(int zeroBased, int width, std::function<void(std::optional<QImage>)> done) {
    OfficeSession& s = activeOfficeSession();
    if (!s.usingKit || !s.canvas) return done(std::nullopt);
    s.canvas->requestThumbnail(zeroBased, width, std::move(done));
}

void DeckDocuments::routeSound(std::weak_ptr<AudioDesk> desk) {
    soundRoute_ = desk.expired() ? nullptr : std::make_shared<ProgramClipSound>(std::move(desk));
    for (OfficeSession* s : sessions())
        if (s->canvas) s->canvas->soundRoute = soundRoute_;
}

int DeckDocuments::slideCount() { return activeOfficeSession().slideCount(); }

QSizeF DeckDocuments::slideSize() {
    if (!sessionInUse().canvas) return {16, 9};
    const auto size = sessionInUse().canvas->slideSize();
    return {size.width / 12700.0, size.height / 12700.0};
}

} // namespace korvessa
