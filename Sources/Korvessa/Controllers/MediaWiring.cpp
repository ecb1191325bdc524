#include "Korvessa/Controllers/MediaWiring.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/MediaPanel/MediaDicom.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaLinks.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace korvessa {

// The media picture in the program's registry: the live session's deck, swapped on the main
// thread, read on render queues.
struct MediaWiring::Live final : PictureSource {
    std::mutex lock;
    std::shared_ptr<PictureSource> current;
    std::optional<SourceFrame> picture() override {
        const auto source = shown();
        return source ? source->picture() : std::nullopt;
    }
    // A playing movie answers the picture of the program frame's own moment, not the newest.
    std::optional<SourceFrame> pictureAt(double hostSeconds) override {
        const auto source = shown();
        return source ? source->pictureAt(hostSeconds) : std::nullopt;
    }
    bool settling() override {
        const auto source = shown();
        return source && source->settling();
    }
    std::shared_ptr<PictureSource> shown() {
        std::lock_guard guard(lock);
        return current;
    }
};

namespace {

class MediaProvider final : public ProgramMedia {
public:
    MediaProvider(std::function<MediaDeck*()> deck, std::function<void(bool)> wantPictures, std::function<void(const Rect&)> shown)
        : deck_(std::move(deck)), wantPictures_(std::move(wantPictures)), shown_(std::move(shown)) {}
    std::optional<Rect> zoom() override {
        MediaDeck* deck = deck_();
        return deck ? std::optional<Rect>(deck->crop()) : std::nullopt;
    }
    std::optional<double> aspect() override {
        MediaDeck* deck = deck_();
        if (!deck) return std::nullopt;
        return deck->library.stage.contentAspect();
    }
    void setPicturesWanted(bool wanted) override { wantPictures_(wanted); }
    void setShownPart(const Rect& part) override { shown_(part); }

private:
    const std::function<MediaDeck*()> deck_;
    const std::function<void(bool)> wantPictures_;
    const std::function<void(const Rect&)> shown_;
};


} // namespace

MediaWiring::MediaWiring(ProgramState& state, std::shared_ptr<AudioDesk> desk, QWidget* deckHost, QWidget* stageHost)
    : state_(state), desk_(std::move(desk)), deckHost_(deckHost), stageHost_(stageHost), live_(std::make_shared<Live>()) {
    // Media engines made from now on can play DICOM series.
    MediaDicom::install();
    state_.pictures->add(StageFill::media().token(), live_);
    provider_ = std::make_shared<MediaProvider>([this, alive = lifetime_.token()]() -> MediaDeck* {
        if (!alive || entries_.empty()) return nullptr;
        return liveMediaSession().deck.get();
    }, [this, alive = lifetime_.token()](bool wanted) {
        if (alive) setPicturesWanted(wanted);
    }, [this, alive = lifetime_.token()](const Rect& part) {
        if (!alive || entries_.empty()) return;
        // The live tab's picture is shown in that part; every other tab's is off air, whole.
        const MediaSession* live = &liveMediaSession();
        for (Entry& e : entries_) e.session->deck->library.setShownPart(e.session.get() == live ? part : Rect {0, 0, 1, 1});
    });
    setHosts(deckHost, stageHost);
    // Media sound that reaches the bridge on the media timeline.
    timedSound_ = std::make_unique<DeskPlaybackFeed>(AppPlayback::shared(), desk_, true);
    languageWatch_ = NotificationCenter::defaultCenter().addObserver(
        AppLanguage::didChangeNotification, nullptr, &DispatchQueue::main(), [this, alive = lifetime_.token()](const Notification&) {
            if (alive) applyLanguage();
        });
}

