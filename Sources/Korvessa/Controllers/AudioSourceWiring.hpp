#pragma once
// The sound around the source slots: which capture input feeds each camera bus and each extra
// microphone bus, the rows the mixer panels and the settings show for them, the mute badges on
// the camera and screen monitors, which media player is audible, and which captured
// applications count as game sound. Main thread only.

#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioSourceRow.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QAbstractButton>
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
};

// The media tabs as the audibility rule asks about them; their owner answers.
class MediaAudibility {
public:
    virtual ~MediaAudibility() = default;
    virtual std::vector<MediaAudioSession> sessions() const = 0;
    // The shown tab's index (clamped to the sessions by the rule).
    virtual int activeTab() const = 0;
    // The session on air; none when no media player is on air.
    virtual const void* airSession() const = 0;
    // The session's player, and its tapped sound when tapped, play at this volume.
    virtual void setVolume(const void* identity, float volume) const = 0;
};

class AudioSourceWiring {
public:
    // The inputs that can be chosen, in the hub's order, and the main microphone's unique id:
    // the desk's audio graph and saved microphone unless others are handed in (borrowed, they
    // outlive this; tests list their own).
    class Inputs {
    public:
        virtual ~Inputs() = default;
        virtual std::vector<AudioInputChoice> availableInputs() const = 0;
        virtual std::string mainMicUID() const = 0;
    };
    void setInputs(const Inputs* inputs) { inputs_ = inputs; }

    // What the wiring tells the window (signals its listeners connect to).
    struct Hooks {
        // The source rows changed: the guests' rows, the extra microphones' menus and the mixer
        // window's size follow.
        Signal<> applyGuestRows;
        Signal<const std::vector<AudioSourceRow>&> fillExtraMicMenus;
        Signal<> fitMixerWindow;
        Signal<> openMixer;
        // A mute badge changed a bus; without a listener the wiring refreshes its badges itself.
        Signal<> refreshAudioMixerUI;
        Signal<> showLiveMediaStage;
    };

    // `hub` is the owner's slot for the input hub, filled on first use.
    AudioSourceWiring(std::shared_ptr<AudioDesk> desk, CameraSlots& cameras, ScreenSlots& screens,
                      std::unique_ptr<AudioInputHub>& hub);
    ~AudioSourceWiring();
    AudioSourceWiring(const AudioSourceWiring&) = delete;
    AudioSourceWiring& operator=(const AudioSourceWiring&) = delete;

    Hooks hooks;
    // Who answers for the media tabs; none: no media player.
    void setMedia(std::weak_ptr<const MediaAudibility> media) { media_ = std::move(media); }
    // The mixer panels of the settings window and of the mixer window, once built.
    QPointer<AudioMixerStrip> audioMixerStrip, mixerPanelStrip;
    // The settings window's desktop-sound switch: on exactly while the desktop bus is heard.
    QPointer<QAbstractButton> desktopToggle;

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
    std::map<KorvessaAudioBus, Connections> overlayLinks_;  // the badges' clicks, by bus
    Connection hubStopped_;  // the input hub's stopped captures
    std::map<const void*, bool> mediaAudible_;
    std::weak_ptr<const MediaAudibility> media_;
    const Inputs* inputs_ = nullptr;
    LifetimeGuard lifetime_;
    std::shared_ptr<void> devicesWatch_;
};

} // namespace korvessa
