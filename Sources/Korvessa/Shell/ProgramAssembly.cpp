// The program: its state, and the wiring over it with both camera compositors.

#include "Korvessa/Shell/ProgramAssembly.hpp"

#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/SceneControlAssembly.hpp"

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"

#include <QSize>

namespace korvessa {

namespace {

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
    wiring_ = std::make_unique<ProgramWiring>(state_, ProgramWiring::cameraCompositors(), std::move(providers));
}

void ProgramAssembly::wire() {
    // Remote guests: each slot's picture, and the program the open room's guests are sent.
    wiring_->providers().guests = std::make_shared<GuestsProgram>();
    GuestsProgram::registerSlots(
        *wiring_->pictures(),
        [](const StageFill& slot) { return pixelBufferFromImage(BoardSpace::placeholder(slot, QSize(1280, 720))); },
        wiring_->waker());
    wiring_->wire();
}

void ProgramAssembly::dropFillFromScenes(const StageFill& fill) {
    state_.editContainerSets([&](std::vector<ContainerSet>& sets) { SceneSources::drop(sets, fill); });
    ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
    if (wiring_) wiring_->dropFill(fill);
}

std::unique_ptr<ProgramParts> ProgramAssembly::parts(const SceneControlAssembly& sceneControl) const {
    return std::make_unique<AssembledProgramParts>(*this, sceneControl);
}

void ProgramAssembly::release() { wiring_.reset(); }

} // namespace korvessa