void MediaWiring::setHosts(QWidget* deckHost, QWidget* stageHost) {
    deckHost_ = deckHost;
    stageHost_ = stageHost;
    for (QWidget* host : {deckHost_.data(), stageHost_.data()})
        if (host && !host->layout()) {
            auto* layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
    if (deckHost_)
        for (Entry& e : entries_)
            if (!e.view) {
                e.view = new MediaDeckView(*e.session->deck, deckHost_);
                deckHost_->layout()->addWidget(e.view);
            }
    if (deckHost_ && !quitWatch_) {
        quitWatch_ = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, deckHost_.data(),
                         [this, alive = lifetime_.token()] {
                             if (alive) rememberPositions();
                         });
    }
    if (!entries_.empty()) showActive();
}

MediaWiring::~MediaWiring() {
    rememberPositions();
    timedSound_.reset();
    state_.pictures->remove(StageFill::media().token(), live_.get());
    {
        std::lock_guard guard(live_->lock);
        live_->current.reset();
    }
    for (Entry& e : entries_) delete e.view.data();
    delete stageView_.data();
}

std::shared_ptr<ProgramMedia> MediaWiring::programMedia() { return provider_; }

void MediaWiring::setPicturesWanted(bool wanted) {
    // Told at every demand change; the players hear only a change.
    if (picturesWanted_ == wanted) return;
    picturesWanted_ = wanted;
    for (Entry& e : entries_) e.session->deck->library.player().setPicturesWanted(wanted);
}

MediaSession& MediaWiring::makeSession() {
    Entry e;
    e.session = std::make_unique<MediaSession>();
    MediaSession& session = *e.session;
    MediaLibrary& library = session.deck->library;
    // The player's thread (one item's at a time): the sound on the media timeline while the
    // shared clock follows this movie at normal speed, else as untimed media sound, through a
    // feed of the session's own. The session keeps the desk, so a block takes no lock of it.
    std::shared_ptr<AudioDesk::ProgramFeed> feed = desk_ ? desk_->programFeed(KorvessaAudioBus::media) : nullptr;
    library.onProgramSound = [desk = desk_, feed](std::span<const float> samples, double mediaTime, bool timed) {
        if (!desk) return;
        if (timed)
            desk->ingestTimedMedia(samples, 48000, mediaTime);
        else
            feed->push(samples);
    };
    // While playback is translated the bridge takes the movie's sound.
    library.setPlaybackBridge(&AppPlayback::shared());
    if (speakers) session.deck->setSpeakers(true);
    // Every shown local picture or movie joins the album's play history.
    library.onPlayed = [](const std::string& path, MediaKind kind) {
        AlbumIndex::shared().recordPlayed(path, kind == MediaKind::video ? AlbumKind::video : AlbumKind::photo);
    };
    e.item = session.onItem.connect([this](const std::optional<MediaItem>&) {
        refreshTabStrip();
        refreshAirButtons();
    });
    e.picture = session.deck->pictureSource();
    if (deckHost_) {
        e.view = new MediaDeckView(*session.deck, deckHost_);
        e.view->hide();
        deckHost_->layout()->addWidget(e.view);
    }
    library.player().setPicturesWanted(picturesWanted_);
    entries_.push_back(std::move(e));
    return session;
}

std::vector<MediaSession*> MediaWiring::mediaSessions() {
    if (entries_.empty()) {
        makeSession();
        showActive();
    }
    std::vector<MediaSession*> out;
    for (Entry& e : entries_) out.push_back(e.session.get());
    return out;
}

int MediaWiring::clamped(int index) const {
    return std::min(std::max(static_cast<int>(entries_.size()) - 1, 0), std::max(index, 0));
}

MediaSession& MediaWiring::liveMediaSession() {
    mediaSessions();
    const bool wanted = mediaOnAir();
    if (wanted && airMediaSession_ && entry(airMediaSession_)) return *airMediaSession_;
    return *entries_[static_cast<std::size_t>(clamped(activeMediaTab_))].session;
}

MediaWiring::Entry* MediaWiring::entry(const MediaSession* session) {
    for (Entry& e : entries_)
        if (e.session.get() == session) return &e;
    return nullptr;
}

MediaDeckView* MediaWiring::view(const MediaSession& session) const {
    for (const Entry& e : entries_)
        if (e.session.get() == &session) return e.view;
    return nullptr;
}

