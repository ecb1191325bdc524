// Remote guests in the studio: the panel and what its room changes elsewhere.

#include "Korvessa/Shell/GuestsAssembly.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestReturnMixes.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/SourceTabs/GuestTabPreview.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <span>

namespace korvessa {

namespace {

// What the guest panel asks of the studio: who is on stage, and each guest's gain and level.
class GuestStudio final : public GuestDeck::Studio {
public:
    explicit GuestStudio(const ProgramParts& program) : program_(program) {}
    bool isOnStage(const std::string& slot) const override {
        const StageFill fill = StageFill::guest(slot);
        const auto& boxes = program_.program()->containers();
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) {
            return std::find(box.fills.begin(), box.fills.end(), fill) != box.fills.end();
        });
    }
    float volumeOf(const std::string& slot) const override {
        SceneControlWiring* scenes = program_.scenes();
        return scenes ? scenes->commands().guestVolume(slot) : 1.0f;
    }
    float peakOf(const std::string& slot) const override {
        SceneControlWiring* scenes = program_.scenes();
        return scenes ? scenes->commands().guestPeak(slot) : 0.0f;
    }

private:
    const ProgramParts& program_;
};

// Each guest bus's way into the desk for one kind of sender: a feed of its own per bus, so a
// block takes no lock of the desk and allocates nothing. A feed has one writer at a time: a
// second sender on the same bus at that instant loses its block rather than wait.
class GuestFeeds {
public:
    explicit GuestFeeds(AudioDesk& desk) {
        for (std::size_t i = 0; i < buses.size(); ++i) lanes_[i].feed = desk.liveFeed(buses[i]);
    }
    // False when the bus has no feed of its own (the caller takes the shared way).
    bool push(KorvessaAudioBus bus, std::span<const float> stereo, double rate) {
        for (std::size_t i = 0; i < buses.size(); ++i) {
            Lane& lane = lanes_[i];
            if (buses[i] != bus || !lane.feed) continue;
            if (!lane.busy.test_and_set(std::memory_order_acquire)) {
                lane.feed->push(stereo, rate);
                lane.busy.clear(std::memory_order_release);
            }
            return true;
        }
        return false;
    }
    static constexpr std::array<KorvessaAudioBus, 4> buses {KorvessaAudioBus::guest1, KorvessaAudioBus::guest2,
                                                            KorvessaAudioBus::guest3, KorvessaAudioBus::guest4};

private:
    struct Lane {
        std::unique_ptr<AudioDesk::ProgramFeed> feed;
        std::atomic_flag busy;
    };
    std::array<Lane, 4> lanes_ {};
};

// A guest's sound, on a link thread: only the lane's ring, the desk's feeds and the monitor are
// touched, without a lock or an allocation for a block. A slot whose link moves to another
// thread may meet its old one for an instant: one of the two blocks is lost then, not waited for.
class GuestSound final : public GuestSoundListener {
public:
    explicit GuestSound(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)), feeds_(*desk_) {}
    void heard(const std::string& slot, const float* stereo, std::int32_t frames, int rate) override {
        const auto bus = StudioCommands::guestBus(slot);
        if (!bus || frames <= 0) return;
        const std::span<const float> samples(stereo, static_cast<std::size_t>(frames) * 2);
        // A live translation lane takes the guest's voice; its translation comes back through the sink.
        if (rate == 48000 && GuestTranslator::shared().takes(slot, samples)) return;
        if (!feeds_.push(*bus, samples, rate)) desk_->ingestLive(samples, rate, *bus);
        GuestMonitor::shared().play(slot, samples);
    }

private:
    const std::shared_ptr<AudioDesk> desk_;
    GuestFeeds feeds_;
};

