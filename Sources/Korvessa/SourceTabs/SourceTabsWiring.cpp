#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"

#include "Korvessa/Web/WebAddressBar.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/MainWindow/SourceTabStrip.hpp"
#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/SceneControl/TabPlacement.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Wiring/MediaWiring.hpp"
#include "Korvessa/Wiring/ProgramState.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cmath>
#include <mutex>

namespace korvessa {

namespace {

// Pauses every video and sound of a page and of the frames it can reach, four levels deep.
constexpr const char* pausePageMedia = R"JS((function () {
  function pause(doc, depth) {
    try {
      Array.prototype.forEach.call(doc.querySelectorAll('video,audio'), function (m) { try { m.pause(); } catch (e) {} });
    } catch (e) {}
    if (depth > 3) return;
    try {
      Array.prototype.forEach.call(doc.querySelectorAll('iframe'), function (f) {
        try { if (f.contentDocument) pause(f.contentDocument, depth + 1); } catch (e) {}
      });
    } catch (e) {}
  }
  pause(document, 0);
})();)JS";

// The web source's picture: the newest picture of the tab on air, whichever that is now.
class ForwardPicture final : public PictureSource {
public:
    void follow(std::shared_ptr<LatestPicture> target) {
        std::lock_guard hold(lock_);
        target_ = std::move(target);
    }
    std::optional<SourceFrame> picture() override {
        std::shared_ptr<LatestPicture> target;
        {
            std::lock_guard hold(lock_);
            target = target_;
        }
        return target ? target->picture() : std::nullopt;
    }

private:
    std::mutex lock_;
    std::shared_ptr<LatestPicture> target_;
};

// One web tab's page: the studio's first deck for the first page, an own deck for the others.
class DeckPage final : public WebTabPage {
public:
    DeckPage(WebDeck* deck, std::unique_ptr<WebDeck> owned) : deck(deck), owned_(std::move(owned)) {}
    ~DeckPage() override {
        if (owned_) delete owned_->view();
    }
    std::string currentURL() const override { return deck->currentURL(); }
    void load(const std::string& address) override { deck->load(address); }
    void closeSession() override { deck->closeSession(); }
    WebDeck* const deck;

private:
    std::unique_ptr<WebDeck> owned_;
};

bool wantsKind(const std::vector<StageFill>& wanted, const StageFill& fill) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const StageFill& f) { return TabPlacement::sameKind(f, fill); });
}

} // namespace

struct SourceTabsWiring::Pages {
    std::shared_ptr<ForwardPicture> picture = std::make_shared<ForwardPicture>();
    bool firstTaken = false;
    QPointer<QWidget> host;
};

SourceTabsWiring::SourceTabsWiring(Parts parts)
    : parts_(parts), webTabs_(parts.state, UserDefaults::standard()), pages_(std::make_unique<Pages>()) {
    findPoll_.setInterval(100);
    connect(&findPoll_, &QTimer::timeout, this, [this] { pollViewerFind(); });
}

SourceTabsWiring::~SourceTabsWiring() = default;

bool SourceTabsWiring::wants(const StageFill& fill) const { return wantsKind(parts_.program.wanted(), fill); }

