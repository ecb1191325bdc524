#include "Korvessa/Controllers/AudioSourceWiring.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"
#include "Korvessa/Capture/CaptureSymbols.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/SlotRules.hpp"

#include <algorithm>

namespace korvessa {

AudioSourceWiring::AudioSourceWiring(std::shared_ptr<AudioDesk> desk, CameraSlots& cameras, ScreenSlots& screens,
                                     std::unique_ptr<AudioInputHub>& hub)
    : desk_(std::move(desk)), cameras_(cameras), screens_(screens), hub_(hub) {
    // Sources plugged in or taken away while the studio runs reach every source menu.
    if (desk_) devicesWatch_ = desk_->watchDevices(lifetime_.bind([this] { refreshAudioSources(); }));
}

AudioSourceWiring::~AudioSourceWiring() {
    lifetime_.end();
    for (auto& [bus, list] : muteOverlays_)
        for (auto& overlay : list) delete overlay.data();
}

std::optional<KorvessaAudioBus> AudioSourceWiring::cameraBus(const std::string& slotID) {
    return KorvessaAudioBus::fromRawValue("camera" + std::to_string(SlotOrdinal::of(slotID, "cam")));
}

int AudioSourceWiring::extraMicRows(const std::map<KorvessaAudioBus, std::string>& stored) {
    const auto extras = KorvessaAudioBus::extraMics();
    int last = -1;
    for (int i = static_cast<int>(extras.size()) - 1; i >= 0; --i) {
        auto found = stored.find(extras[static_cast<std::size_t>(i)]);
        if (found != stored.end() && !found->second.empty()) {
            last = i;
            break;
        }
    }
    return std::min(last, 2) + 2;
}

AudioInputHub& AudioSourceWiring::inputs() {
    if (!hub_) {
        std::weak_ptr<AudioDesk> desk = desk_;
        hub_ = std::make_unique<AudioInputHub>(
            [desk]() -> std::shared_ptr<PipeWireSession> {
                auto held = desk.lock();
                return held ? held->session() : nullptr;
            },
            desk_ ? std::make_shared<DeskLiveInputs>(desk_) : nullptr);
        hubStopped_ = hub_->onStopped.connect([desk](KorvessaAudioBus bus) {
            if (auto held = desk.lock()) held->dropLiveInput(bus);
        });
    }
    return *hub_;
}

std::string AudioSourceWiring::mainMicUID() const {
    if (inputs_) return inputs_->mainMicUID();
    return desk_->uidOf(desk_->savedMic());
}

std::vector<AudioInputChoice> AudioSourceWiring::availableInputs() const {
    if (inputs_) return inputs_->availableInputs();
    auto session = desk_->session();
    return session ? AudioInputHub::available(*session) : std::vector<AudioInputChoice> {};
}

void AudioSourceWiring::refreshAudioSources() {
    const auto available = availableInputs();
    const std::string mainUID = mainMicUID();
    const auto extras = KorvessaAudioBus::extraMics();

    // The main microphone is never also an extra microphone.
    std::map<KorvessaAudioBus, std::string> stored;
    for (KorvessaAudioBus bus : extras) {
        std::string uid = AudioInputHub::saved(bus).value_or("");
        if (!mainUID.empty() && uid == mainUID) {
            AudioInputHub::save("", bus);
            uid.clear();
        }
        stored[bus] = uid;
    }

    std::vector<KorvessaAudioBus> buses;
    for (const std::string& id : cameras_.order())
        if (auto bus = cameraBus(id)) buses.push_back(*bus);
    const int micRows = extraMicRows(stored);
    for (int i = 0; i < micRows; ++i) buses.push_back(extras[static_cast<std::size_t>(i)]);

    inputs().sync(buses);

    std::map<KorvessaAudioBus, std::string> assigned;
    for (KorvessaAudioBus bus : buses)
        if (auto uid = AudioInputHub::saved(bus); uid && !uid->empty()) assigned[bus] = *uid;

    const auto cameras = cameras_.devices();
    std::vector<AudioSourceRow> rows;
    for (KorvessaAudioBus bus : buses) {
        AudioSourceRow row {bus, AudioInputHub::saved(bus).value_or(""), std::nullopt, {}};
        std::set<std::string> taken;
        for (const auto& [other, uid] : assigned)
            if (other != bus) taken.insert(uid);
        for (const AudioInputChoice& choice : available) {
            if (!mainUID.empty() && choice.uid == mainUID) continue;
            if (taken.count(choice.uid)) continue;
            row.choices.push_back(choice);
        }
        if (auto slotID = bus.cameraSlotID()) {
            std::string deviceID;
            if (CameraSlotPane* pane = cameras_.pane(*slotID)) {
                const QVariant data = pane->deviceMenu().currentData();
                if (data.typeId() == QMetaType::QString) deviceID = data.toString().toStdString();
            }
            std::string name;
            for (const CaptureDeviceInfo& device : cameras)
                if (!deviceID.empty() && device.uniqueID == deviceID) name = device.name;
            row.suggested = AudioInputHub::suggestion(name, row.choices);
        }
        rows.push_back(std::move(row));
    }

    sourceBuses_.clear();
    for (const AudioSourceRow& row : rows)
        if (!row.bus.micOrdinal() || !row.selected.empty()) sourceBuses_.insert(row.bus);
    rows_ = std::move(rows);

    for (AudioMixerStrip* strip : {audioMixerStrip.data(), mixerPanelStrip.data()})
        if (strip) strip->setSources(rows_);
    hooks.applyGuestRows();
    hooks.fillExtraMicMenus(rows_);
    hooks.fitMixerWindow();
}

// ---- Mute badges -------------------------------------------------------------------------------

std::vector<ProgramMuteOverlay*> AudioSourceWiring::overlays(KorvessaAudioBus bus) const {
    std::vector<ProgramMuteOverlay*> list;
    if (auto found = muteOverlays_.find(bus); found != muteOverlays_.end())
        for (const auto& overlay : found->second)
            if (overlay) list.push_back(overlay.data());
    return list;
}

void AudioSourceWiring::clearOverlays(KorvessaAudioBus bus) {
    auto found = muteOverlays_.find(bus);
    if (found == muteOverlays_.end()) return;
    for (auto& overlay : found->second)
        if (overlay) {
            overlay->hide();
            overlay->setParent(nullptr);
            overlay->deleteLater();  // it may be the one being clicked
        }
    found->second.clear();
    overlayLinks_.erase(bus);
}

void AudioSourceWiring::pinMuteOverlay(KorvessaAudioBus bus, QWidget* host, int topInset) {
    if (!host) return;
    auto* overlay = new ProgramMuteOverlay(host);
    overlay->setInset(10);
    overlay->setTopInset(topInset);
    overlay->setBus(bus);
    overlay->setMuted(desk_->busControls()[static_cast<std::size_t>(bus.index())].muted);
    Connections& links = overlayLinks_[bus];
    links += overlay->onToggle.connect([this](KorvessaAudioBus target) {
        const bool muted = desk_->busControls()[static_cast<std::size_t>(target.index())].muted;
        desk_->setBus(target, !muted, std::nullopt);
        if (hooks.refreshAudioMixerUI)
            hooks.refreshAudioMixerUI();
        else
            refreshMuteOverlayStates();
    });
    links += overlay->onOpenMixer.connect([this] { hooks.openMixer(); });
    overlay->show();
    overlay->raise();
    overlay->refresh();
    muteOverlays_[bus].push_back(overlay);
}

void AudioSourceWiring::refreshMuteOverlays(KorvessaAudioBus bus) {
    clearOverlays(bus);
    if (bus == KorvessaAudioBus::mic) {
        for (const std::string& id : cameras_.order())
            if (CameraController* controller = cameras_.controller(id))
                pinMuteOverlay(KorvessaAudioBus::mic, &controller->monitor(), CaptureSymbols::monitorCornerClearance);
    } else if (bus == KorvessaAudioBus::desktop || bus == KorvessaAudioBus::game) {
        clearOverlays(KorvessaAudioBus::desktop);
        clearOverlays(KorvessaAudioBus::game);
        for (const std::string& id : screens_.order())
            if (ScreenFeed* feed = screens_.feed(id))
                pinMuteOverlay(feed->appKey() ? KorvessaAudioBus::game : KorvessaAudioBus::desktop, &feed->monitor(),
                               CaptureSymbols::monitorCornerClearance);
    }
    refreshMuteOverlayStates();
}

void AudioSourceWiring::refreshMuteOverlayStates() {
    const auto controls = desk_->busControls();
    for (auto& [bus, list] : muteOverlays_)
        for (auto& overlay : list) {
            if (!overlay) continue;
            overlay->setBus(bus);
            overlay->setMuted(controls[static_cast<std::size_t>(bus.index())].muted);
            overlay->refresh();
        }
}

// ---- Media and game sound ----------------------------------------------------------------------

void AudioSourceWiring::refreshMediaAudibility() {
    const std::shared_ptr<const MediaAudibility> media = media_.lock();
    const auto sessions = media ? media->sessions() : std::vector<MediaAudioSession> {};
    if (!sessions.empty()) {
        const int count = static_cast<int>(sessions.size());
        const int active = media->activeTab();
        const void* shown = sessions[static_cast<std::size_t>(std::min(std::max(count - 1, 0), std::max(active, 0)))].identity;
        const void* air = media->airSession();
        for (const MediaAudioSession& session : sessions) {
            const bool audible = session.identity == shown || (air && session.identity == air);
            auto known = mediaAudible_.find(session.identity);
            if (known != mediaAudible_.end() && known->second == audible) continue;
            mediaAudible_[session.identity] = audible;
            const float volume = audible ? 1.0f : 0.0f;
            media->setVolume(session.identity, volume);
        }
    }
    hooks.showLiveMediaStage();
}

void AudioSourceWiring::syncGameAudio() { desk_->setGameApps(screens_.capturedApps()); }

} // namespace korvessa