void MediaWiring::showActive() {
    const int active = clamped(activeMediaTab_);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].view) entries_[i].view->setVisible(static_cast<int>(i) == active);
    liveChanged();
}

void MediaWiring::liveChanged() {
    if (entries_.empty()) return;
    MediaSession& live = liveMediaSession();
    Entry* e = entry(&live);
    {
        std::lock_guard guard(live_->lock);
        live_->current = e ? e->picture : nullptr;
    }
    if (stageHost_ && (!stageView_ || &stageView_->surface() != &live.deck->library.stage)) {
        delete stageView_.data();
        stageView_ = new MediaSurfaceView(live.deck->library.stage, stageHost_);
        stageHost_->layout()->addWidget(stageView_);
    }
    refreshAudibility();
}

void MediaWiring::refreshAudibility() {
    if (sources_) sources_->refreshMediaAudibility();
}

void MediaWiring::addMediaTab() {
    mediaSessions();
    MediaSession& session = makeSession();
    session.deck->library.clearCurrent();
    session.item.reset();
    activeMediaTab_ = static_cast<int>(entries_.size()) - 1;
    showActive();
    refreshTabStrip();
}

void MediaWiring::selectMediaTab(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    activeMediaTab_ = index;
    showActive();
    Entry& e = entries_[static_cast<std::size_t>(clamped(index))];
    e.session->deck->library.syncIndexToPin();
    if (e.view) e.view->refresh();
    refreshTabStrip();
}

void MediaWiring::closeMediaTab(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    Entry gone = std::move(entries_[static_cast<std::size_t>(index)]);
    entries_.erase(entries_.begin() + index);
    const bool wasAir = airMediaSession_ == gone.session.get();
    if (wasAir) airMediaSession_ = nullptr;
    gone.session->deck->library.rememberPosition();
    if (!entries_.empty()) {
        if (index < activeMediaTab_) --activeMediaTab_;
        else if (index == activeMediaTab_) activeMediaTab_ = std::min(index, static_cast<int>(entries_.size()) - 1);
        if (wasAir) airMediaSession_ = entries_[static_cast<std::size_t>(clamped(activeMediaTab_))].session.get();
    } else {
        MediaSession& fresh = makeSession();
        fresh.deck->library.clearCurrent();
        fresh.item.reset();
        activeMediaTab_ = 0;
        if (mediaOnAir()) toggleMediaOnAir();
    }
    // The live picture moves off the closing deck before it goes.
    showActive();
    delete gone.view.data();
    if (stageView_ && &stageView_->surface() == &gone.session->deck->library.stage) delete stageView_.data();
    gone.session.reset();
    refreshTabStrip();
}

void MediaWiring::airTabTapped(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const bool wasOnAir = mediaOnAir();
    MediaSession* tapped = entries_[static_cast<std::size_t>(index)].session.get();
    // The dot of the tab on air (the chip shown green) takes media off; any other tab's dot
    // puts its item on: into the scene when media was off, else in place of the one on air.
    const bool isOnAirTab = wasOnAir && tapped == airMediaSession_;
    MediaSession* const before = airMediaSession_;
    airMediaSession_ = isOnAirTab ? nullptr : tapped;
    selectMediaTab(index);
    if (!wasOnAir || isOnAirTab) toggleMediaOnAir();
    liveChanged();
    refreshTabStrip();
    // One player plays for the program: every scene that shows media now shows this item.
    if (airMediaSession_ && airMediaSession_ != before && waiting_) {
        const std::vector<std::string> others = waiting_->otherScenesShowingMedia();
        if (!others.empty()) {
            std::string names;
            for (const std::string& name : others) names += (names.empty() ? "" : ", ") + name;
            say(StatusText::of("media.air.shared", {FormatArg(chip(*airMediaSession_).title), FormatArg(names)}));
        }
    }
}

void MediaWiring::markAir(bool onAir) {
    onAir_ = onAir;
    if (onAir && !airMediaSession_ && !entries_.empty())
        airMediaSession_ = entries_[static_cast<std::size_t>(clamped(activeMediaTab_))].session.get();
    liveChanged();
    refreshTabStrip();
}

