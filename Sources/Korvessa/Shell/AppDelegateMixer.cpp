// The mixer window, the program meters beside the docked preview and the refresh that keeps
// every view of the desk's bus settings (panels, meters, mute badges) in step.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/MainWindow/StudioWindow.hpp"
#include "Korvessa/MainWindow/WindowPlacement.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Wiring/AudioSettingsControls.hpp"
#include "Korvessa/Wiring/AudioSourceWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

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
    if (mainWindow && mainWindow->programAudioMeters) mainWindow->programAudioMeters->apply(controls);
    if (audioSources) audioSources->refreshMuteOverlayStates();
}

void AppDelegate::openMixer() {
    if (!audioDesk || !audioSources || !audioSettings) return;
    if (!audioSettings->mixerWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName("mixerWindow");
        window->setWindowTitle(QString::fromStdString(L10n::t("settings.mixer")));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        applyAppearance(window, AppAppearance::current());
        auto* strip = new AudioMixerStrip;
        strip->onChange = [this](KorvessaAudioBus bus, const AudioBusControl& control) {
            audioDesk->setBus(bus, control.muted, control.volume);
            refreshAudioMixerUI();
        };
        strip->onPickSource = [this](KorvessaAudioBus bus, const std::string& uid) {
            AudioInputHub::save(uid, bus);
            audioSources->inputs().use(bus, uid);
            audioSources->refreshAudioSources();
        };
        auto* stack = new QWidget;
        auto* column = new QVBoxLayout(stack);
        column->setContentsMargins(12, 12, 12, 12);
        column->addWidget(strip);
        auto* outer = new QVBoxLayout(window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(stack);
        window->resize(std::max(strip->sizeHint().width() + 24, 480), 380);
        audioSources->mixerPanelStrip = strip;
        audioSettings->mixerWindow = window;
        audioSettings->mixerPanelStrip = strip;
    }
    refreshAudioMixerUI();
    audioSources->refreshAudioSources();
    WindowPlacement::keepOnScreen(audioSettings->mixerWindow, window());
    audioSettings->mixerWindow->show();
    audioSettings->mixerWindow->raise();
    audioSettings->mixerWindow->activateWindow();
}

} // namespace korvessa
