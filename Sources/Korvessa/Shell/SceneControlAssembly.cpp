// Scene control: the scene list and the commands over the program, on the shared graphics; the
// global hot keys run those commands, as the phone remote and the Stream Deck do.

#include "Korvessa/Shell/SceneControlAssembly.hpp"

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/GraphicsAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {

namespace {

// The scene control's window, menu, mixer and status line.
class AssembledShell final : public SceneControlWiring::Shell {
public:
    explicit AssembledShell(SceneControlAssembly::Shell parts) : parts_(parts) {}
    QMenuBar* menuBar() override { return parts_.window.menuBar(); }
    QWidget* window() override { return parts_.window.studioWindow(); }
    StatusLine* status() override { return &parts_.status; }
    void refreshAudioMixerUI() override { parts_.audio.refreshMixerViews(); }
    std::vector<KorvessaAudioBus> sourceBuses() override {
        std::vector<KorvessaAudioBus> buses;
        if (AudioSourceWiring* sources = parts_.audio.sources()) buses.assign(sources->sourceBuses().begin(), sources->sourceBuses().end());
        return buses;
    }
    LayoutLibrary* layoutLibrary() override { return parts_.window.boards() ? parts_.window.boards()->layouts().library() : nullptr; }

private:
    SceneControlAssembly::Shell parts_;
};

} // namespace

SceneControlAssembly::SceneControlAssembly() = default;

SceneControlAssembly::~SceneControlAssembly() = default;

void SceneControlAssembly::make(ProgramState& state, ProgramWiring& program, std::shared_ptr<OutputControl> outputs,
                                std::shared_ptr<AudioDesk> desk, Shell shell) {
    wiring_ = std::make_unique<SceneControlWiring>(state, program, std::move(outputs), std::move(desk), &ShowGraphicsStore::shared(),
                                                   std::make_unique<AssembledShell>(shell));
    wiring_->install();
}

void SceneControlAssembly::wireHotKeys(GraphicsAssembly& graphics, const LifetimeGuard& lifetime, Connections& links) {
    links += GlobalHotKeys::shared().onAction.connect([this, &graphics, alive = lifetime.token()](const GlobalHotKeyAction& action) {
        if (!alive) return;
        // Hiding the graphics goes through the desk, so an open editor shows it too.
        if (graphicseditor::GraphicsDesk* desk = graphics.desk(); action.kind == GlobalHotKeyAction::Kind::graphics && desk)
            return desk->toggleHideAll();
        if (wiring_) runHotKey(action, wiring_->commands());
    });
    GlobalHotKeys::shared().apply();
    SoundHotKeys::shared().apply();
}

void SceneControlAssembly::release() { wiring_.reset(); }

} // namespace korvessa
