#include "Korvessa/Controllers/AudioSettingsControls.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

AudioSettingsControls::AudioSettingsControls(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}

AudioSettingsControls::~AudioSettingsControls() { *alive_ = false; }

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
    if (setOutputAudioSync) setOutputAudioSync(0);
}

void AudioSettingsControls::applyAudioSync(double ms) {
    baseAudioSyncMs = ms;
    applyMicDelay();
    if (!portraitObservers_.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    for (const char* name : {"CameraLooks.didChange", "LivePortraitPrefs.didChange"})
        portraitObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, &DispatchQueue::main(), [this, alive](const Notification&) {
                if (alive.lock()) applyMicDelay();
            }));
}

void AudioSettingsControls::audioSyncChanged(double value, QAbstractSlider* slider) {
    const double ms = std::round(value);
    if (slider) slider->setValue(static_cast<int>(ms));
    applyAudioSync(ms);
    UserDefaults::standard().set(audioSyncKey, ms);
    if (audioSyncLabel) audioSyncLabel->setText(SettingsCatalogue::audioSyncTitle(ms));
}

void AudioSettingsControls::mediaSyncChanged(double value, QAbstractSlider* slider) {
    double ms = std::round(value);
    if (std::abs(ms) < 6) ms = 0;  // snaps to zero within ±5 ms
    if (slider) slider->setValue(static_cast<int>(ms));
    desk_->setMediaSyncMs(ms);
    UserDefaults::standard().set(mediaSyncKey, ms);
    if (mediaSyncLabel) mediaSyncLabel->setText(SettingsCatalogue::audioSyncTitle(ms));
}

// ---- Microphone --------------------------------------------------------------------------------

void AudioSettingsControls::refreshMicMenu() {
    if (!micMenu) return;
    std::vector<InputDevice> devices;
    if (inputDevices) devices = inputDevices();
    else
        for (const AudioDesk::InputDevice& d : desk_->inputDevices()) devices.push_back({d.id, d.name});
    const std::uint32_t saved = savedMic ? savedMic() : desk_->savedMic();
    micMenu->clear();
    if (devices.empty()) {
        micMenu->addItem(QString::fromStdString(L10n::t("mic.none")));
        return;
    }
    for (const InputDevice& device : devices) {
        micMenu->addItem(QString::fromStdString(device.name), QVariant::fromValue<uint>(device.id));
        if (device.id == saved) micMenu->setCurrentIndex(micMenu->count() - 1);
    }
    const auto stored = UserDefaults::standard().object(denoiseKey);
    desk_->setNoiseOn(!(stored && stored->is_boolean()) || stored->get<bool>());
    refreshQualityMenu();
}

void AudioSettingsControls::micChanged() {
    if (!micMenu || micMenu->currentIndex() < 0) return;
    const QVariant data = micMenu->currentData();
    if (data.typeId() != QMetaType::UInt) return;
    if (selectMic) selectMic(data.toUInt());
    else desk_->selectMic(data.toUInt());
    refreshQualityMenu();
    if (refreshAudioSources) refreshAudioSources();
}

void AudioSettingsControls::refreshQualityMenu() {
    if (!qualityMenu) return;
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
    qualityMenu->clear();
    for (double rate : sorted) {
        qualityMenu->addItem(rateTitle(rate), rate);
        if (std::abs(rate - chosen) <= 1) qualityMenu->setCurrentIndex(qualityMenu->count() - 1);
    }
    qualityMenu->setToolTip(QString::fromStdString(L10n::t("mic.quality.tip")));
}

void AudioSettingsControls::qualityChanged() {
    if (!qualityMenu || qualityMenu->currentIndex() < 0) return;
    const QVariant data = qualityMenu->currentData();
    if (data.typeId() != QMetaType::Double) return;
    const double rate = data.toDouble();
    desk_->captureRate = rate;
    UserDefaults::standard().set(rateKey, rate);
    const std::uint32_t saved = savedMic ? savedMic() : desk_->savedMic();
    if (selectMic) selectMic(saved);
    else desk_->selectMic(saved);
}

// ---- Switches and the mixer window -------------------------------------------------------------

void AudioSettingsControls::toggleDesktopAudio(bool on) {
    desk_->setBus(KorvessaAudioBus::desktop, !on, std::nullopt);
    if (refreshAudioMixerUI) refreshAudioMixerUI();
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