// A translation, on the translator's pump queue. The call's and the meeting's translations take
// their original's place; the meeting's and the guests' through feeds of the pump's own, so its
// blocks take no lock of the desk. It keeps the desk until the translator lets it go.
class TranslatedSound final : public GuestTranslator::Sound {
public:
    TranslatedSound(std::shared_ptr<AudioDesk> desk, std::function<void(std::span<const float>)> call)
        : desk_(std::move(desk)), call_(std::move(call)), conference_(desk_->pageFeed(KorvessaAudioBus::conference)),
          guests_(*desk_) {}
    void play(const std::string& slot, std::span<const float> frames) override {
        if (slot == "call") {
            if (call_) call_(frames);
            return;
        }
        if (slot == "conference") {
            // A paused meeting is silent, in translation as in its own voice.
            if (AppPlayback::shared().paused(KorvessaAudioBus::conference)) return;
            HardwareSpeakers::shared().play(frames, 48000);
            conference_->push(frames);
            return;
        }
        const auto bus = StudioCommands::guestBus(slot);
        if (!bus) return;
        if (!guests_.push(*bus, frames, 48000)) desk_->ingestLive(frames, 48000, *bus);
        GuestMonitor::shared().play(slot, frames);
    }

private:
    const std::shared_ptr<AudioDesk> desk_;
    const std::function<void(std::span<const float>)> call_;
    const std::unique_ptr<AudioDesk::ProgramFeed> conference_;
    GuestFeeds guests_;
};

// The speakers' echo canceller hears what the monitor plays while it cannot capture the speakers.
class SpeakerEchoReference final : public GuestMonitorReference {
public:
    bool wanted() override { return SpeakerEcho::shared().monitorIsReference(); }
    void feed(const float* left, const float* right, std::int64_t frames) override {
        SpeakerEcho::shared().canceller().pushReference(left, right, frames);
    }
};

SpeakerEchoReference& speakerEchoReference() {
    static SpeakerEchoReference reference;  // the monitor and the echo canceller are the process's
    return reference;
}

} // namespace

GuestsAssembly::GuestsAssembly(Parts parts, std::function<void()> refreshActivity, const LifetimeGuard& lifetime, Connections& links)
    : parts_(std::move(parts)), refreshActivity_(std::move(refreshActivity)) {
    QWidget* host = &parts_.pane;
    deck_ = new GuestDeck({}, host);
    host->layout()->addWidget(deck_);
    const LifetimeGuard::Token alive = lifetime.token();

    links += deck_->onChange.connect([this] { rosterChanged(); });
    links += deck_->onSlots.connect([this] { slotsChanged(); });
    // The tiles' translation panels and buttons follow the translators.
    links += GuestTranslator::shared().onUpdate.connect([this, alive](const std::string& slot) {
        if (!alive || !deck_) return;
        const auto& views = deck_->tileViews();
        if (auto it = views.find(slot); it != views.end() && it->second) it->second->refreshTranslate();
    });
    links += HostTranslator::shared().onUpdate.connect([this, alive](const std::string&) {
        if (!alive || !deck_) return;
        for (const auto& [slot, tile] : deck_->tileViews())
            if (tile) tile->refreshHearing();
    });
    const std::shared_ptr<AudioDesk>& desk = parts_.audio.desk();
    deck_->setSoundListener(std::make_shared<GuestSound>(desk));
    GuestTranslator::shared().setSound(std::make_shared<TranslatedSound>(desk, parts_.callSound));
    deck_->setStudio(std::make_unique<GuestStudio>(parts_.programParts));
    // One guest at a time: another guest on air stays there.
    links += deck_->onStage.connect([this](const std::string& slot, bool on) {
        if (SceneControlWiring* scenes = parts_.programParts.scenes()) scenes->scenes().putGuestOnStage(slot, on);
    });
    links += deck_->onSlotsSwapped.connect([this](const std::string& from, const std::string& to) {
        if (SceneControlWiring* scenes = parts_.programParts.scenes()) scenes->commands().swapGuestSlots(from, to);
    });
    links += deck_->onVolume.connect([this](const std::string& slot, float gain) {
        if (SceneControlWiring* scenes = parts_.programParts.scenes()) scenes->commands().setGuestVolume(slot, gain);
    });
    links += deck_->onPreviewPicture.connect([this](const std::string& slot, const PixelBuffer& picture) {
        SourceTabsWiring* tabs = this->tabs();
        GuestTabPreview* strip = tabs ? tabs->guestTabPreview() : nullptr;
        if (strip && !strip->isHidden()) strip->setPicture(slot, picture);
    });

    // The remote and the Stream Deck open and close the room as the panel's button does.
    if (auto guests = std::dynamic_pointer_cast<GuestsProgram>(parts_.programParts.program()->sharedProviders()->guests)) {
        QPointer<GuestDeck> deck = deck_;
        links += guests->onRoomOpen.connect([deck](bool open) {
            if (!deck) return;
            if (open)
                deck->openRoom();
            else if (deck->session())
                deck->closeRoom();
        });
    }
    links += GuestSession::onShapeChange().connect([this, alive] {
        if (alive) syncProgramShape();
    });
    // What the host hears of the guests is the echo canceller's reference when the speakers'
    // own monitor cannot be captured.
    GuestMonitor::shared().setReference(&speakerEchoReference());
    if (AudioSourceWiring* sources = parts_.audio.sources())
        links += sources->hooks.applyGuestRows.connect([this] { applyRows(); });
}

