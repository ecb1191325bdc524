// Scene control: the scene list and the commands over the program, on the shared graphics.

#include "Korvessa/Shell/SceneControlAssembly.hpp"

#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {

SceneControlAssembly::SceneControlAssembly() = default;

SceneControlAssembly::~SceneControlAssembly() = default;

void SceneControlAssembly::make(ProgramState& state, ProgramWiring& program, std::shared_ptr<OutputControl> outputs,
                                std::shared_ptr<AudioDesk> desk, std::unique_ptr<SceneControlWiring::Shell> shell) {
    wiring_ = std::make_unique<SceneControlWiring>(state, program, std::move(outputs), std::move(desk), &ShowGraphicsStore::shared(),
                                                   std::move(shell));
    wiring_->install();
}

void SceneControlAssembly::release() { wiring_.reset(); }

} // namespace korvessa
