#include "Korvessa/Controllers/AudioSettingsControls.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

AudioSettingsControls::AudioSettingsControls(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}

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
    if (std::abs(rate - 48000) <= 1) return QStringLiteral("48 kHz (High)");
    if (std::abs(rate - 96000) <= 1) return QStringLiteral("96 kHz");
    if (std::abs(rate - 44100) <= 1) return QStringLiteral("44.1 kHz");
    return QString::number(std::llround(rate)) + QStringLiteral(" Hz");
}

// ---- Delays ------------------------------------------------------------------------------------

void AudioSettingsControls::applyMicDelay() {
    const double portrait = anyPortrait && anyPortrait() ? portraitDelayMs() : 0;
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

int AudioSettingsControls::observe(std::function<void()> observer) {
    observers_.emplace(++lastToken_, std::move(observer));
    return lastToken_;
}

void AudioSettingsControls::unobserve(int token) { observers_.erase(token); }

void AudioSettingsControls::choicesChanged() {
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observers_.count(token)) observer();
}

void AudioSettingsControls::refreshMicMenu() {
    // Nothing shows the microphones: the desk is left as it is until a page asks.
    if (observers_.empty()) return;
    std::vector<InputDevice> devices;
    if (inputDevices) devices = inputDevices();
    else
        for (const AudioDesk::InputDevice& d : desk_->inputDevices()) devices.push_back({d.id, d.name});
    const std::uint32_t saved = savedMic ? savedMic() : desk_->savedMic();
    choices_.mics = devices;
    choices_.selected.reset();
    if (devices.empty()) return choicesChanged();
    for (const InputDevice& device : devices)
        if (device.id == saved) choices_.selected = device.id;
    const auto stored = UserDefaults::standard().object(denoiseKey);
    desk_->setNoiseOn(!(stored && stored->is_boolean()) || stored->get<bool>());
    refreshQualityMenu();
}

void AudioSettingsControls::chooseMic(std::uint32_t id) {
    if (selectMic) selectMic(id);
    else desk_->selectMic(id);
    refreshQualityMenu();
    refreshAudioSources();
}

void AudioSettingsControls::refreshQualityMenu() {
    if (observers_.empty()) return;
    const std::uint32_t saved = savedMic ? savedMic() : desk_->savedMic();
    const std::vector<double> offered = availableRates ? availableRates(saved) : desk_->availableRates(saved);
    const auto stored = UserDefaults::standard().object(rateKey);
    const double wanted = stored && stored->is_number() ? stored->get<double>() : 48000;
    const double chosen = chosenRate(offered, wanted);
    const bool reopen = std::abs(desk_->captureRate.load() - chosen) > 1;
    desk_->captureRate = chosen;
    if (reopen) {
        if (selectMic) selectMic(saved);
        else desk_->selectMic(saved);
    }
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
    const std::uint32_t saved = savedMic ? savedMic() : desk_->savedMic();
    if (selectMic) selectMic(saved);
    else desk_->selectMic(saved);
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
    // Resizing keeps the window's top edge in place.
    mixerWindow->resize(mixerWindow->width(), height);
    // Growing downwards must not push the window's foot below the screen.
    WindowPlacement::keepOnScreen(mixerWindow);
    mixerWindow->update();
}

} // namespace korvessa
