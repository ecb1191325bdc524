// Scene control: the scene list and the commands over the program, on the shared graphics; the
// global hot keys run those commands, as the phone remote and the Stream Deck do.

#include "Korvessa/Shell/SceneControlAssembly.hpp"

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/GraphicsAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/TranslationAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {

namespace {

// The scene control's window, menu, mixer and status line.
class AssembledShell final : public SceneControlWiring::Shell {
public:
    // Parts holds only references, so the copy kept here stays valid after install() returns, for
    // as long as the assemblies behind it live.
    explicit AssembledShell(const SceneControlAssembly::Parts& parts) : parts_(parts) {}
    QMenuBar* menuBar() override { return parts_.window.menuBar(); }
    QWidget* window() override { return parts_.window.studioWindow(); }
    StatusLine* status() override { return &parts_.status; }
    void refreshAudioMixerUI() override { parts_.audio.refreshMixerViews(); }
    // Hands out a copy of the buses as they are at the call; before the audio has its source
    // wiring the list is simply empty.
    std::vector<KorvessaAudioBus> sourceBuses() override {
        std::vector<KorvessaAudioBus> buses;
        if (AudioSourceWiring* sources = parts_.audio.sources()) buses.assign(sources->sourceBuses().begin(), sources->sourceBuses().end());
        return buses;
    }
    // Looked up afresh at each call, so it gives null while the window has no boards and the
    // library once it has them.
    LayoutLibrary* layoutLibrary() override { return parts_.window.boards() ? parts_.window.boards()->layouts().library() : nullptr; }

private:
    SceneControlAssembly::Parts parts_;
};

} // namespace

SceneControlAssembly::SceneControlAssembly() = default;

// Defaulted here and not in the header, where SceneControlWiring is only declared: the unique_ptr
// needs the full type to delete it.
SceneControlAssembly::~SceneControlAssembly() = default;

// The program's wiring and pictures and the sources' media are dereferenced unchecked, so they
// must exist before this call. The boards, the main window and the audio sources may be missing;
// the steps that need them are then skipped or given null.
void SceneControlAssembly::install(Parts parts, Connections& links) {
    ProgramState& state = parts.program.state();
    ProgramWiring& program = *parts.program.wiring();
    WindowAssembly& window = parts.window;
    wiring_ = std::make_unique<SceneControlWiring>(state, program, parts.outputs.control(), parts.audio.desk(), &ShowGraphicsStore::shared(),
                                                   std::make_unique<AssembledShell>(parts));
    wiring_->install();
    SceneControlWiring& scenes = *wiring_;
    parts.graphics.makeDesk(scenes, window.boards() ? window.boards()->board() : nullptr);
    // The capture binds to the ProgramAssembly itself, not to the local `parts`, which is gone
    // when this function returns. The wiring is asked for at each signal, so one that comes while
    // there is none does nothing.
    links += parts.sources.media()->refreshAirButtons.connect([&program = parts.program] {
        if (ProgramWiring* wiring = program.wiring()) wiring->refreshAirButtons();
    });
    if (window.boards() && window.mainWindow()) window.boards()->connectScenes(scenes, *window.mainWindow(), *window.mainWindow());
    // Makes the tabs that sourceTabs() is dereferenced for on the next line, so the two can't be
    // swapped.
    window.makeSourceTabs(state, program, scenes.scenes(), *parts.sources.media());
    SourceTabsWiring& sourceTabs = *window.sourceTabs();
    // The web source as the tabs made it (the tab on air), held back while translation dubs it.
    parts.translation.delayWebPicture(*program.pictures());
    if (parts.audio.sources()) sourceTabs.installTabMuteOverlays(*parts.audio.sources());
    sourceTabs.installSlideCommands(scenes.commands());
    sourceTabs.installPresenter(scenes.commands());
}

void SceneControlAssembly::wireHotKeys(GraphicsAssembly& graphics, const LifetimeGuard& lifetime, Connections& links) {
    // The token is tested before `this` or `graphics` is touched, as both are bare references that
    // keep nothing alive.
    links += GlobalHotKeys::shared().onAction.connect([this, &graphics, alive = lifetime.token()](const GlobalHotKeyAction& action) {
        if (!alive) return;
        // Hiding the graphics goes through the desk, so an open editor shows it too.
        if (graphicseditor::GraphicsDesk* desk = graphics.desk(); action.kind == GlobalHotKeyAction::Kind::graphics && desk)
            return desk->toggleHideAll();
        if (wiring_) runHotKey(action, wiring_->commands());
    });
    // Applied after the connection above, so that a key registered here already has its handler.
    GlobalHotKeys::shared().apply();
    SoundHotKeys::shared().apply();
}

// Hot keys may still arrive after this: they find wiring_ null and run no command, while the
// graphics key still reaches the desk if there is one.
void SceneControlAssembly::release() { wiring_.reset(); }

} // namespace korvessa
