// The studio's capture and media sources: the camera and screen slots and the media tabs.

#include "Korvessa/Shell/SourcesAssembly.hpp"

#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/SlotHost.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"

namespace korvessa {

namespace {

// The studio as the camera and screen slots see it; the board's parts follow the board while
// it exists.
class StudioSlotHost final : public SlotHost, public OwnWindows {
public:
    explicit StudioSlotHost(SourcesAssembly::Host parts) : parts_(parts) {}
    // The main window and the program's output windows.
    std::vector<std::uint32_t> ownWindows() override {
        std::vector<std::uint32_t> own;
        QWidget* window = parts_.window.mainWindow() ? parts_.window.mainWindow()->windowWidget() : nullptr;
        if (window && window->winId()) own.push_back(static_cast<std::uint32_t>(window->winId()));
        if (parts_.window.boards())
            for (std::uint32_t id : parts_.window.boards()->ownWindows()) own.push_back(id);
        return own;
    }
    OutputFormat output() override {
        const ProgramState& state = parts_.program.state();
        return {state.outputWidth, state.outputHeight, state.outputFPS};
    }
    // What is shown, on air or recorded now, as far as slot capture cares.
    SourceViews views() override {
        SourceViews views;
        views.cameraPaneShown = parts_.window.view().paneShown(StageFill::Kind::camera);
        views.screenPaneShown = parts_.window.view().paneShown(StageFill::Kind::screen);
        views.isolatedOpen = parts_.outputs.control() && parts_.outputs.control()->iso().isOpen();
        // Program share: the pieces on air.
        const ProgramWiring& program = *parts_.program.wiring();
        for (const LayoutPiece& piece : program.airPieces()) views.air.push_back(piece.fill);
        views.programWatched = program.demand() != ShowCompositor::Demand::idle;
        if (parts_.window.boards()) parts_.window.boards()->addViews(views);
        // The layout views, the pieces on air, the scenes board and the isolated recording join
        // here as they arrive with their shares.
        return views;
    }
    void attachStage(const StageFill& slot, QWidget* view) override {
        if (parts_.window.boards()) parts_.window.boards()->attachSlotStage(slot, view);
    }
    void detachStage(const StageFill& slot) override {
        if (parts_.window.boards()) parts_.window.boards()->detachSlotStage(slot);
    }
    void reloadSceneColumns() override {
        if (parts_.window.boards()) parts_.window.boards()->reloadSceneColumns();
    }
    void dropFillFromScenes(const StageFill& fill) override { parts_.program.dropFillFromScenes(fill); }
    void refreshMuteOverlays(KorvessaAudioBus bus) override {
        if (AudioSourceWiring* sources = parts_.audio.sources()) sources->refreshMuteOverlays(bus);
    }

private:
    SourcesAssembly::Host parts_;
};

} // namespace

SourcesAssembly::SourcesAssembly()
    : cameras_(std::make_unique<CameraSlots>(CameraSlots::launchBackend())), screens_(std::make_unique<ScreenSlots>()) {}

SourcesAssembly::~SourcesAssembly() = default;

void SourcesAssembly::host(Host parts) {
    // The host runs while the root lives: it owns the slots that call it.
    const auto host = std::make_shared<StudioSlotHost>(parts);
    cameras_->setHost(host);
    screens_->setHost(host);
    screens_->setOwnWindows(host);
}

void SourcesAssembly::makeMedia(ProgramState& state, const std::shared_ptr<AudioDesk>& desk) {
    media_ = std::make_unique<MediaWiring>(state, desk, nullptr, nullptr);
    media_->speakers = true;
}

void SourcesAssembly::ensureSlots() {
    cameras_->ensureSlots();
    screens_->ensureSlots();
}

void SourcesAssembly::updateCameraNeed() { cameras_->updateNeed(); }

void SourcesAssembly::armCameras(const LifetimeGuard& lifetime) {
    cameras_->armAll();
    DispatchQueue::main().async([this, alive = lifetime.token()] {
        if (!alive) return;
        updateCameraNeed();
        ShowTrace::say("updateCameraNeed after arm");
    });
}

void SourcesAssembly::stopCameras() {
    if (cameras_) cameras_->stopAll();
}

void SourcesAssembly::updateScreenNeed() { screens_->updateNeed(); }

void SourcesAssembly::languageChanged() {
    if (cameras_) cameras_->applyLanguage();
    if (screens_) screens_->applyLanguage();
}

std::vector<StageFill> SourcesAssembly::listedSceneSources() const {
    return SceneSources::listed(cameras_->order(), screens_->order(), {});
}

void SourcesAssembly::releaseMedia() { media_.reset(); }

void SourcesAssembly::releaseSlots() {
    screens_.reset();
    cameras_.reset();
}

} // namespace korvessa
