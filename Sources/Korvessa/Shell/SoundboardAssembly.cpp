// The soundboard and the jingles in the studio: the pads' blocks into the desk's effects bus,
// the local monitor on a PipeWire stream that follows that bus's fader and mute, the jingles on
// the graphics store's player, the hot keys registered again after each save, the pads for
// the studio's commands and graphics, and the two windows.

#include "Korvessa/Shell/SoundboardAssembly.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/SoundboardWindows/JingleDesk.hpp"
#include "Korvessa/SoundboardWindows/SoundboardCommands.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QString>

namespace korvessa {

namespace {

class PipeWireMonitor final : public SoundMonitor {
public:
    explicit PipeWireMonitor(std::unique_ptr<PreviewSoundOutput> output) : output_(std::move(output)) {}
    void push(std::span<const float> interleaved) override { output_->push(interleaved); }

private:
    std::unique_ptr<PreviewSoundOutput> output_;
};

AudioBusControl effectsBus(const AudioDesk& desk) {
    return desk.busControls()[static_cast<std::size_t>(KorvessaAudioBus(KorvessaAudioBus::effects).index())];
}

// The pads' mix goes into the desk's effects bus; on the pump thread.
class EffectsBusListener final : public Soundboard::Listener {
public:
    explicit EffectsBusListener(AudioDesk& desk) : feed_(desk.programFeed(KorvessaAudioBus::effects)) {}
    void heard(std::span<const float> block) override { feed_->push(block); }

private:
    const std::unique_ptr<AudioDesk::ProgramFeed> feed_;
};

// The local monitor plays on a PipeWire stream of its own at the effects bus's fader and mute;
// on the pump thread.
class EffectsBusMonitor final : public Soundboard::MonitorOpener {
public:
    explicit EffectsBusMonitor(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}
    std::unique_ptr<SoundMonitor> open() override {
        auto output = PreviewSoundOutput::monitor("korvessa.soundboard.monitor", "Korvessa soundboard");
        if (!output) return nullptr;
        return std::make_unique<PipeWireMonitor>(std::move(output));
    }
    // While the fader is being written the gain stays as it was.
    float gain() override {
        if (const auto control = desk_->publishedBus(KorvessaAudioBus::effects)) gain_ = control->muted ? 0.0f : control->volume;
        return gain_;
    }

private:
    const std::shared_ptr<AudioDesk> desk_;
    float gain_ = 1.0f;
};

// The jingles play full frame on the graphics store's player.
class StoreJinglePlayer final : public JingleLibrary::Player {
public:
    explicit StoreJinglePlayer(ShowGraphicsStore& store) : store_(store) {}
    void play(const std::filesystem::path& file, float volume) override { store_.playJingle(file, volume); }
    void stop() override { store_.stopJingle(); }
    bool onAir() const override { return store_.jingleOn(); }

private:
    ShowGraphicsStore& store_;
};

} // namespace

// The effects bus volume the soundboard's slider starts from.
struct SoundboardAssembly::EffectsBus final : SoundboardDesk::Bus {
    explicit EffectsBus(std::weak_ptr<AudioDesk> desk) : desk(std::move(desk)) {}
    float volume() const override {
        const auto d = desk.lock();
        return d ? effectsBus(*d).volume : 1.0f;
    }
    std::weak_ptr<AudioDesk> desk;
};

SoundboardAssembly::SoundboardAssembly(Parts parts, std::function<void()> refreshMixerViews, const LifetimeGuard& lifetime)
    : parts_(parts) {
    Soundboard& board = Soundboard::shared();
    JingleLibrary& jingles = JingleLibrary::shared();
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    std::weak_ptr<AudioDesk> desk = parts_.audio.desk();

    // The pump keeps the desk from here until the assembly goes.
    board.setListener(std::make_shared<EffectsBusListener>(*parts_.audio.desk()));
    board.setMonitorOpener(std::make_shared<EffectsBusMonitor>(parts_.audio.desk()));
    shortcutLinks_ += board.onShortcutsChanged.connect([] { SoundHotKeys::shared().apply(); });
    shortcutLinks_ += jingles.onShortcutsChanged.connect([] { SoundHotKeys::shared().apply(); });
    jingles.setPlayer(std::make_shared<StoreJinglePlayer>(store));
    padSoundLinks_ = GraphicsPlayoutWiring::installPadSounds(store, board);

    desk_ = std::make_unique<SoundboardDesk>(board, jingles);
    jingles_ = std::make_unique<JingleDesk>(jingles, board);
    const LifetimeGuard::Token alive = lifetime.token();
    effects_ = std::make_unique<EffectsBus>(desk);
    desk_->setBus(effects_.get());
    deskLinks_ += desk_->onBusVolume.connect([alive, desk, refresh = std::move(refreshMixerViews)](float volume) {
        auto d = desk.lock();
        if (!d || !alive) return;
        d->setBus(KorvessaAudioBus::effects, std::nullopt, volume);
        refresh();
    });
    deskLinks_ += desk_->onStatus.connect([this, alive](const std::string& text) {
        if (alive) parts_.status.showStatus(QString::fromStdString(text));
    });
}

SoundboardAssembly::~SoundboardAssembly() {
    Soundboard::shared().setListener(nullptr);
    Soundboard::shared().setMonitorOpener(nullptr);
}

void SoundboardAssembly::installPads(SceneControlWiring& scenes) {
    scenes.commands().providers().pads = std::make_shared<SoundboardCommands>(Soundboard::shared());
}

void SoundboardAssembly::openSoundboard() { desk_->show(); }

void SoundboardAssembly::drawAhead() { desk_->drawAhead(); }

void SoundboardAssembly::openJingles() { jingles_->show(); }

void SoundboardAssembly::stop() {
    desk_->panel()->hide();
    jingles_->panel()->hide();
    Soundboard::shared().stopAll();
}

} // namespace korvessa
