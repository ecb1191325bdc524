// The mixer window, the program meters beside the docked preview and the refresh that keeps
// every view of the desk's bus settings (panels, meters, mute badges) in step.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/CommentsWindow/CommentsDesk.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"


#include <optional>

namespace korvessa {

void AppDelegate::refreshAudioMixerUI() { audio_->refreshMixerViews(window_->mainWindow() ? window_->mainWindow()->programAudioMeters() : nullptr); }

void buildMixerWindow(AppDelegate& d) {
    if (!d.audio().desk() || !d.audio().sources() || !d.audio().settings()) return;
    // A rebuild (a language change) keeps an open mixer open where the user put it.
    std::optional<QRect> shownAt;
    if (QWidget* old = d.audio().settings()->mixerWindow) {
        if (old->isVisible()) shownAt = old->geometry();
        old->hide();
        old->deleteLater();
    }
    auto* window = new MixerWindow(*d.settings().audioProvider());
    d.audio().sources()->mixerPanelStrip = window->strip();
    d.audio().settings()->mixerWindow = window;
    d.audio().settings()->mixerPanelStrip = window->strip();
    d.refreshAudioMixerUI();
    if (shownAt) {
        window->setGeometry(*shownAt);
        window->show();
    }
}

void AppDelegate::settingsWindowBuilt(SettingsWindow& window) {
    if (audio_->sources() && window.audioMixerStrip) audio_->sources()->audioMixerStrip = window.audioMixerStrip.data();
    // Level updates reach the mixer panels and the program meters.
    // The desk may outlive the studio's delegate by a few queued level updates.
    if (audio_->desk()) {
        audio_->desk()->loadBuses();
        busLevels_ = audio_->desk()->onBusLevels.connect([this, alive = lifetime_.token()](const std::map<KorvessaAudioBus, float>& levels) {
            if (!alive) return;
            audio_->setPeaks(levels);
            // Motion backgrounds that react to sound follow the loudest bus.
            ShowMotionShader::setLevel(GraphicsPlayoutWiring::loudest(levels));
            if (audio_->sources())
                for (AudioMixerStrip* strip : {audio_->sources()->audioMixerStrip.data(), audio_->sources()->mixerPanelStrip.data()})
                    if (strip) strip->setPeaks(levels);
            if (MainWindow* mainWindow = window_->mainWindow(); mainWindow && mainWindow->programAudioMeters()) {
                const auto mic = levels.find(KorvessaAudioBus::mic);
                mainWindow->programAudioMeters()->setPeaks(mic == levels.end() ? 0.0f : mic->second,
                                                         ProgramAudioMeters::desktopPeak(levels));
            }
        });
    }
    buildMixerWindow(*this);
    refreshAudioMixerUI();
    if (audio_->sources()) audio_->sources()->refreshAudioSources();
    if (audio_->presence()) audio_->presence()->refreshDeviceLights();
}

void AppDelegate::openComments() {
    if (CommentsDesk* comments = graphics_->comments()) comments->show();
}

void AppDelegate::openMixer() {
    if (!audio_->desk() || !audio_->sources() || !audio_->settings()) return;
    if (!audio_->settings()->mixerWindow) buildMixerWindow(*this);
    refreshAudioMixerUI();
    audio_->sources()->refreshAudioSources();
    if (auto* mixer = dynamic_cast<MixerWindow*>(audio_->settings()->mixerWindow.data())) mixer->fitContent();
    WindowPlacement::keepOnScreen(audio_->settings()->mixerWindow, window_->studioWindow());
    audio_->settings()->mixerWindow->show();
    audio_->settings()->mixerWindow->raise();
    audio_->settings()->mixerWindow->activateWindow();
}

} // namespace korvessa