void SourceTabsWiring::install() {
    MainWindow& window = parts_.window;
    ProgramWiring& program = parts_.program;
    window.onSelectSourceTab = [this](int i) { selectSourceTab(i); };
    window.onToggleSourceAir = [this](int i) { toggleSourceAir(i); };
    window.onSourceTabShown = [this](int i) {
        refreshConferencePause();
        const auto& fills = parts_.state.sourceFills;
        if (i >= 0 && i < static_cast<int>(fills.size()) && SourceTabRules::familyOf(fills[static_cast<std::size_t>(i)]) ==
                                                                 SourceTabRules::Family::web)
            if (WebDeck* deck = currentDeck()) showWebPage(*deck);
        refreshTabStrips();
    };
    auto& sceneHooks = parts_.scenes.hooks;
    sceneHooks.tabKindIndex = [this](const StageFill& fill) { return TabPlacement::tabKindIndex(parts_.state.sourceFills, fill); };
    sceneHooks.showSourceTab = [this](int i) { parts_.window.showSourceTab(i); };

    program.chrome.airButtons.assign(window.sourceAirButtons.begin(), window.sourceAirButtons.end());
    auto& hooks = program.hooks;
    hooks.sourceHasContent = [this](const StageFill& fill) { return sourceHasContent(fill); };
    hooks.isWaiting = [this](const StageFill& fill) { return isWaiting(fill); };
    hooks.pauseSourcesOffAir = [this] { pauseSourcesOffAir(); };
    hooks.refreshConferencePause = [this] { refreshConferencePause(); };
    auto marks = std::move(hooks.markAirSessions);
    hooks.markAirSessions = [this, marks](bool slides, bool media) {
        if (marks) marks(slides, media);
        // The document that goes on air is the one shown when the slides were off air.
        if (slides != slidesMarked_) parts_.decks.setOnAir(slides);
        slidesMarked_ = slides;
        refreshTabStrips();
    };
    parts_.media.toggleMediaOnAir = [this] { parts_.scenes.putSourceOnAirInSet(StageFill::media()); };
    parts_.media.mediaWaiting = [this] { return isWaiting(StageFill::media()); };
    sceneHooks.openSourceProfiles = [this] { return SourceTabRules::openSourceProfiles(profileFacts()); };
    installWebTabs();
    installDocuments();
    program.refreshAirButtons();
}

// ---- The tab row ---------------------------------------------------------------------------------

void SourceTabsWiring::selectSourceTab(int index) {
    const auto& fills = parts_.state.sourceFills;
    if (index < 0 || index >= static_cast<int>(fills.size())) return;
    parts_.scenes.showTabSourceInContainer(fills[static_cast<std::size_t>(index)]);
}

void SourceTabsWiring::toggleSourceAir(int index) {
    const auto& fills = parts_.state.sourceFills;
    if (index < 0 || index >= static_cast<int>(fills.size())) return;
    std::vector<std::string> liveGuests;
    for (const auto& guest : parts_.program.providers().guests->guests())
        if (guest.live) liveGuests.push_back(guest.id);
    const StageFill request = TabPlacement::airGuest(fills[static_cast<std::size_t>(index)], liveGuests);
    // A family off air goes on air with the tab the operator looks at.
    switch (request.kind()) {
    case StageFill::Kind::web:
    case StageFill::Kind::elem:
        if (!wants(StageFill::web())) parts_.state.airWebTab = parts_.state.activeWebTab;
        break;
    case StageFill::Kind::slide:
        if (!wants(StageFill::slide())) parts_.decks.airOfficeSession = &parts_.decks.activeOfficeSession();
        break;
    default: break;
    }
    webPagesChanged();
    parts_.scenes.putSourceOnAirInSet(request);
}

bool SourceTabsWiring::sourceHasContent(const StageFill& fill) {
    SourceTabRules::ContentFacts facts;
    ProgramWiring& program = parts_.program;
    auto& hooks = program.hooks;
    switch (fill.kind()) {
    case StageFill::Kind::camera:
        if (hooks.cameraOrder && hooks.camera)
            for (const std::string& id : hooks.cameraOrder())
                if (CameraController* camera = hooks.camera(id); camera && camera->deviceID()) facts.cameraChosen = true;
        break;
    case StageFill::Kind::screen:
        if (hooks.screenOrder && hooks.screen)
            for (const std::string& id : hooks.screenOrder())
                if (ScreenFeed* feed = hooks.screen(id); feed && (feed->displayID() != 0 || feed->appKey())) facts.screenChosen = true;
        break;
    case StageFill::Kind::guest:
        for (const auto& guest : program.providers().guests->guests()) facts.guestsLive = facts.guestsLive || guest.live;
        break;
    case StageFill::Kind::slide:
        facts.slideOnAir = program.pptOnAir();
        if (OfficeSession* air = parts_.decks.airOfficeSession) facts.airDocumentOpen = air->isOpen;
        facts.activeDocumentOpen = parts_.decks.activeOfficeSession().isOpen;
        break;
    case StageFill::Kind::web:
        if (WebDeck* deck = program.webOnAir() ? liveDeck() : currentDeck()) {
            facts.webStarted = deck->started();
            facts.webAddress = deck->currentURL();
        }
        break;
    case StageFill::Kind::media: {
        MediaSession& live = parts_.media.liveMediaSession();
        facts.mediaItem = live.item.has_value() || (live.deck && live.deck->library.current().has_value());
        break;
    }
    case StageFill::Kind::conference: facts.meetingJoined = program.providers().web->meetingJoined(); break;
    case StageFill::Kind::elem: break;
    }
    return SourceTabRules::sourceHasContent(fill, facts);
}

