// The vertical 9:16 program beside the landscape one: its compositor's callbacks, the client
// watches of both virtual cameras, the vertical job derived from every landscape job, and each
// scene's vertical arrangement with its editing, reset and storage.

#include "Korvessa/Controllers/ProgramWiring.hpp"

#include "Korvessa/CameraFeed/CameraClientWatch.hpp"
#include "Korvessa/CameraFeed/CameraSink.hpp"
#include "Korvessa/CameraFeed/OutgoingPreview.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"

#include <algorithm>
#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPointer>
#include <QTimer>

namespace korvessa {

namespace {

constexpr double verticalAspect = 0.5625;

std::string siblingID(const std::string& sceneID) { return sceneID + ".v"; }

} // namespace

void ProgramWiring::wireDual() {
    const LifetimeGuard::Token alive = lifetime_.token();
    dual_->filesHeld = [graphics = providers_->graphics](std::optional<double> frameTime) { return graphics->filesHeld(frameTime); };
    if (verticalCompositor_) {
        ShowCompositor& c = *verticalCompositor_;
        if (compositor_) c.attach(compositor_);
        c.gather = [this, alive] { return alive ? verticalJob_ : ShowJob(); };
        installLive(c);
        if (providers_->guests->available())
            c.programTap = [guests = providers_->guests](const PixelBuffer& surface) { guests->sendProgram(surface, true); };
        c.onPreview = [this, alive](const PixelBuffer& surface) {
            if (!alive) return;
            verticalPreview()->show(surface);
            if (verticalLarge_) verticalLarge_->show(surface);
        };
        if (verticalSink_)
            cameraLinks_ += verticalSink_->onLive.connect([this, alive](bool) {
                DispatchQueue::main().async([this, alive] {
                    if (alive) shell().refreshDeviceLights();
                });
            });
    }
    dual_->attach();

    if (verticalSink_) {
        verticalWatch_ = std::make_unique<CameraClientWatch>(FrameBus::Channel::vertical);
        cameraLinks_ += verticalWatch_->onChange.connect([this, alive](bool inUse) {
            if (alive) verticalCameraClients(inUse);
        });
        verticalWatch_->start();
    }
    airDotTimer_ = std::make_unique<QTimer>();
    airDotTimer_->setInterval(1000);
    QObject::connect(airDotTimer_.get(), &QTimer::timeout, [this, alive] {
        if (alive) refreshAirButtons();
    });
    airDotTimer_->start();
    if (mainSink_) {
        mainWatch_ = std::make_unique<CameraClientWatch>(FrameBus::Channel::main);
        cameraLinks_ += mainWatch_->onChange.connect([this, alive](bool inUse) {
            if (alive) mainCameraClients(inUse);
        });
        cameraLinks_ += mainWatch_->onRate.connect([this, alive](int fps) {
            if (!alive || fps == mainCameraFPS_) return;
            mainCameraFPS_ = fps;
            updateProgramDemand();
        });
        mainWatch_->start();
    }
    dualLinks_ += dual_->onDemandChange.connect([this, alive] {
        if (alive) updateProgramDemand();
    });
    updateProgramDemand();
    verticalPreview();

    dualLinks_ += dual_->onStreamEnded.connect([this, alive](const std::string& message) {
        if (alive) status(QString::fromStdString(L10n::t("dual.stream.ended", message)));
    });
    dualLinks_ += dual_->onStreamReady.connect([this, alive](const std::optional<std::string>& message) {
        if (alive && message) status(QString::fromStdString(L10n::t("dual.stream.ended", *message)));
    });
    dualLinks_ += dual_->onRecordingEnded.connect([this, alive](const ShowRecordResult& result) {
        if (!alive) return;
        outputs().reloadRecordings(result.url);
        status(QString::fromStdString(L10n::t("dual.record.ended", result.message.value_or(""))));
    });

    verticalSets_ = ContainerSets::loadVertical();
    dualWired_ = true;
    applyVerticalPreview();
}

// The settings pane is kept past the program: it is let go of when the program goes.
struct ProgramWiring::DualPaneLink final : DualSettingsPane::Program {
    DualPaneLink(ProgramWiring& program, DualSettingsPane& pane) : program(program), pane(&pane) {
        pane.setProgram(this);
        change = pane.onChange.connect([this] { this->program.refreshShapeNotes(); });
    }
    ~DualPaneLink() override {
        if (pane && pane->program() == this) pane->setProgram(nullptr);
    }
    std::pair<int, int> outputSize() const override {
        return {program.state_.outputWidth, program.state_.outputHeight};
    }
    ProgramWiring& program;
    QPointer<DualSettingsPane> pane;
    Connection change;
};

void ProgramWiring::wireDualPane(DualSettingsPane& pane) { dualPane_ = std::make_shared<DualPaneLink>(*this, pane); }

void ProgramWiring::verticalCameraClients(bool inUse) {
    if (inUse) dual_->configure(state_.outputHeight, state_.outputFPS);
    if (dual_->cameraInUse() != inUse) dual_->setCameraInUse(inUse);
    if (verticalCompositor_) verticalCompositor_->setReaderWatching(inUse);
    ShowTrace::say(std::string("vertical camera ") + (inUse ? "in use" : "idle"));
    captureSlots().updateCameraNeed();
    shell().refreshDeviceLights();
}

void ProgramWiring::mainCameraClients(bool inUse) {
    mainCameraInUse_ = inUse;
    if (compositor_) compositor_->setReaderWatching(inUse);
    ShowTrace::say(std::string("main camera ") + (inUse ? "in use" : "idle"));
    updateProgramDemand();
    // The live badge follows the main camera's clients (it stayed on after the last one left).
    shell().refreshDeviceLights();
}

std::string ProgramWiring::graphicsSetForVertical() const {
    const std::string sibling = siblingID(state_.activeSetID);
    return providers_->graphics->has(sibling) ? sibling : state_.activeSetID;
}

ShowJob ProgramWiring::makeVerticalJob(const ShowJob& landscape) {
    const DualProgram::Size size = dual_->drawnSize();
    const std::vector<ShowContainer> boxes = activeVerticalBoxes();
    ShowJob job = landscape;
    job.aspect = verticalAspect;
    job.pieces = framedPieces(ShowContainers::pieces(boxes));
    job.sceneKey = state_.activeSetID + ".v|" + showLayout_.id;
    const Rect content = ShowCompositor::contentRect(size.width, size.height, verticalAspect);
    job.awayCard = QImage();
    job.caption.reset();
    addCards(job, content);
    const Size canvas {static_cast<double>(size.width), static_cast<double>(size.height)};
    const auto graphics = providers_->graphics->graphics(graphicsSetForVertical(), boxes, canvas, content, 1);
    applyGraphics(graphics.value_or(ProgramGraphics {}), job);
    job.transition = providers_->graphics->transitionDraw(true);
    return job;
}

std::vector<ShowContainer> ProgramWiring::activeVerticalBoxes() const {
    if (const auto found = verticalSets_.find(state_.activeSetID); found != verticalSets_.end())
        return VerticalLayout::solo(found->second, {});
    ensureContainers();
    return VerticalLayout::derive(containers_);
}

std::vector<ShowContainer> ProgramWiring::editBoxes() const {
    if (editingVertical_) return activeVerticalBoxes();
    ensureContainers();
    return containers_;
}

void ProgramWiring::setEditBoxes(const std::vector<ShowContainer>& boxes) {
    if (editingVertical_) {
        verticalSets_[state_.activeSetID] = VerticalLayout::solo(boxes, ProgramRules::addedSources(activeVerticalBoxes(), boxes));
    } else {
        ensureContainers();
        containers_ = boxes;
    }
}

void ProgramWiring::setEditingVertical(bool on) {
    if (on == editingVertical_) return;
    std::vector<ShowContainer> boxes;
    if (on) {
        if (!(state_.outputHeight < state_.outputWidth)) return;
        providers_->stage->ensureSets();
        storeActiveSet();
        const std::string sibling = siblingID(state_.activeSetID);
        if (!providers_->graphics->has(sibling)) providers_->graphics->copy(state_.activeSetID, sibling);
        editingVertical_ = true;
        boxes = activeVerticalBoxes();
    } else {
        editingVertical_ = false;
        boxes = containers();
    }
    selectedContainerID = boxes.empty() ? std::string() : boxes.front().id;
    providers_->editor->selectContainer(selectedContainerID);
    syncAirFromLayout();
    captureSlots().updateCameraNeed();
    captureSlots().updateScreenNeed();
    status(QString::fromStdString(L10n::t(on ? "dual.editing.vertical" : "dual.editing.horizontal")));
}

void ProgramWiring::storeActiveSet() {
    const auto& sets = state_.containerSets;
    const auto active = std::find_if(sets.begin(), sets.end(), [&](const ContainerSet& set) { return set.id == state_.activeSetID; });
    if (active == sets.end()) return;
    const std::size_t index = static_cast<std::size_t>(active - sets.begin());
    // Told as a change only when the live boxes differ from the stored ones.
    if (sets[index].containers != containers())
        state_.editContainerSets([&](std::vector<ContainerSet>& edited) { edited[index].containers = containers(); });
    ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
    UserDefaults::standard().set(ContainerSets::activeKey, state_.activeSetID);
}

void ProgramWiring::saveVerticalSets() { ContainerSets::saveVertical(state_.containerSets, verticalSets_); }

void ProgramWiring::reloadStoredBoxes() {
    containersFor_.clear();
    ensureContainers();
    verticalSets_ = ContainerSets::loadVertical();
}

void ProgramWiring::resetVertical() {
    if (!editingVertical_) return;
    const std::string sibling = siblingID(state_.activeSetID);
    verticalSets_.erase(state_.activeSetID);
    providers_->graphics->discard(sibling);
    saveVerticalSets();
    providers_->graphics->copy(state_.activeSetID, sibling);
    const std::vector<ShowContainer> boxes = activeVerticalBoxes();
    selectedContainerID = boxes.empty() ? std::string() : boxes.front().id;
    providers_->editor->selectContainer(selectedContainerID);
    if (providers_->stage->available()) {
        providers_->stage->commitContainers(true);
    } else {
        storeActiveSet();
        commitVertical(true);
    }
    status(QString::fromStdString(L10n::t("dual.reset.done")));
}

void ProgramWiring::commitVertical(bool save) {
    const std::vector<ShowContainer> boxes = editBoxes();
    const bool known = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == selectedContainerID; });
    if (!known) {
        selectedContainerID = boxes.empty() ? std::string() : boxes.front().id;
        providers_->editor->selectContainer(selectedContainerID);
    }
    if (save) saveVerticalSets();
    syncAirFromLayout();
    captureSlots().updateCameraNeed();
    captureSlots().updateScreenNeed();
    feedCamera();
}

void ProgramWiring::applyVerticalPreview() {
    if (!dualWired_) return;
    const bool landscape = state_.outputWidth > state_.outputHeight;
    const bool docked = landscape && !state_.previewHidden;
    if (verticalPreview_) verticalPreview_->setVisible(docked);
    if (auto view = view_.lock()) view->setVerticalPreview(docked, landscape);
    if (!landscape) closeVerticalWindow();
    // Docked in a minimised window, the vertical preview is seen by nobody.
    const bool wanted = landscape && ((docked && shell().windowShown()) || verticalWindow_);
    if (wanted) dual_->configure(state_.outputHeight, state_.outputFPS);
    if (dual_->monitoring() != wanted) dual_->setMonitoring(wanted);
    dual_->refreshRun();
    DispatchQueue::main().async([this, alive = lifetime_.token()] {
        if (alive) captureSlots().updateCameraNeed();
    });
}

} // namespace korvessa
