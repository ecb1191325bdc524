#include "Korvessa/Controllers/AudioSettingsControls.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

// The desk's own microphones and rates.
class AudioSettingsControls::DeskMicrophones final : public Microphones {
public:
    explicit DeskMicrophones(AudioDesk& desk) : desk_(desk) {}
    std::vector<InputDevice> inputDevices() override {
        std::vector<InputDevice> devices;
        for (const AudioDesk::InputDevice& d : desk_.inputDevices()) devices.push_back({d.id, d.name});
        return devices;
    }
    std::uint32_t savedMic() override { return desk_.savedMic(); }
    std::vector<double> availableRates(std::uint32_t id) override { return desk_.availableRates(id); }
    void selectMic(std::uint32_t id) override { desk_.selectMic(id); }

private:
    AudioDesk& desk_;
};

AudioSettingsControls::AudioSettingsControls(std::shared_ptr<AudioDesk> desk)
    : desk_(std::move(desk)), deskMicrophones_(std::make_unique<DeskMicrophones>(*desk_)), microphones_(deskMicrophones_.get()) {
    // Microphones come and go while the settings window stays built (closing only hides it).
    devicesWatch_ = desk_->watchDevices(lifetime_.bind([this] { refreshMicMenu(); }));
}

AudioSettingsControls::~AudioSettingsControls() { lifetime_.end(); }

double AudioSettingsControls::portraitDelayMs() {
    const auto value = UserDefaults::standard().object(portraitDelayKey);
    if (!value || !value->is_number()) return 0;
    const double ms = value->get<double>();
    return std::isfinite(ms) ? std::clamp(ms, 0.0, 3000.0) : 0;
}

double AudioSettingsControls::chosenRate(const std::vector<double>& offered, double wanted) {
    if (offered.empty()) return 48000;
    double best = offered.front();
    for (double rate : offered)
        if (std::abs(rate - wanted) < std::abs(best - wanted)) best = rate;
    return best;
}

QString AudioSettingsControls::rateTitle(double rate) {
    const AppLanguage language = AppLanguage::current();
    const auto kilohertz = [&](double value, int decimals) { return L10n::t("units.kilohertz", L10n::number(language, value, decimals)); };
    if (std::abs(rate - 48000) <= 1) return QString::fromStdString(L10n::t("settings.rate.high", kilohertz(48, 0)));
    if (std::abs(rate - 96000) <= 1) return QString::fromStdString(kilohertz(96, 0));
    if (std::abs(rate - 44100) <= 1) return QString::fromStdString(kilohertz(44.1, 1));
    return QString::fromStdString(L10n::t("units.hertz", L10n::ungrouped(language, static_cast<double>(std::llround(rate)))));
}

// ---- Delays ------------------------------------------------------------------------------------

void AudioSettingsControls::applyMicDelay() {
    const double portrait = portraits_ && portraits_->anyPortrait() ? portraitDelayMs() : 0;
    desk_->setMicSyncMs(portrait + baseAudioSyncMs);
    // The delay lives in the desk only.
    setOutputAudioSync(0);
}

void AudioSettingsControls::applyAudioSync(double ms) {
    baseAudioSyncMs = ms;
    applyMicDelay();
    if (!portraitObservers_.empty()) return;
    const LifetimeGuard::Token alive = lifetime_.token();
    for (const char* name : {"CameraLooks.didChange", "LivePortraitPrefs.didChange"})
        portraitObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, &DispatchQueue::main(), [this, alive](const Notification&) {
                if (alive) applyMicDelay();
            }));
}

double AudioSettingsControls::audioSyncChanged(double value) {
    const double ms = std::round(value);
    applyAudioSync(ms);
    UserDefaults::standard().set(audioSyncKey, ms);
    return ms;
}

double AudioSettingsControls::mediaSyncChanged(double value) {
    double ms = std::round(value);
    if (std::abs(ms) < 6) ms = 0;  // snaps to zero within ±5 ms
    desk_->setMediaSyncMs(ms);
    UserDefaults::standard().set(mediaSyncKey, ms);
    return ms;
}

// ---- Microphone --------------------------------------------------------------------------------

void AudioSettingsControls::choicesChanged() { micChoicesChanged(); }

void AudioSettingsControls::refreshMicMenu() {
    // Nothing shows the microphones: the desk is left as it is until a page asks.
    if (!micChoicesChanged.connected()) return;
    const std::vector<InputDevice> devices = microphones_->inputDevices();
    const std::uint32_t saved = microphones_->savedMic();
    choices_.mics = devices;
    choices_.selected.reset();
    if (devices.empty()) return choicesChanged();
    for (const InputDevice& device : devices)
        if (device.id == saved) choices_.selected = device.id;
    desk_->setNoiseOn(storedSwitch(denoiseKey).value_or(true));
    refreshQualityMenu();
}

void AudioSettingsControls::chooseMic(std::uint32_t id) {
    microphones_->selectMic(id);
    refreshQualityMenu();
    refreshAudioSources();
}

void AudioSettingsControls::refreshQualityMenu() {
    if (!micChoicesChanged.connected()) return;
    const std::uint32_t saved = microphones_->savedMic();
    const std::vector<double> offered = microphones_->availableRates(saved);
    const auto stored = UserDefaults::standard().object(rateKey);
    const double wanted = stored && stored->is_number() ? stored->get<double>() : 48000;
    const double chosen = chosenRate(offered, wanted);
    const bool reopen = std::abs(desk_->captureRate.load() - chosen) > 1;
    desk_->captureRate = chosen;
    if (reopen) microphones_->selectMic(saved);
    std::vector<double> sorted = offered;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    choices_.rates = sorted;
    choices_.rate.reset();
    for (double rate : sorted)
        if (std::abs(rate - chosen) <= 1) choices_.rate = rate;
    choicesChanged();
}

void AudioSettingsControls::chooseRate(double rate) {
    desk_->captureRate = rate;
    UserDefaults::standard().set(rateKey, rate);
    microphones_->selectMic(microphones_->savedMic());
}

// ---- Switches and the mixer window -------------------------------------------------------------

void AudioSettingsControls::toggleDesktopAudio(bool on) {
    desk_->setBus(KorvessaAudioBus::desktop, !on, std::nullopt);
    refreshAudioMixerUI();
}

void AudioSettingsControls::toggleNoiseReduction(bool on) {
    desk_->setNoiseOn(on);
    UserDefaults::standard().set(denoiseKey, on);
    if (on) desk_->primeDenoiser();  // warm before the first block needs it
}

void AudioSettingsControls::fitMixerWindow() {
    if (!mixerWindow || !mixerPanelStrip) return;
    QWidget* stack = mixerPanelStrip->parentWidget();
    if (!stack || !stack->layout()) return;
    stack->layout()->activate();
    const int height = std::max(static_cast<int>(std::ceil(stack->sizeHint().height())),
                                static_cast<int>(minimumMixerHeight));
    if (std::abs(mixerWindow->height() - height) <= 1) return;
    // Resizing keeps the window's top edge in place; the user cannot resize it.
    mixerWindow->setFixedHeight(height);
    // Growing downwards must not push the window's foot below the screen.
    WindowPlacement::keepOnScreen(mixerWindow);
    mixerWindow->update();
}

} // namespace korvessa