SourceTabRules::ProfileFacts SourceTabsWiring::profileFacts() {
    SourceTabRules::ProfileFacts facts;
    ProgramWiring& program = parts_.program;
    auto& hooks = program.hooks;
    if (hooks.cameraOrder && hooks.camera)
        for (const std::string& id : hooks.cameraOrder())
            if (CameraController* camera = hooks.camera(id); camera && camera->deviceID())
                facts.chosenCameras.emplace_back(id, camera->pictureSize());
    OfficeSession& document = parts_.decks.activeOfficeSession();
    facts.documentUsesKit = document.usingKit;
    if (document.usingKit) facts.kitSlideCount = document.slideCount();
    facts.documentOpen = document.isOpen;
    facts.slideAspect = program.sourceAspect(StageFill::slide());
    const auto sessions = parts_.media.mediaSessions();
    if (!sessions.empty()) {
        const MediaSession& shown = *sessions[static_cast<std::size_t>(std::clamp(parts_.media.activeMediaTab(), 0, int(sessions.size()) - 1))];
        facts.mediaItem = shown.deck && shown.deck->library.current().has_value();
    }
    facts.mediaAspect = program.sourceAspect(StageFill::media());
    if (WebDeck* deck = liveDeck()) {
        facts.webAddress = deck->currentURL();
        const auto frame = deck->currentFrame();
        const bool sized = frame && frame->buffer.width() > 2 && frame->buffer.height() > 2;
        facts.webSize = sized ? Size {double(frame->buffer.width()), double(frame->buffer.height())}
                              : Size {1920, 1920 / std::max(program.sourceAspect(StageFill::web()), 0.05)};
    }
    if (hooks.screenOrder && hooks.screen)
        for (const std::string& id : hooks.screenOrder())
            if (ScreenFeed* feed = hooks.screen(id)) {
                const PixelBuffer latest = feed->latestBuffer();
                const double aspect = latest.height() > 0 ? double(latest.width()) / latest.height() : 0;
                facts.screens.push_back({id, aspect, std::find(program.wanted().begin(), program.wanted().end(), StageFill::screen(id)) != program.wanted().end(),
                                         Size {double(latest.width()), double(latest.height())}});
            }
    const auto& fills = parts_.state.sourceFills;
    const int tab = parts_.state.sourceTab;
    facts.screenTabShown = tab >= 0 && tab < int(fills.size()) && fills[std::size_t(tab)].kind() == StageFill::Kind::screen;
    facts.meetingJoined = program.providers().web->meetingJoined();
    for (const auto& guest : parts_.program.providers().guests->guests())
        if (guest.live) facts.liveGuests.emplace_back(guest.id, guest.size.width > 0 ? guest.size : Size {1280, 720});
    return facts;
}

bool SourceTabsWiring::isWaiting(const StageFill& fill) {
    ProgramWiring& program = parts_.program;
    std::optional<std::vector<ShowContainer>> edited;
    if (program.editingVertical()) edited = program.activeVerticalBoxes();
    return TabPlacement::isWaiting(fill, program.containers(), edited, parts_.state.containerSets, parts_.state.activeSetID,
                                   program.verticalSets());
}

void SourceTabsWiring::pauseSourcesOffAir() {
    if (!wants(StageFill::media())) {
        MediaSession& live = parts_.media.liveMediaSession();
        if (live.deck) live.deck->pauseForSceneChange();
    }
    if (!wants(StageFill::web()))
        if (WebDeck* deck = currentDeck(); deck && deck->page()) deck->page()->evaluateJavaScript(pausePageMedia);
    if (!wants(StageFill::slide())) {
        OfficeSession& open = parts_.decks.activeOfficeSession();
        for (DeckCanvas* canvas : {open.canvas.data(), open.stageCanvas.data()})
            if (canvas) canvas->pauseMedia();
    }
    conferencePausedByScene_ = !wants(StageFill::conference());
}

