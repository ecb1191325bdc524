#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/Picture/ShowMotionDraw.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <array>

namespace korvessa {
namespace {

// The running transition, advanced on the render queues between jobs.
class StoreTransition final : public LiveTransition {
public:
    explicit StoreTransition(ShowGraphicsStore& store) : store_(store) {}
    std::optional<ShowTransitionDraw> current() override { return store_.transitionDraw(false); }

private:
    ShowGraphicsStore& store_;
};

// A moving graphics picture, taken by the compositors on their render queues.
class StorePlayerPicture final : public PictureSource {
public:
    explicit StorePlayerPicture(std::function<PixelBuffer()> take) : take_(std::move(take)) {}
    std::optional<SourceFrame> picture() override {
        PixelBuffer buffer = take_();
        if (!buffer) return std::nullopt;
        SourceFrame frame;
        frame.buffer = std::move(buffer);
        return frame;
    }

private:
    const std::function<PixelBuffer()> take_;
};

// Packages, stingers and jingles are heard in the program through the effects bus, never on a
// system output of their own; each player on its own thread, through a feed of its own.
class EffectsBusSound final : public ShowGraphicsStore::ProgramSound {
public:
    explicit EffectsBusSound(const std::shared_ptr<AudioDesk>& desk) : desk_(desk) {
        for (auto& feed : feeds_) feed = desk->programFeed(KorvessaAudioBus::effects);
    }
    void heard(std::size_t player, std::span<const float> samples, double rate) override {
        if (player < feeds_.size()) feeds_[player]->push(samples, rate);
        else desk_->ingestProgram(samples, rate, KorvessaAudioBus::effects);
    }

private:
    const std::shared_ptr<AudioDesk> desk_;
    std::array<std::unique_ptr<AudioDesk::ProgramFeed>, players> feeds_;
};

// A coming layer's first picture is drawn ahead on the rasteriser's worker; one blended other
// than normally also has the programs build that blend, and one on frosted glass the glass's,
// before its first frame on air.
class ProgramLayerWarming final : public ShowGraphicsStore::LayerWarming {
public:
    explicit ProgramLayerWarming(ShowGraphicsStore& store) : store_(store) {}
    void warm(const ShowGraphic& layer, Size box) override {
        GPUCanvas::warmBlend(layer.blend);
        if (layer.textLook.box == ShowTextBox::glass) GPUCanvas::warmFrost();
        raster_.warm(layer, box, layer.assetID.empty() ? std::nullopt : store_.fileURL(layer.assetID));
    }

private:
    ShowGraphicsStore& store_;
    ShowGraphicRaster::LayerWarmer raster_;
};

} // namespace

StoreGraphicsPlayout::StoreGraphicsPlayout(ShowGraphicsStore& store)
    : store_(store), live_(std::make_shared<StoreTransition>(store)) {}

std::optional<ProgramGraphics> StoreGraphicsPlayout::graphics(const std::string& setID, const std::vector<ShowContainer>& boxes,
                                                              Size canvas, const Rect& content, int channel) {
    return channel == 0 ? store_.snapshot(setID, boxes, canvas, content, false)
                        : store_.channelSnapshot(channel, setID, boxes, canvas, content);
}

std::optional<ShowTransitionDraw> StoreGraphicsPlayout::transitionDraw(bool arm) { return store_.transitionDraw(arm); }

bool StoreGraphicsPlayout::has(const std::string& setID) { return store_.hasGraphics(setID); }

void StoreGraphicsPlayout::copy(const std::string& from, const std::string& to) { store_.copySet(from, to); }

void StoreGraphicsPlayout::discard(const std::string& setID) { store_.discard(setID); }

void StoreGraphicsPlayout::syncPlayback(const std::string& setID, bool onAir) { store_.syncPlayback(setID, onAir); }

void StoreGraphicsPlayout::setProgramFPS(int fps) { store_.loop().setProgramFPS(fps); }

std::optional<std::string> StoreGraphicsPlayout::openingScene(const std::vector<std::string>& sceneIDs) {
    return store_.openingSetID(sceneIDs);
}

void StoreGraphicsPlayout::holdFiles(double seconds) { store_.armOpeningHold(seconds); }

void StoreGraphicsPlayout::releaseFiles() { store_.clearOpeningHold(); }

bool StoreGraphicsPlayout::filesHeld(std::optional<double> frameTime) { return store_.filesHeld(frameTime); }

void StoreGraphicsPlayout::playPackage(const std::string& setID) { store_.playOpeningPackage(setID); }

namespace GraphicsPlayoutWiring {

ProgramProviders providers(ShowGraphicsStore& store) {
    ProgramProviders providers;
    providers.graphics = std::make_shared<StoreGraphicsPlayout>(store);
    return providers;
}

std::optional<float> loudest(const std::map<KorvessaAudioBus, float>& levels) {
    if (levels.empty()) return std::nullopt;
    float peak = 0;
    for (const auto& [bus, level] : levels) peak = std::max(peak, level);
    return peak;
}

std::optional<std::string> sceneAfterPackage(const ShowGraphicsStore& store, const ProgramState& state, const std::string& setID,
                                             const std::string& next) {
    return store.sceneAfterPackage(state.sceneIDs(), state.activeSetID, setID, next);
}

Connections install(const Hookup& hookup) {
    ShowGraphicsStore& store = *hookup.store;
    Connections links;
    ProgramState& state = *hookup.state;

    ShowGraphicRaster::attach(store);
    store.layerWarming = std::make_shared<ProgramLayerWarming>(store);
    ShowTransitionPipelines::install();
    store.warmTransition = [](const std::string& style) { ShowTransitionPipelines::warm(style); };
    store.warmStoredTransitions();
    store.warmStoredLayers();

    // Moving backgrounds and stingers reach the programs between jobs, each program its own
    // set's background; the stinger plays over both.
    for (const auto channel : {FrameBus::Channel::main, FrameBus::Channel::vertical}) {
        const int index = channel == FrameBus::Channel::vertical ? 1 : 0;
        state.pictures->add(graphicsBackgroundToken(channel),
                            std::make_shared<StorePlayerPicture>([&store, index] { return store.liveBackgroundFrame(index); }));
        state.pictures->add(graphicsStingerToken(channel),
                            std::make_shared<StorePlayerPicture>([&store] { return store.liveStingerFrame(); }));
    }

    if (const auto desk = hookup.desk.lock()) store.programSound = std::make_shared<EffectsBusSound>(desk);

    // The scenes provider is read at each end: scene control is installed after this.
    std::weak_ptr<ProgramProviders> providers = hookup.providers;
    links += store.onPackageEnded.connect([&store, &state, providers](const std::string& setID, const std::string& next) {
        const auto target = sceneAfterPackage(store, state, setID, next);
        if (!target) return;
        auto shared = providers.lock();
        if (shared && shared->scenes->available()) shared->scenes->useScene(*target);
        else SystemLog::info("graphics: the package of " + setID + " ended; no scene control to go on to " + *target);
    });

    StatusLine* status = hookup.status;
    links += store.onDocumentProblem.connect([status](const ShowGraphicsDocumentProblem& problem) {
        if (status) status->showStatus(QString::fromStdString(problem.message()));
    });
    links += store.onSaveFailed.connect([status](const ShowGraphicsError& error) {
        SystemLog::error("graphics: save failed: " + error.detail);
        if (status) status->showStatus(QString::fromStdString(L10n::t("graphics.save.failed")));
    });
    // The document was read before anyone listened: say now what could not be read.
    if (const auto& problem = store.documentProblem(); problem && status)
        status->showStatus(QString::fromStdString(problem->message()));
    return links;
}

void shutdown(ShowGraphicsStore& store) {
    // Its worker draws with fonts: it ends while the application still runs.
    store.layerWarming.reset();
    store.stopPackage();
    store.stopJingle();
    for (ShowLoopPlayer* player : {&store.loop(), &store.sting(), &store.jinglePlayer()}) player->stop();
    // No player calls it any more; the desk it keeps may go.
    store.programSound.reset();
    // The main loop runs no timer again: an edit still waiting for its quiet time goes now.
    store.saveIfPending();
}

Connections installPadSounds(ShowGraphicsStore& store, Soundboard& board) {
    Connections links;
    links += store.onTransitionSound.connect([&board](const std::string& padID) { board.trigger(padID, 1.0f); });
    links += store.onPackageSound.connect([&board](const std::string& padID, float gain) { board.trigger(padID, gain); });
    links += store.onPackageSoundStop.connect([&board](const std::string& padID, bool force) {
        const auto pad = board.pad(padID);
        if (!pad || (!force && pad->mode == PadMode::oneShot)) return;
        board.stop(padID);
    });
    return links;
}

} // namespace GraphicsPlayoutWiring

} // namespace korvessa
