#pragma once
// The sound around the source slots: which capture input feeds each camera bus and each extra
// microphone bus, the rows the mixer panels and the settings show for them, the mute badges on
// the camera and screen monitors, which media player is audible, and which captured
// applications count as game sound. Main thread only.

#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioSourceRow.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace korvessa {

class AudioDesk;
class AudioMixerStrip;
class CameraSlots;
class ProgramMuteOverlay;
class ScreenSlots;

// One media tab's player as the audibility rule sees it.
struct MediaAudioSession {
    const void* identity = nullptr;
    std::function<void(float)> setPlayerVolume;
    std::function<void(float)> setTapVolume;  // empty while the player's sound is not tapped
};

class AudioSourceWiring {
public:
    struct Hooks {
        // The inputs that can be chosen, in the hub's order; default: the desk's audio graph.
        std::function<std::vector<AudioInputChoice>()> availableInputs;
        // The main microphone's unique id; default: the desk's saved microphone.
        std::function<std::string()> mainMicUID;
        std::function<void()> applyGuestRows;
        std::function<void(const std::vector<AudioSourceRow>&)> fillExtraMicMenus;
        std::function<void()> fitMixerWindow;
        std::function<void()> openMixer;
        std::function<void()> refreshAudioMixerUI;
        std::function<std::vector<MediaAudioSession>()> mediaSessions;
        std::function<int()> activeMediaTab;
        std::function<const void*()> airMediaSession;
        std::function<void()> showLiveMediaStage;
    };

    // `hub` is the owner's slot for the input hub, filled on first use.
    AudioSourceWiring(std::shared_ptr<AudioDesk> desk, CameraSlots& cameras, ScreenSlots& screens,
                      std::unique_ptr<AudioInputHub>& hub);
    ~AudioSourceWiring();
    AudioSourceWiring(const AudioSourceWiring&) = delete;
    AudioSourceWiring& operator=(const AudioSourceWiring&) = delete;

    Hooks hooks;
    // The mixer panels of the settings window and of the mixer window, once built.
    QPointer<AudioMixerStrip> audioMixerStrip, mixerPanelStrip;

    AudioInputHub& inputs();
    void refreshAudioSources();
    void refreshMuteOverlays(KorvessaAudioBus bus);
    void pinMuteOverlay(KorvessaAudioBus bus, QWidget* host, int topInset = -1);
    void refreshMuteOverlayStates();
    void refreshMediaAudibility();
    void syncGameAudio();

    const std::vector<AudioSourceRow>& rows() const { return rows_; }
    const std::set<KorvessaAudioBus>& sourceBuses() const { return sourceBuses_; }
    std::vector<ProgramMuteOverlay*> overlays(KorvessaAudioBus bus) const;

    // The camera bus a slot feeds: "camera" and its ordinal; none above camera6.
    static std::optional<KorvessaAudioBus> cameraBus(const std::string& slotID);
    // How many extra microphone rows to show: one more than the last one with an input, 1 to 4.
    static int extraMicRows(const std::map<KorvessaAudioBus, std::string>& stored);

private:
    std::string mainMicUID() const;
    std::vector<AudioInputChoice> availableInputs() const;
    void clearOverlays(KorvessaAudioBus bus);

    std::shared_ptr<AudioDesk> desk_;
    CameraSlots& cameras_;
    ScreenSlots& screens_;
    std::unique_ptr<AudioInputHub>& hub_;
    std::vector<AudioSourceRow> rows_;
    std::set<KorvessaAudioBus> sourceBuses_;
    std::map<KorvessaAudioBus, std::vector<QPointer<ProgramMuteOverlay>>> muteOverlays_;
    std::map<const void*, bool> mediaAudible_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<void> devicesWatch_;
};

} // namespace korvessa
