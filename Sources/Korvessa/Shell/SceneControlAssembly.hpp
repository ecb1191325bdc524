#pragma once
// Scene control as the composition root assembles it: the scene list, the Scenes menu and the
// commands the remotes, the hot keys and the pads run, over the program and the on-air
// graphics, and the global hot keys that run those commands. Installed once the program is
// wired, at the launch's camera step, with the graphics desk, the board and the source tabs
// that take it. Main thread only.

#include <memory>

namespace korvessa {

class AudioAssembly;
class Connections;
class GraphicsAssembly;
class LifetimeGuard;
class OutputsAssembly;
class ProgramAssembly;
class SceneControlWiring;
class SourcesAssembly;
class StatusLine;
class TranslationAssembly;
class WindowAssembly;

class SceneControlAssembly {
public:
    SceneControlAssembly();
    ~SceneControlAssembly();
    SceneControlAssembly(const SceneControlAssembly&) = delete;
    SceneControlAssembly& operator=(const SceneControlAssembly&) = delete;

    // What the scene control reads and installs itself into, each while the root that holds
    // them stands.
    struct Parts {
        ProgramAssembly& program;
        OutputsAssembly& outputs;
        AudioAssembly& audio;
        WindowAssembly& window;  // also the menu
        GraphicsAssembly& graphics;
        SourcesAssembly& sources;
        TranslationAssembly& translation;
        StatusLine& status;
    };
    // The scene control over the program, the outputs and the desk, its hooks installed; then
    // the graphics desk, the board and the source tabs over it, and the web picture as the tabs
    // made it, held back while translation dubs it. The connections go into `links`, which the
    // root ends before its parts go.
    void install(Parts parts, Connections& links);

    // Global hot keys: each press runs its command (hiding the graphics through the graphics
    // desk), registered now and again by the settings; the sound hot keys follow on the same
    // connection. Presses before the scene control is made do nothing. The connection goes into
    // `links`, which the root ends before its parts go.
    void wireHotKeys(GraphicsAssembly& graphics, const LifetimeGuard& lifetime, Connections& links);

    // For the root's wiring and for tests; null until made and once released.
    SceneControlWiring* wiring() const { return wiring_.get(); }

    // The root's teardown, in its one order: after the Stream Deck's server, before the graphics.
    void release();

private:
    std::unique_ptr<SceneControlWiring> wiring_;
};

} // namespace korvessa