GuestsAssembly::~GuestsAssembly() { GuestTranslator::shared().setSound(nullptr); }

GuestDeck* GuestsAssembly::deck() const { return deck_.data(); }

void GuestsAssembly::syncProgramShape() {
    const ProgramState& state = parts_.state;
    ProgramWiring* program = parts_.programParts.program();
    const bool session = deck_ && deck_->session();
    const bool landscape = state.outputHeight < state.outputWidth;
    const bool vertical = GuestQuality::value(GuestQuality::programAspectKey, 0) == 1 && session && landscape;
    DualProgram* dual = program ? program->dual() : nullptr;
    if (vertical && dual) dual->configure(state.outputHeight, state.outputFPS);
    GuestSession::setVerticalProgram(vertical);
    if (dual && dual->guestsWatching() != vertical) {
        dual->setGuestsWatching(vertical);
        dual->refreshRun();
    }
    if (program) program->updateProgramDemand();
}

void GuestsAssembly::rosterChanged() {
    syncProgramShape();
    parts_.audio.refreshMixerViews();
    if (SourceTabsWiring* tabs = this->tabs()) tabs->updateGuestTabPreview();
    refreshActivity_();
    const bool session = deck_ && deck_->session();
    if (session == returnOn_) return;
    returnOn_ = session;
    if (session) {
        // Each guest's own mix (the program without that guest) goes back to that guest.
        parts_.audio.desk()->listen(std::make_shared<GuestReturnMixes>());
    } else {
        GuestMonitor::shared().stop();
        parts_.audio.desk()->listen(std::shared_ptr<ReturnListener>());
    }
}

std::set<KorvessaAudioBus> GuestsAssembly::liveBuses() const {
    std::set<KorvessaAudioBus> buses;
    if (deck_)
        for (const std::string& slot : deck_->liveSlots())
            if (const auto bus = StudioCommands::guestBus(slot)) buses.insert(*bus);
    return buses;
}

void GuestsAssembly::slotsChanged() {
    if (ProgramWiring* program = parts_.programParts.program()) program->updateProgramDemand();
    const auto live = liveBuses();
    // A guest who left stops sounding at once instead of playing out its queue.
    for (const KorvessaAudioBus bus : {KorvessaAudioBus::guest1, KorvessaAudioBus::guest2, KorvessaAudioBus::guest3,
                                       KorvessaAudioBus::guest4})
        if (!live.count(bus)) parts_.audio.desk()->dropLiveInput(bus);
    applyRows();
    if (ContainerBoard* board = this->board()) board->reloadColumns();
    if (SourceTabsWiring* tabs = this->tabs()) tabs->updateGuestTabPreview();
    refreshActivity_();
}

SourceTabsWiring* GuestsAssembly::tabs() const { return parts_.window.sourceTabs(); }

ContainerBoard* GuestsAssembly::board() const { return parts_.window.boards() ? parts_.window.boards()->board() : nullptr; }

void GuestsAssembly::applyRows() {
    AudioSourceWiring* sources = parts_.audio.sources();
    if (!sources) return;
    const auto live = liveBuses();
    for (AudioMixerStrip* strip : {sources->audioMixerStrip.data(), sources->mixerPanelStrip.data()})
        if (strip) strip->setGuests(live);
    if (AudioSettingsControls* settings = parts_.audio.settings()) settings->fitMixerWindow();
}

void GuestsAssembly::languageChanged() {
    if (GuestDeck* guestDeck = deck()) guestDeck->applyLanguage();
}

void GuestsAssembly::shutdown() {
    if (GuestDeck* guestDeck = deck()) guestDeck->shutdown();
}

} // namespace korvessa