void SourceTabsWiring::refreshConferencePause() {
    if (wants(StageFill::conference())) conferencePausedByScene_ = false;
    if (ConferenceDeck* meeting = parts_.web.meeting()) meeting->setScenePaused(conferencePausedByScene_);
}

void SourceTabsWiring::refreshTabStrips() {
    webTabs_.refreshStrip();
    refreshOfficeStrip();
    parts_.media.refreshTabStrip();
}

// ---- Web tabs ------------------------------------------------------------------------------------

WebDeck* SourceTabsWiring::currentDeck() {
    auto* page = static_cast<DeckPage*>(webTabs_.current());
    return page ? page->deck : nullptr;
}

WebDeck* SourceTabsWiring::liveDeck() {
    auto* page = static_cast<DeckPage*>(webTabs_.live());
    return page ? page->deck : nullptr;
}

void SourceTabsWiring::installWebTabs() {
    WebSources& web = parts_.web;
    MainWindow& window = parts_.window;
    pages_->host = window.host(MainView::Host::webDeck);
    auto& h = webTabs_.hooks;
    h.makePage = [this]() -> std::shared_ptr<WebTabPage> {
        WebSources& web = parts_.web;
        std::shared_ptr<DeckPage> page;
        if (!pages_->firstTaken) {
            pages_->firstTaken = true;
            page = std::make_shared<DeckPage>(web.deck.get(), nullptr);
        } else {
            auto deck = std::make_unique<WebDeck>();
            deck->startupScript = web.deck->startupScript;
            WebDeck* raw = deck.get();
            page = std::make_shared<DeckPage>(raw, std::move(deck));
        }
        const std::weak_ptr<DeckPage> weak = page;
        // The shown tab's address goes where the single page's went: the field, the history,
        // "korvessa.web.lastURL" and the heart.
        page->deck->onAddressChange = [this, weak](const std::string& address) {
            auto self = weak.lock();
            if (!self) return;
            if (self.get() == webTabs_.current()) parts_.web.followAddress(address);
            webTabs_.addressChanged(*self, address);
        };
        page->deck->onTitleChange = [this, weak](const std::string& title) {
            if (auto self = weak.lock()) webTabs_.titleChanged(*self, title);
        };
        return page;
    };
    h.showPage = [this](WebTabPage& page) {
        showWebPage(*static_cast<DeckPage&>(page).deck);
        parts_.web.refreshHeart();
    };
    h.rememberedWebURL = [] {
        auto& defaults = UserDefaults::standard();
        const std::string home = std::string(WebDeck::defaultSearchBase) + "/";
        if (!defaults.boolValue("korvessa.web.restoreLast", true)) return home;
        const std::string last = QString::fromStdString(defaults.string("korvessa.web.lastURL").value_or("")).trimmed().toStdString();
        return SourceTabRules::showsPage(last) ? last : home;
    };
    h.showAddress = [this](const std::string& address) {
        WebAddressBar* field = parts_.window.addressField;
        if (field && !field->isEditing()) field->setText(QString::fromStdString(address));
    };
    h.familyOnAir = [this] { return wants(StageFill::web()); };
    h.isWaiting = [this] { return isWaiting(StageFill::web()); };
    h.toggleOnAir = [this] { parts_.scenes.putSourceOnAirInSet(StageFill::web()); };
    h.refreshAirButtons = [this] { parts_.program.refreshAirButtons(); };
    h.pagesChanged = [this] { webPagesChanged(); };

    // The web source shows the tab on air; the web share's open action, page buttons and heart
    // act on the shown tab through `shownDeck`.
    parts_.program.pictures()->add(StageFill::web().token(), pages_->picture);
    web.program->liveDeck = [this] { return liveDeck(); };
    web.shownDeck = [this] { return currentDeck(); };
    webTabs_.attach(window.webTabStrip);
    if (WebDeck* deck = currentDeck()) showWebPage(*deck);
    webPagesChanged();
}

