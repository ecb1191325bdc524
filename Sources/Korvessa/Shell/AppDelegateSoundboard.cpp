// The soundboard and the jingles in the studio: the pads' blocks into the desk's effects bus,
// the local monitor on a PipeWire stream that follows that bus's fader and mute, the jingles on
// the graphics store's player, the hot keys registered again after each save, the pads for
// the studio's commands and graphics, and the two windows.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SoundboardWindows/JingleDesk.hpp"
#include "Korvessa/SoundboardWindows/SoundboardCommands.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

namespace korvessa {

namespace {

// Fits a preview sound output to the soundboard's monitor interface and owns it. push doesn't test
// the pointer, so the output given here must not be null; the opener in wireSoundboard checks that
// first.
class PipeWireMonitor final : public SoundMonitor {
public:
    explicit PipeWireMonitor(std::unique_ptr<PreviewSoundOutput> output) : output_(std::move(output)) {}
    void push(std::span<const float> interleaved) override { output_->push(interleaved); }

private:
    std::unique_ptr<PreviewSoundOutput> output_;
};

} // namespace

// Installs the hooks of the shared soundboard and jingle library, then makes their two windows.
// The shared objects can outlast the desk, so the hooks hold it weakly; those that use this also
// carry a lifetime token.
void AppDelegate::wireSoundboard() {
    Soundboard& board = Soundboard::shared();
    JingleLibrary& jingles = JingleLibrary::shared();
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    std::weak_ptr<AudioDesk> desk = audio_->desk();

    // Blocks enter the effects bus marked as 48000 samples a second. Once the desk has gone they
    // are dropped.
    board.setOnBlock([desk](std::span<const float> block) {
        if (auto d = desk.lock()) d->ingestProgram(block, 48000, KorvessaAudioBus::effects);
    });
    // The local monitor follows the effects bus: a fader at 0.8 gives 0.8, or 0 while muted.
    // Without a desk it plays at full gain.
    board.setMonitorGain([desk] {
        const auto d = desk.lock();
        if (!d) return 1.0f;
        const AudioBusControl control = d->busControls()[static_cast<std::size_t>(KorvessaAudioBus(KorvessaAudioBus::effects).index())];
        return control.muted ? 0.0f : control.volume;
    });
    // A null result tells the board that no monitor could be opened, and keeps an empty output
    // from being wrapped.
    board.setMonitorOpener([]() -> std::unique_ptr<SoundMonitor> {
        auto output = PreviewSoundOutput::monitor("korvessa.soundboard.monitor", "Korvessa soundboard");
        if (!output) return nullptr;
        return std::make_unique<PipeWireMonitor>(std::move(output));
    });
    board.onShortcutsChanged = [] { SoundHotKeys::shared().apply(); };
    jingles.onShortcutsChanged = [] { SoundHotKeys::shared().apply(); };
    // Capturing the reference binds to the shared store itself, not to a local copy, so these
    // hooks stay usable after this function returns.
    jingles.playClip = [&store](const std::filesystem::path& file, float volume) { store.playJingle(file, volume); };
    jingles.stopClip = [&store] { store.stopJingle(); };
    jingles.clipOnAir = [&store] { return store.jingleOn(); };
    GraphicsPlayoutWiring::installPadSounds(store, board);

    soundboardDesk = std::make_unique<SoundboardDesk>(board, jingles);
    jingleDesk = std::make_unique<JingleDesk>(jingles, board);
    const LifetimeGuard::Token alive = lifetime_.token();
    soundboardDesk->busVolume = [desk] {
        const auto d = desk.lock();
        return d ? d->busControls()[static_cast<std::size_t>(KorvessaAudioBus(KorvessaAudioBus::effects).index())].volume : 1.0f;
    };
    soundboardDesk->setBusVolume = [this, alive, desk](float volume) {
        auto d = desk.lock();
        if (!d || !alive) return;
        // No mute value is passed, so the window's fader changes the volume alone; the mixer is
        // then refreshed to match.
        d->setBus(KorvessaAudioBus::effects, std::nullopt, volume);
        refreshAudioMixerUI();
    };
    soundboardDesk->onStatus = [this, alive](const std::string& text) {
        if (alive) showStatus(QString::fromStdString(text));
    };
}

// Offers the soundboard's pads to the studio's commands. It needs the scene control to exist
// already; called earlier, it installs nothing.
void AppDelegate::installPads() {
    if (sceneControl) sceneControl->commands().providers().pads = std::make_shared<SoundboardCommands>(Soundboard::shared());
}

void AppDelegate::openSoundboard() {
    if (soundboardDesk) soundboardDesk->show();
}

void AppDelegate::openJingles() {
    if (jingleDesk) jingleDesk->show();
}

// Hides whichever windows were made, then stops the sounds. stopAll stands outside the tests
// because pads can play through hot keys or commands with no window open.
void AppDelegate::stopSoundboard() {
    if (soundboardDesk) soundboardDesk->panel()->hide();
    if (jingleDesk) jingleDesk->panel()->hide();
    Soundboard::shared().stopAll();
}

} // namespace korvessa
