// The Guests panel in the studio: its questions and requests answered by the scenes and the
// mixer, the guests' sound on their buses and in the host's guest monitor, the return mixes
// while a room is open, the program shape the guests get, and the guest cards on the tab bar.
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestReturnMixes.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/SourceTabs/GuestTabPreview.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"

#include <QLayout>

#include <set>

namespace korvessa {

void AppDelegate::wireMeetingTranslation() {
    if (!web || !web->meeting()) return;
    web->setMeetingEngine(std::make_shared<MeetingLanes>(GuestTranslator::shared(), HostTranslator::shared()));
    // The meeting's page sound is offered to its lane first; once the lane takes it, the engine
    // keeps the page off the speakers and the translation plays in its place.
    AppPlayback::shared().setConferenceLane(
        [](std::span<const float> stereo) { return GuestTranslator::shared().takes(MeetingTranslation::slot, stereo); });
    const LifetimeGuard::Token alive = lifetime_.token();
    const auto changed = [this, alive] {
        if (!alive || !web) return;
        if (MeetingTranslation* meeting = web->meetingTranslation()) meeting->lanesChanged();
    };
    GuestTranslator::shared().onConferenceUpdate = changed;
    HostTranslator::shared().onConferenceUpdate = changed;
}

namespace {

// What the guest panel asks of the studio: who is on stage, and each guest's gain and level.
class GuestStudio final : public GuestDeck::Studio {
public:
    explicit GuestStudio(AppDelegate& studio) : studio_(studio) {}
    bool isOnStage(const std::string& slot) const override {
        const StageFill fill = StageFill::guest(slot);
        const auto& boxes = studio_.program->containers();
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) {
            return std::find(box.fills.begin(), box.fills.end(), fill) != box.fills.end();
        });
    }
    float volumeOf(const std::string& slot) const override {
        return studio_.sceneControl ? studio_.sceneControl->commands().guestVolume(slot) : 1.0f;
    }
    float peakOf(const std::string& slot) const override {
        return studio_.sceneControl ? studio_.sceneControl->commands().guestPeak(slot) : 0.0f;
    }

private:
    AppDelegate& studio_;
};

} // namespace

void AppDelegate::wireGuests() {
    QWidget* host = view().host(MainView::Host::guestPane);
    if (!host || guestDeck) return;
    guestDeck = new GuestDeck({}, host);
    host->layout()->addWidget(guestDeck);
    const LifetimeGuard::Token alive = lifetime_.token();

    links_ += guestDeck->onChange.connect([this] { guestRosterChanged(); });
    links_ += guestDeck->onSlots.connect([this] { guestSlotsChanged(); });
    // The tiles' translation panels and buttons follow the translators.
    GuestTranslator::shared().onUpdate = [this, alive](const std::string& slot) {
        if (!alive || !guestDeck) return;
        const auto& views = guestDeck->tileViews();
        if (auto it = views.find(slot); it != views.end() && it->second) it->second->refreshTranslate();
    };
    HostTranslator::shared().onUpdate = [this, alive](const std::string&) {
        if (!alive || !guestDeck) return;
        for (const auto& [slot, tile] : guestDeck->tileViews())
            if (tile) tile->refreshHearing();
    };
    // A link thread: only the desk's queues and the monitor are touched.
    std::weak_ptr<AudioDesk> desk = audioDesk;
    guestDeck->onAudio = [desk](const std::string& slot, const float* stereo, std::int32_t frames, int rate) {
        const auto bus = StudioCommands::guestBus(slot);
        if (!bus || frames <= 0) return;
        const std::span<const float> samples(stereo, static_cast<std::size_t>(frames) * 2);
        // A live translation lane takes the guest's voice; its translation comes back through the sink.
        if (rate == 48000 && GuestTranslator::shared().takes(slot, samples)) return;
        if (auto held = desk.lock()) held->ingestLive(samples, rate, *bus);
        GuestMonitor::shared().play(slot, samples);
    };
    GuestTranslator::shared().sink = [desk, call = callSound](const std::string& slot, std::span<const float> frames) {
        // The call's and the meeting's translations take their original's place.
        if (slot == "call") {
            if (call) call(frames);
            return;
        }
        if (slot == "conference") {
            // A paused meeting is silent, in translation as in its own voice.
            if (AppPlayback::shared().paused(KorvessaAudioBus::conference)) return;
            HardwareSpeakers::shared().play(frames, 48000);
            if (auto held = desk.lock()) held->ingestProgram(frames, 48000, KorvessaAudioBus::conference);
            return;
        }
        const auto bus = StudioCommands::guestBus(slot);
        if (!bus) return;
        if (auto held = desk.lock()) held->ingestLive(frames, 48000, *bus);
        GuestMonitor::shared().play(slot, frames);
    };
    guestDeck->setStudio(std::make_unique<GuestStudio>(*this));
    // One guest at a time: another guest on air stays there.
    links_ += guestDeck->onStage.connect([this](const std::string& slot, bool on) {
        if (sceneControl) sceneControl->scenes().putGuestOnStage(slot, on);
    });
    links_ += guestDeck->onSlotsSwapped.connect([this](const std::string& from, const std::string& to) {
        if (sceneControl) sceneControl->commands().swapGuestSlots(from, to);
    });
    links_ += guestDeck->onVolume.connect([this](const std::string& slot, float gain) {
        if (sceneControl) sceneControl->commands().setGuestVolume(slot, gain);
    });
    links_ += guestDeck->onPreviewPicture.connect([this](const std::string& slot, const PixelBuffer& picture) {
        GuestTabPreview* strip = sourceTabs ? sourceTabs->guestTabPreview() : nullptr;
        if (strip && !strip->isHidden()) strip->setPicture(slot, picture);
    });

    // The remote and the Stream Deck open and close the room as the panel's button does.
    if (auto guests = std::dynamic_pointer_cast<GuestsProgram>(program->sharedProviders()->guests)) {
        QPointer<GuestDeck> deck = guestDeck;
        guests->onRoomOpen = [deck](bool open) {
            if (!deck) return;
            if (open)
                deck->openRoom();
            else if (deck->session())
                deck->closeRoom();
        };
    }
    GuestSession::setOnShapeChange([this, alive] {
        if (alive) syncGuestProgramShape();
    });
    // What the host hears of the guests is the echo canceller's reference when the speakers'
    // own monitor cannot be captured.
    GuestMonitor::shared().wantsReference = [] { return SpeakerEcho::shared().monitorIsReference(); };
    GuestMonitor::shared().feedReference = [](const float* left, const float* right, std::int64_t frames) {
        SpeakerEcho::shared().canceller().pushReference(left, right, frames);
    };
    if (audioSources) links_ += audioSources->hooks.applyGuestRows.connect([this] { applyGuestRows(); });
}