void SourceTabsWiring::showWebPage(WebDeck& deck) {
    QWidget* host = pages_->host;
    QWidget* view = deck.view();
    if (!host || !view) return;
    auto* layout = host->layout();
    if (!layout) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (view->parentWidget() != host) layout->addWidget(view);
    for (QObject* child : host->children())
        if (auto* other = dynamic_cast<WebPageView*>(child)) other->setHidden(other != view);
    view->show();
    view->installEventFilter(this);
    if (parts_.window.paneShown(StageFill::Kind::web)) deck.ensureRunning();
}

void SourceTabsWiring::webPagesChanged() {
    WebDeck* live = liveDeck();
    pages_->picture->follow(live ? live->air() : nullptr);
    if (parts_.web.program) parts_.web.program->refreshPaint();
    if (live && parts_.program.webOnAir()) live->track();
}

void SourceTabsWiring::newTab() {
    if (WebDeck* deck = currentDeck()) deck->ensureRunning();
    webTabs_.add(std::nullopt, true);
}

void SourceTabsWiring::closeCurrentTab() { webTabs_.closeCurrent(); }

// ---- Documents -----------------------------------------------------------------------------------

void SourceTabsWiring::installDocuments() {
    DeckDocuments& decks = parts_.decks;
    if (SourceTabStrip* strip = parts_.window.officeTabStrip) {
        strip->onAirToggle = [this](int i) { officeAirTapped(i); };
        auto select = std::move(strip->onSelect);
        strip->onSelect = [this, select](int i) {
            if (select) select(i);
            refreshOfficeStrip();
            parts_.program.refreshAirButtons();
        };
        auto close = std::move(strip->onClose);
        strip->onClose = [this, close](int i) {
            const bool closingLast = parts_.decks.officeTabs.size() == 1;
            if (close) close(i);
            // The last document gone while the slides are on air: the slides leave the scene.
            if (closingLast && parts_.decks.officeTabs.empty() && parts_.program.pptOnAir())
                parts_.scenes.putSourceOnAirInSet(StageFill::slide());
            refreshOfficeStrip();
            parts_.program.refreshAirButtons();
        };
    }
    auto document = std::move(decks.onDocument);
    decks.onDocument = [this, document] {
        if (document) document();
        refreshOfficeStrip();
        attachViewerFind();
    };
    attachViewerFind();
    refreshOfficeStrip();
}

void SourceTabsWiring::officeAirTapped(int index) {
    DeckDocuments& decks = parts_.decks;
    const bool wasOnAir = parts_.program.pptOnAir();
    const bool isActive = index == decks.activeOfficeTab;
    if (index < 0 || index >= static_cast<int>(decks.officeTabs.size())) return;
    const SourceTabRules::AirTap tap = SourceTabRules::airTap(wasOnAir, isActive);
    decks.airOfficeSession = tap.clearsChoice ? nullptr : decks.officeTabs[static_cast<std::size_t>(index)].get();
    decks.selectTab(index);
    if (tap.togglesScene) parts_.scenes.putSourceOnAirInSet(StageFill::slide());
    else parts_.program.refreshAirButtons();
    // The program follows the chosen document.
    decks.setOnAir(parts_.program.pptOnAir());
    slidesMarked_ = parts_.program.pptOnAir();
    refreshOfficeStrip();
}

void SourceTabsWiring::refreshOfficeStrip() {
    SourceTabStrip* strip = parts_.window.officeTabStrip;
    if (!strip) return;
    DeckDocuments& decks = parts_.decks;
    const bool onAir = parts_.program.pptOnAir();
    const bool waiting = isWaiting(StageFill::slide());
    std::vector<SourceTabItem> items;
    for (std::size_t i = 0; i < decks.officeTabs.size(); ++i) {
        const OfficeSession& s = *decks.officeTabs[i];
        SourceTabItem item;
        item.id = s.id;
        item.title = s.title;
        if (s.url) item.tooltip = s.url->string();
        item.onAir = onAir && &s == decks.airOfficeSession;
        item.waiting = waiting && &s == decks.airOfficeSession;
        item.selected = static_cast<int>(i) == decks.activeOfficeTab;
        item.closable = true;
        items.push_back(std::move(item));
    }
    strip->update(items);
}

