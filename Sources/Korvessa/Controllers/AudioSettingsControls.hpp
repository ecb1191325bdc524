#pragma once
// The handlers behind the audio controls of the settings window: the microphone delay, the
// media delay, the microphone and its capture rate, desktop sound, noise removal, and the
// mixer window's height. Each stores its value and applies it to the audio desk; what the
// microphone menus show is read from `micChoices()` at each notice. Main thread only.

#include "Platform/NotificationCenter.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace korvessa {

class AudioDesk;

class AudioSettingsControls {
public:
    static constexpr const char* audioSyncKey = "korvessa.audio.syncMs";
    static constexpr const char* mediaSyncKey = "korvessa.audio.mediaSyncMs";
    static constexpr const char* denoiseKey = "korvessa.mic.denoise";
    static constexpr const char* rateKey = "korvessa.mic.rate";
    static constexpr const char* portraitDelayKey = "korvessa.lp.audioDelayMs";
    static constexpr double minimumMixerHeight = 380;

    struct InputDevice {
        std::uint32_t id = 0;
        std::string name;
    };

    explicit AudioSettingsControls(std::shared_ptr<AudioDesk> desk);
    ~AudioSettingsControls();
    AudioSettingsControls(const AudioSettingsControls&) = delete;
    AudioSettingsControls& operator=(const AudioSettingsControls&) = delete;

    // The mixer window and its strip, once built.
    QPointer<QWidget> mixerWindow, mixerPanelStrip;

    // What the microphone and rate menus show, as last read: the microphones (none: "No
    // microphone"), the chosen one, the offered rates (highest first) and the chosen rate.
    struct MicChoices {
        std::vector<InputDevice> mics;
        std::optional<std::uint32_t> selected;
        std::vector<double> rates;
        std::optional<double> rate;
    };
    const MicChoices& micChoices() const { return choices_; }
    // Told after the microphones or their rates were read again. The microphones are read only
    // while someone listens (the settings page).
    Signal<> micChoicesChanged;

    // Whether some camera runs a live portrait (its delay adds to the microphone's); borrowed,
    // it outlives this; none: no camera does.
    class Portraits {
    public:
        virtual ~Portraits() = default;
        virtual bool anyPortrait() = 0;
    };
    void setPortraits(Portraits* portraits) { portraits_ = portraits; }
    // What the neighbours are told.
    Signal<double> setOutputAudioSync;  // the recorder's and streamer's own delay, in seconds
    Signal<> refreshAudioSources;
    Signal<> refreshAudioMixerUI;
    // The microphones and their rates: the desk's unless others are handed in (borrowed, they
    // outlive this; tests list their own).
    class Microphones {
    public:
        virtual ~Microphones() = default;
        virtual std::vector<InputDevice> inputDevices() = 0;
        virtual std::uint32_t savedMic() = 0;
        virtual std::vector<double> availableRates(std::uint32_t id) = 0;
        virtual void selectMic(std::uint32_t id) = 0;
    };
    void setMicrophones(Microphones* microphones) { microphones_ = microphones ? microphones : deskMicrophones_.get(); }

    double baseAudioSyncMs = 0;

    void applyAudioSync(double ms);
    // Slider handlers: the value as the slider gives it; the value kept (rounded, the media
    // delay snapped to zero near it) comes back for the slider and its label.
    double audioSyncChanged(double value);
    double mediaSyncChanged(double value);
    void refreshMicMenu();
    void chooseMic(std::uint32_t id);
    void refreshQualityMenu();
    void chooseRate(double rate);
    void toggleDesktopAudio(bool on);
    void toggleNoiseReduction(bool on);
    void fitMixerWindow();

    // The live portrait's sound delay: 0 … 3000 ms, 0 when not stored as a number.
    static double portraitDelayMs();
    // The offered rate nearest the wanted one (the first of equals); 48000 when none is offered.
    static double chosenRate(const std::vector<double>& offered, double wanted);
    static QString rateTitle(double rate);

private:
    void applyMicDelay();
    void choicesChanged();

    class DeskMicrophones;

    std::shared_ptr<AudioDesk> desk_;
    const std::unique_ptr<Microphones> deskMicrophones_;
    Microphones* microphones_;
    Portraits* portraits_ = nullptr;
    std::vector<NotificationObserver> portraitObservers_;
    MicChoices choices_;
    std::shared_ptr<void> devicesWatch_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