void AppDelegate::syncGuestProgramShape() {
    const bool session = guestDeck && guestDeck->session();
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

void AppDelegate::guestRosterChanged() {
    syncGuestProgramShape();
    refreshAudioMixerUI();
    if (sourceTabs) sourceTabs->updateGuestTabPreview();
    refreshActivity(false);
    const bool session = guestDeck && guestDeck->session();
    if (session == guestReturnOn) return;
    guestReturnOn = session;
    if (session) {
        // Each guest's own mix (the program without that guest) goes back to that guest.
        audioDesk->listen(std::make_shared<GuestReturnMixes>());
    } else {
        GuestMonitor::shared().stop();
        audioDesk->listen(std::shared_ptr<ReturnListener>());
    }
}

std::set<KorvessaAudioBus> AppDelegate::liveGuestBuses() const {
    std::set<KorvessaAudioBus> buses;
    if (guestDeck)
        for (const std::string& slot : guestDeck->liveSlots())
            if (const auto bus = StudioCommands::guestBus(slot)) buses.insert(*bus);
    return buses;
}

void AppDelegate::guestSlotsChanged() {
    if (program) program->updateProgramDemand();
    const auto live = liveGuestBuses();
    // A guest who left stops sounding at once instead of playing out its queue.
    for (const KorvessaAudioBus bus : {KorvessaAudioBus::guest1, KorvessaAudioBus::guest2, KorvessaAudioBus::guest3,
                                       KorvessaAudioBus::guest4})
        if (!live.count(bus)) audioDesk->dropLiveInput(bus);
    applyGuestRows();
    if (ContainerBoard* board = boards ? boards->board() : nullptr) board->reloadColumns();
    if (sourceTabs) sourceTabs->updateGuestTabPreview();
    refreshActivity(false);
}

void AppDelegate::applyGuestRows() {
    if (!audioSources) return;
    const auto live = liveGuestBuses();
    for (AudioMixerStrip* strip : {audioSources->audioMixerStrip.data(), audioSources->mixerPanelStrip.data()})
        if (strip) strip->setGuests(live);
    if (audioSettings) audioSettings->fitMixerWindow();
}

} // namespace korvessa