// ---- Find in a viewer document ------------------------------------------------------------------

void SourceTabsWiring::attachViewerFind() {
    auto* bar = static_cast<DeckFindBar*>(parts_.decks.findBar());
    OfficeSession& s = parts_.decks.activeOfficeSession();
    if (!bar || !s.isOpen || s.usingKit) return;
    // A viewer document is searched by its page; the kit find stays with kit decks.
    bar->onQuery = [this](const QString& text) { runViewerFind(text); };
    bar->onStep = [this](int d) { stepViewerFind(d); };
    bar->onClose = [this, bar] {
        OfficeSession& open = parts_.decks.activeOfficeSession();
        if (auto* view = qobject_cast<QWebEngineView*>(open.control.data()); view && open.isOpen)
            view->page()->runJavaScript("kvFindClear()");
        findPoll_.stop();
        bar->reset();
    };
}

void SourceTabsWiring::runViewerFind(const QString& query) {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    auto* view = qobject_cast<QWebEngineView*>(s.control.data());
    if (!s.isOpen || !view) return;
    findQuery_ = query.trimmed().toStdString();
    findSession_ = &s;
    findPolls_ = 0;
    view->page()->runJavaScript(QString::fromStdString(SourceTabRules::viewerFindCall(findQuery_)));
    findPoll_.start();
}

void SourceTabsWiring::stepViewerFind(int delta) {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    auto* view = qobject_cast<QWebEngineView*>(s.control.data());
    if (!s.isOpen || !view) return;
    findSession_ = &s;
    findPolls_ = 0;
    view->page()->runJavaScript(QString::fromStdString(SourceTabRules::viewerStepCall(delta)));
    findPoll_.start();
}

// The page reports its hits to the document server; the answer is the server's find state for
// this query.
void SourceTabsWiring::pollViewerFind() {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    auto* bar = static_cast<DeckFindBar*>(parts_.decks.findBar());
    if (&s != findSession_ || !bar || ++findPolls_ > 50) return findPoll_.stop();
    const auto info = nlohmann::json::parse(s.service.infoJSON(), nullptr, false);
    if (!info.is_object() || info.value("findQ", std::string()) != findQuery_) return;
    const nlohmann::json answer = {{"index", info.value("findI", std::int64_t(-1))}, {"count", info.value("findC", std::int64_t(0))}};
    if (const auto shown = SourceTabRules::viewerFindAnswer(answer.dump())) {
        bar->showResult(shown->second > 0 ? shown->first : -1, shown->second);
        findPoll_.stop();
    }
}

// ---- Pointer over the web page -------------------------------------------------------------------

bool SourceTabsWiring::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
        auto* view = qobject_cast<QWidget*>(watched);
        std::optional<Point> unit;
        if (view && event->type() == QEvent::MouseMove) {
            const QPointF p = static_cast<QMouseEvent*>(event)->position();
            // The view counts y down; the program's unit picture counts it up.
            unit = SourceTabRules::pageUnit({p.x(), p.y()}, {0, 0, double(view->width()), double(view->height())}, true);
        }
        std::optional<ProgramPointer> pointerSpot;
        std::optional<ProgramLens> lensSpot;
        if (unit && parts_.state.pointerOn) pointerSpot = ProgramPointer {StageFill::web(), *unit, PointerLook {}};
        if (unit && parts_.state.lensOn) {
            auto& defaults = UserDefaults::standard();
            const std::string shape = defaults.string("korvessa.lens.shape").value_or("circle");
            const double side = std::clamp(std::round(defaults.doubleValue("korvessa.lens.side", 180)), 100.0, 420.0);
            lensSpot = ProgramLens {StageFill::web(), *unit, shape == "circle" ? LensShape::circle : LensShape::roundedSquare,
                                    SourceTabRules::lensSize(shape, side), 3};
        }
        if (parts_.web.program) parts_.web.program->setSpots(pointerSpot, lensSpot);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvessa
