#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"

#include "Korvessa/SceneControl/StudioCommands.hpp"

namespace korvessa {

void runHotKey(const GlobalHotKeyAction& action, StudioCommands& commands) {
    using Kind = GlobalHotKeyAction::Kind;
    // A key has no one to answer: what it could not do the commands said in the status line.
    switch (action.kind) {
    case Kind::scene: commands.takeSceneAt(action.scene); return;
    case Kind::graphics: commands.toggleOverlays(std::nullopt); return;
    case Kind::record: commands.toggleRecord(); return;
    case Kind::pause: commands.togglePause(); return;
    case Kind::replay: commands.saveReplay(); return;
    case Kind::away: commands.toggleAway(); return;
    case Kind::mark: commands.addRecordMark(); return;
    case Kind::prompter: commands.toggleTeleprompter(); return;
    case Kind::prompterPlay: commands.teleprompterPlayPause(); return;
    case Kind::captions: commands.toggleCaptions(); return;
    }
}

} // namespace korvessa
