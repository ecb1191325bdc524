// The composition root's global hot keys: the service reports each press here, and each action
// runs the studio's command for it, as the phone remote and the Stream Deck do. The sound hot
// keys are grabbed after them on the same connection.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"

namespace korvessa {

void AppDelegate::wireHotKeys() {
    const LifetimeGuard::Token alive = lifetime_.token();
    links_ += GlobalHotKeys::shared().onAction.connect([this, alive](const GlobalHotKeyAction& action) {
        if (alive) runHotKey(action);
    });
    GlobalHotKeys::shared().apply();
    SoundHotKeys::shared().apply();
}

void AppDelegate::runHotKey(const GlobalHotKeyAction& action) {
    // Hiding the graphics goes through the desk, so an open editor shows it too.
    if (graphicseditor::GraphicsDesk* desk = graphics_->desk(); action.kind == GlobalHotKeyAction::Kind::graphics && desk)
        return desk->toggleHideAll();
    if (SceneControlWiring* scenes = sceneControl_.wiring()) korvessa::runHotKey(action, scenes->commands());
}

} // namespace korvessa
