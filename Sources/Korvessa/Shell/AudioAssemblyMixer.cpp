// The mixer window, the program meters beside the docked preview and the refresh that keeps
// every view of the desk's bus settings (panels, meters, mute badges) in step; the settings
// window's mixer panel and the desk's level reports.

#include "Korvessa/Shell/AudioAssembly.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QCheckBox>

#include <optional>

namespace korvessa {

void AudioAssembly::linkMixer(WindowAssembly& window, SettingsAssembly& settings) {
    window_ = &window;
    settingsAssembly_ = &settings;
}

ProgramAudioMeters* AudioAssembly::meters() const {
    MainWindow* mainWindow = window_ ? window_->mainWindow() : nullptr;
    return mainWindow ? mainWindow->programAudioMeters() : nullptr;
}

void AudioAssembly::buildMixerWindow() {
    if (!desk_ || !sources_ || !settings_) return;
    // A rebuild (a language change) keeps an open mixer open where the user put it.
    std::optional<QRect> shownAt;
    if (QWidget* old = settings_->mixerWindow) {
        if (old->isVisible()) shownAt = old->geometry();
        old->hide();
        old->deleteLater();
    }
    auto* window = new MixerWindow(*settingsAssembly_->audioProvider());
    sources_->mixerPanelStrip = window->strip();
    settings_->mixerWindow = window;
    settings_->mixerPanelStrip = window->strip();
    refreshMixerViews();
    if (shownAt) {
        window->setGeometry(*shownAt);
        window->show();
    }
}

void AudioAssembly::settingsWindowBuilt(SettingsWindow& window) {
    if (sources_ && window.audioMixerStrip) sources_->audioMixerStrip = window.audioMixerStrip.data();
    if (sources_) sources_->desktopToggle = window.desktopToggle.data();
    // Level updates reach the mixer panels and the program meters.
    // The desk may outlive the studio's root by a few queued level updates.
    if (desk_) {
        desk_->loadBuses();
        busLevels_ = desk_->onBusLevels.connect([this, alive = lifetime_.token()](const std::map<KorvessaAudioBus, float>& levels) {
            if (!alive) return;
            setPeaks(levels);
            // Motion backgrounds that react to sound follow the loudest bus.
            ShowMotionShader::setLevel(GraphicsPlayoutWiring::loudest(levels));
            if (sources_)
                for (AudioMixerStrip* strip : {sources_->audioMixerStrip.data(), sources_->mixerPanelStrip.data()})
                    if (strip) strip->setPeaks(levels);
            if (ProgramAudioMeters* programMeters = meters()) {
                const auto mic = levels.find(KorvessaAudioBus::mic);
                programMeters->setPeaks(mic == levels.end() ? 0.0f : mic->second, ProgramAudioMeters::desktopPeak(levels));
            }
        });
    }
    buildMixerWindow();
    refreshMixerViews();
    if (sources_) sources_->refreshAudioSources();
    if (presence_) presence_->refreshDeviceLights();
}

void AudioAssembly::openMixer() {
    if (!desk_ || !sources_ || !settings_) return;
    if (!settings_->mixerWindow) buildMixerWindow();
    refreshMixerViews();
    sources_->refreshAudioSources();
    if (auto* mixer = dynamic_cast<MixerWindow*>(settings_->mixerWindow.data())) mixer->fitContent();
    // Centred each time it opens, wherever it was left.
    WindowPlacement::centreOnScreen(settings_->mixerWindow, window_->studioWindow());
    WindowPlacement::keepOnScreen(settings_->mixerWindow, window_->studioWindow());
    settings_->mixerWindow->show();
    settings_->mixerWindow->raise();
    settings_->mixerWindow->activateWindow();
}

void AudioAssembly::closeMixer() {
    // A window of its own, without a parent to take it along.
    if (settings_) delete settings_->mixerWindow.data();
}

} // namespace korvessa
