// The program: its state, and the wiring over it with both camera compositors.

#include "Korvessa/Shell/ProgramAssembly.hpp"

#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/SceneControlAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "Korvessa/Controllers/CameraFeedHookup.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Signal.hpp"
#include "Platform/UserDefaults.hpp"

#include <QSize>

namespace korvessa {

namespace {

// Builds the program's wiring over one shared state and joins it to the assemblies around it.
// Order matters: wire, feed, reportMissing and showCameraState use the wiring without a null test,
// so make has to come first, while loadScenes and restoreSwitches need only the state. Signals
// from the state, the pictures and the capture slots then drive the wiring through connections the
// caller keeps. The small class here looks both parts up afresh on each call, so its holders see
// null before make and after release instead of a stale pointer.
class AssembledProgramParts final : public ProgramParts {
public:
    AssembledProgramParts(const ProgramAssembly& program, const SceneControlAssembly& sceneControl)
        : program_(program), sceneControl_(sceneControl) {}
    ProgramWiring* program() const override { return program_.wiring(); }
    SceneControlWiring* scenes() const override { return sceneControl_.wiring(); }

private:
    const ProgramAssembly& program_;
    const SceneControlAssembly& sceneControl_;
};

} // namespace

ProgramAssembly::ProgramAssembly() = default;

ProgramAssembly::~ProgramAssembly() = default;

void ProgramAssembly::make(ProgramProviders providers) {
    // A second call would replace the wiring, and with it the providers that link had filled in.
    wiring_ = std::make_unique<ProgramWiring>(state_, ProgramWiring::cameraCompositors(), std::move(providers));
}

void ProgramAssembly::loadScenes() {
    auto scenes = ContainerSets::startUp();
    // One hold spans both setters, so the list and the ID that points into it change together; it
    // ends with the function.
    ProgramState::Hold hold(state_);
    state_.setContainerSets(std::move(scenes.sets));
    state_.setActiveSetID(std::move(scenes.activeID));
}

void ProgramAssembly::restoreSwitches(Connections& links) {
    auto& defaults = UserDefaults::standard();
    // With nothing stored, tab 0 is shown.
    state_.setActiveWebTab(static_cast<int>(defaults.integer("korvessa.web.tabs.active", 0)));
    // A kind added to the pictures, now or later, gets a tab of its own.
    state_.setSourceFills(SourceTabRules::tabFills(*state_.pictures));
    // The fills are worked out again from the whole picture list, not patched. The callback
    // captures this, so the connection has to end before the assembly goes.
    links += state_.pictures->changed.connect(DispatchQueue::main(), [this] { state_.setSourceFills(SourceTabRules::tabFills(*state_.pictures)); });
    state_.setPreviewHidden(defaults.boolValue("korvessa.toolbar.preview.hidden", false));
    // The fallback counts only when nothing is stored: a pointer stored as off stays off, although
    // its default is on.
    state_.setPointerOn(storedSwitch("korvessa.pointer").value_or(true));
    state_.setLensOn(storedSwitch("korvessa.lens").value_or(false));
}

void ProgramAssembly::showFormat(WindowAssembly& window, Connections& links) {
    links += state_.onChange.connect([this, &window](ProgramState::Change change) {
        // A change that comes before the main window exists is skipped, not kept for later.
        if (change == ProgramState::Change::output && window.mainWindow())
            window.view().setFormat(state_.outputWidth, state_.outputHeight, state_.outputFPS);
    });
}

void ProgramAssembly::wire() {
    // Remote guests: each slot's picture, and the program the open room's guests are sent.
    wiring_->providers().guests = std::make_shared<GuestsProgram>();
    // Needs the wiring made, since the slots go into its picture sources and use its waker.
    GuestsProgram::registerSlots(
        *wiring_->pictures(),
        [](const StageFill& slot) { return pixelBufferFromImage(BoardSpace::placeholder(slot, QSize(1280, 720))); },
        wiring_->waker());
    wiring_->wire();
}

void ProgramAssembly::feed(OutputsAssembly& outputs, SourcesAssembly& sources, Connections& links) {
    // The idle meters show the format chosen at launch.
    wiring_->showIdleInfo();

    outputs.control()->setDual(wiring_->dualProgram());
    // These callbacks read wiring_ when they fire, without a null test, so the links have to end
    // before release resets it.
    links += sources.cameras()->hooks.feedCamera.connect([this] { wiring_->feedCamera(); });
    sources.cameras()->setPictureSources(wiring_->pictures());
    sources.screens()->setPictureSources(wiring_->pictures());
    links += sources.screens()->hooks.placeOutput.connect([this] { wiring_->placeOutput(); });
    links += sources.screens()->hooks.keepWindowOnMainDisplay.connect([this] { wiring_->keepWindowOnMainDisplay(); });
}

void ProgramAssembly::reportMissing(const OutputsAssembly& outputs, const SceneControlAssembly& sceneControl) {
    std::vector<std::string> missing = outputs.control()->outputProviders().missingConcerns();
    // The names are moved behind the outputs' own, so one call reports both lists, the outputs'
    // first.
    for (std::string& name : sceneControl.wiring()->commands().providers().missingConcerns()) missing.push_back(std::move(name));
    wiring_->providers().reportMissing(missing);
}

void ProgramAssembly::showCameraState(AudioAssembly& audio) {
    // Without an installer the presence keeps the camera state it had. The compositors are passed
    // as lookups, so each query gets the wiring's current one; none may run after release.
    if (CameraExtensionInstaller* installer = wiring_->installer())
        audio.presence()->camera = CameraFeedHookup::cameraState(
            *installer, [this] { return wiring_->compositor(); }, [this] { return wiring_->verticalCompositor(); },
            [this] { return wiring_->mainCameraInUse(); });
}

void ProgramAssembly::dropFillFromScenes(const StageFill& fill) {
    state_.editContainerSets([&](std::vector<ContainerSet>& sets) { SceneSources::drop(sets, fill); });
    ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
    // Before make or after release, only the scene list and its saved copy change.
    if (wiring_) wiring_->dropFill(fill);
}

std::unique_ptr<ProgramParts> ProgramAssembly::parts(const SceneControlAssembly& sceneControl) const {
    // May be called before make, as nothing is looked up until a holder asks.
    return std::make_unique<AssembledProgramParts>(*this, sceneControl);
}

// From here wiring() and the parts' program() answer null, while the state stays readable.
void ProgramAssembly::release() { wiring_.reset(); }

} // namespace korvessa
