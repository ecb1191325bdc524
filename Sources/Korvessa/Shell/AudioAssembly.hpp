#pragma once
// The studio's sound as the composition root assembles it: the audio desk, the installer and
// the lights of the virtual microphone and speaker, the capture slots' sound sources, the
// audio settings, the extra inputs, the desk's activity, the buses' last peaks and the mixer
// window with every view of the buses' settings. Made in
// two steps around the capture slots (the desk before them, their sound after them); its
// callbacks run while the root lives, whose lifetime and connections it is handed.
// Main thread only.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <map>
#include <memory>

namespace korvessa {

class AudioDesk;
class AudioInputHub;
class AudioSettingsControls;
class AudioSourceWiring;
class CameraSlots;
class LifetimeGuard;
class ProgramAudioMeters;
class ScreenSlots;
class SettingsAssembly;
class SettingsWindow;
class ShowRecorder;
class ShowStreamer;
class StatusLine;
class VirtualAudioActivity;
class VirtualAudioInstaller;
class VirtualDevicePresence;
class WindowAssembly;

class AudioAssembly {
public:
    // The desk with its return hook, and the installer of the virtual devices behind it.
    AudioAssembly(StatusLine& status, const LifetimeGuard& lifetime);
    ~AudioAssembly();
    AudioAssembly(const AudioAssembly&) = delete;
    AudioAssembly& operator=(const AudioAssembly&) = delete;

    // What the studio runs the sound with, besides the desk.
    struct Parts {
        CameraSlots& cameras;
        ScreenSlots& screens;
        ShowRecorder& recorder;
        ShowStreamer& streamer;
        // Whether the studio may install its drivers by itself.
        bool (*runsInstalled)();
    };
    // The slots' sound sources, the lights and the audio settings, once the slots exist, with
    // the mixer window they ask for. The connections go into `links`, which the root ends
    // before its parts go.
    void hear(const Parts& parts, Connections& links);
    // At the launch's camera step: the desk's noise suppression and media delay as stored, and
    // later the audio settings' stored sync and the microphone menu.
    void restoreDesk();
    void restoreSettings();
    // From the launch's end: the virtual devices' use, told through `changed` as well as to
    // the lights.
    void watchActivity(std::function<void()> changed);

    // Once the main window's and the settings window's assemblies exist: the program meters
    // the views include, and the audio page's provider the mixer window's strip reaches.
    void linkMixer(WindowAssembly& window, SettingsAssembly& settings);
    // Every view of the desk's bus settings in step: the mixer panels, the program meters, the
    // mute badges.
    void refreshMixerViews() const;
    // The mixer window (made on first use, made again with each settings window), in front.
    void openMixer();
    // A settings window was built: its mixer panel and the level reports take it, and the
    // mixer window is made again beside it.
    void settingsWindowBuilt(SettingsWindow& window);
    // The root's teardown: the mixer window has no parent to take it along.
    void closeMixer();

    // A new language: the mute marks' and the device lights' texts.
    void languageChanged();

    // The parts, for the root's wiring and for tests.
    const std::shared_ptr<AudioDesk>& desk() const { return desk_; }
    const std::shared_ptr<VirtualAudioInstaller>& installer() const { return installer_; }
    AudioSourceWiring* sources() const { return sources_.get(); }
    VirtualDevicePresence* presence() const { return presence_.get(); }
    AudioSettingsControls* settings() const { return settings_.get(); }
    AudioInputHub* inputs() const { return inputs_.get(); }
    VirtualAudioActivity* activity() const { return activity_.get(); }
    // The latest peak of each bus the desk reported, for the phone's meters.
    const std::map<KorvessaAudioBus, float>& peaks() const { return peaks_; }
    void setPeaks(const std::map<KorvessaAudioBus, float>& levels) { peaks_ = levels; }

    // The root's teardown, in its one order: the installer, then (after the media tabs) the
    // controls over the slots, then (after the recorder) the inputs and the activity; the
    // peaks and the desk go with the assembly.
    void releaseInstaller();
    void releaseControls();
    void releaseInputs();

private:
    void buildMixerWindow();
    // The main window's program meters; null before it is built and once it is gone.
    ProgramAudioMeters* meters() const;

    StatusLine& status_;
    const LifetimeGuard& lifetime_;
    std::shared_ptr<AudioDesk> desk_;
    std::map<KorvessaAudioBus, float> peaks_;
    std::unique_ptr<VirtualAudioActivity> activity_;
    std::unique_ptr<AudioInputHub> inputs_;
    std::unique_ptr<AudioSourceWiring> sources_;
    // What the presence asks of the studio; outlives it.
    class PresenceAnswers;
    std::unique_ptr<PresenceAnswers> presenceAnswers_;
    std::unique_ptr<VirtualDevicePresence> presence_;
    // What the audio settings ask of the camera slots; outlives them.
    class CameraPortraits;
    std::unique_ptr<CameraPortraits> portraits_;
    std::unique_ptr<AudioSettingsControls> settings_;
    std::shared_ptr<VirtualAudioInstaller> installer_;
    Connection helperLink_, activityLink_;  // the device helper's loss and return, and the devices' use
    WindowAssembly* window_ = nullptr;
    SettingsAssembly* settingsAssembly_ = nullptr;
    Connection busLevels_;  // the desk's peaks, heard again with each settings window
};

} // namespace korvessa
