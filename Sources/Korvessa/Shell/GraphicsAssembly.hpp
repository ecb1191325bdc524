#pragma once
// The studio's on-air graphics as the composition root assembles them: graphics playout on the
// program with its layers drawn ahead on a worker, the people directory's nameplates, the
// featured chat comment's card and its window, and the graphics editor's one desk (which the
// scene editor edits graphics through). Made empty with the root, its layers before the program
// is wired and its desk with the scene control; its callbacks run while the root lives, whose
// lifetime it is handed. Main thread only.

#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <memory>
#include <vector>

namespace korvessa {

class AudioAssembly;
class CommentsDesk;
class ContainerBoard;
class LifetimeGuard;
class ProgramState;
class ProgramWiring;
class SceneControlWiring;
class SceneNameplates;
class StatusLine;
namespace graphicseditor {
class GraphicsDesk;
}

class GraphicsAssembly {
public:
    GraphicsAssembly();
    ~GraphicsAssembly();
    GraphicsAssembly(const GraphicsAssembly&) = delete;
    GraphicsAssembly& operator=(const GraphicsAssembly&) = delete;

    struct Parts {
        ProgramState& state;
        ProgramWiring& program;
        AudioAssembly& audio;
        StatusLine& status;
    };
    // Before the program is wired: playout, nameplates and the chat card on every program frame.
    // What it observes goes into `observers`, which the root ends before its parts go.
    void installLayers(const Parts& parts, const LifetimeGuard& lifetime, std::vector<NotificationObserver>& observers);
    // The editor's desk over the scene control's commands; the scenes `board`, when there is
    // one, edits graphics through it.
    void makeDesk(SceneControlWiring& scenes, ContainerBoard* board);
    // At quit, after the program stopped: the chat reading, the layers and the players.
    void shutdown();

    // A new language: the editor's desk, once made.
    void languageChanged();

    // The parts, for the root and for tests; null until made.
    graphicseditor::GraphicsDesk* desk() const { return desk_.get(); }
    CommentsDesk* comments() const { return comments_.get(); }
    SceneNameplates* nameplates() const { return nameplates_.get(); }

    // The root's teardown, in its one order: the desk, the chat window, the nameplates.
    void release();

private:
    std::unique_ptr<SceneNameplates> nameplates_;
    std::unique_ptr<CommentsDesk> comments_;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk_;
    // The store's changes and the chat window's featured-comment changes wake the program.
    Connection changeWake_, featuredWake_;
    Connections playoutLinks_;  // the store's package ends and document reports
};

} // namespace korvessa
