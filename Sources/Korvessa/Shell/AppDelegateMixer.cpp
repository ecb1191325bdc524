// The mixer window, the program meters beside the docked preview and the refresh that keeps
// every view of the desk's bus settings (panels, meters, mute badges) in step.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"


#include <map>
#include <optional>

namespace korvessa {

namespace {

std::map<KorvessaAudioBus, AudioBusControl> controlMap(const AudioDesk::BusControls& controls) {
    std::map<KorvessaAudioBus, AudioBusControl> map;
    for (KorvessaAudioBus bus : KorvessaAudioBus::allCases()) map[bus] = controls[static_cast<std::size_t>(bus.index())];
    return map;
}

} // namespace

void AppDelegate::refreshAudioMixerUI() {
    if (!audioDesk) return;
    const auto controls = controlMap(audioDesk->busControls());
    if (audioSources)
        for (AudioMixerStrip* strip : {audioSources->audioMixerStrip.data(), audioSources->mixerPanelStrip.data()})
            if (strip) strip->apply(controls);
    if (ProgramAudioMeters* meters = mainWindow ? mainWindow->programAudioMeters() : nullptr) meters->apply(controls);
    if (audioSources) audioSources->refreshMuteOverlayStates();
}

void buildMixerWindow(AppDelegate& d) {
    if (!d.audioDesk || !d.audioSources || !d.audioSettings) return;
    // A rebuild (a language change) keeps an open mixer open where the user put it.
    std::optional<QRect> shownAt;
    if (QWidget* old = d.audioSettings->mixerWindow) {
        if (old->isVisible()) shownAt = old->geometry();
        old->hide();
        old->deleteLater();
    }
    auto* window = new MixerWindow(*audioProvider(d));
    d.audioSources->mixerPanelStrip = window->strip();
    d.audioSettings->mixerWindow = window;
    d.audioSettings->mixerPanelStrip = window->strip();
    d.refreshAudioMixerUI();
    if (shownAt) {
        window->setGeometry(*shownAt);
        window->show();
    }
}

void AppDelegate::openComments() {
    if (comments) comments->show();
}

void AppDelegate::openMixer() {
    if (!audioDesk || !audioSources || !audioSettings) return;
    if (!audioSettings->mixerWindow) buildMixerWindow(*this);
    refreshAudioMixerUI();
    audioSources->refreshAudioSources();
    if (auto* mixer = dynamic_cast<MixerWindow*>(audioSettings->mixerWindow.data())) mixer->fitContent();
    WindowPlacement::keepOnScreen(audioSettings->mixerWindow, window());
    audioSettings->mixerWindow->show();
    audioSettings->mixerWindow->raise();
    audioSettings->mixerWindow->activateWindow();
}

} // namespace korvessa