SourceTabItem MediaWiring::chip(const MediaSession& session) {
    SourceTabItem item;
    item.id = session.id;
    item.closable = true;
    if (!session.item) {
        item.title = L10n::t("media.tab.new");
        return item;
    }
    const MediaItem& m = *session.item;
    item.title = m.name.value_or("");
    if (item.title.empty()) {
        switch (m.kind) {
        case MediaKind::picture:
        case MediaKind::video:
        case MediaKind::dicom: item.title = std::filesystem::path(m.url).stem().string(); break;
        case MediaKind::youtube:
        case MediaKind::twitch: item.title = m.title(); break;
        }
    }
    item.tooltip = L10n::t(mediaKindTextKey(m.kind));
    return item;
}

void MediaWiring::refreshTabStrip() {
    if (!strip_) return;
    const bool onAir = mediaOnAir();
    const bool waiting = waiting_ && waiting_->mediaWaiting();
    std::vector<SourceTabItem> items;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        SourceTabItem item = chip(*entries_[i].session);
        item.selected = static_cast<int>(i) == clamped(activeMediaTab_);
        item.onAir = onAir && entries_[i].session.get() == airMediaSession_;
        item.waiting = waiting && entries_[i].session.get() == airMediaSession_;
        items.push_back(std::move(item));
    }
    strip_->update(items);
}

void MediaWiring::attachTabs(SourceTabStrip* strip) {
    strip_ = strip;
    mediaSessions();
    if (strip_) {
        const LifetimeGuard::Token alive = lifetime_.token();
        stripLinks_.clear();
        stripLinks_ += strip_->onSelect.connect([this](int i) { selectMediaTab(i); });
        stripLinks_ += strip_->onClose.connect([this](int i) { closeMediaTab(i); });
        stripLinks_ += strip_->onNew.connect([this, alive] {
            if (alive) addMediaTab();
        });
        stripLinks_ += strip_->onAirToggle.connect([this, alive](int i) {
            if (alive) airTabTapped(i);
        });
    }
    refreshTabStrip();
}

// What the audio sources ask of the media tabs; it goes with the wiring.
struct MediaWiring::Audibility final : MediaAudibility {
    explicit Audibility(MediaWiring& owner) : owner(owner) {}
    std::vector<MediaAudioSession> sessions() const override {
        std::vector<MediaAudioSession> out;
        for (MediaSession* session : owner.mediaSessions()) out.push_back({session});
        return out;
    }
    void setVolume(const void* identity, float volume) const override {
        for (MediaSession* session : owner.mediaSessions())
            if (session == identity) {
                session->deck->library.setPlayerVolume(volume);
                session->deck->library.setTapVolume(volume);
            }
    }
    int activeTab() const override { return owner.activeMediaTab_; }
    const void* airSession() const override { return owner.airMediaSession_; }
    MediaWiring& owner;
};

void MediaWiring::wireAudio(AudioSourceWiring& sources) {
    sources_ = &sources;
    if (!audibility_) audibility_ = std::make_shared<Audibility>(*this);
    sources.setMedia(audibility_);
}

void MediaWiring::wireProgram(ProgramWiring& program, AudioSourceWiring& sources) {
    wireAudio(sources);
    program_ = &program;
}

bool MediaWiring::mediaOnAir() const {
    if (!program_) return onAir_;
    const auto& wanted = program_->wanted();
    return std::find(wanted.begin(), wanted.end(), StageFill::media()) != wanted.end();
}

void MediaWiring::rememberPositions() {
    for (Entry& e : entries_) e.session->deck->library.rememberPosition();
}

void MediaWiring::restorePositions() {
    for (Entry& e : entries_) e.session->deck->library.restore();
}

void MediaWiring::applyLanguage() {
    for (Entry& e : entries_)
        if (e.view) e.view->applyLanguage();
    refreshTabStrip();
}

} // namespace korvessa
