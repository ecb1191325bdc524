#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"

namespace korvessa {

namespace {

void call(const std::function<void()>& action) {
    if (action) action();
}

} // namespace

void runHotKey(const GlobalHotKeyAction& action, const HotKeyTargets& targets) {
    using Kind = GlobalHotKeyAction::Kind;
    const RecordPhase phase = targets.recordPhase ? targets.recordPhase() : RecordPhase::idle;
    switch (action.kind) {
    case Kind::scene: {
        const std::vector<std::string> ids = targets.sceneIDs ? targets.sceneIDs() : std::vector<std::string>();
        if (action.scene < 0 || static_cast<std::size_t>(action.scene) >= ids.size() || !targets.useScene) return;
        targets.useScene(ids[static_cast<std::size_t>(action.scene)]);
        return;
    }
    case Kind::graphics: return call(targets.toggleGraphics);
    case Kind::record:
        if (phase == RecordPhase::idle)
            call(targets.beginRecording);
        else
            call(targets.stopRecording);
        return;
    case Kind::pause:
        if (phase == RecordPhase::paused)
            call(targets.beginResume);
        else if (phase == RecordPhase::recording)
            call(targets.beginPause);
        return;
    case Kind::replay: return call(targets.saveReplay);
    case Kind::away: return call(targets.toggleAway);
    case Kind::mark: return call(targets.addRecordMark);
    case Kind::prompter: return call(targets.toggleTeleprompter);
    case Kind::prompterPlay:
        if (targets.teleprompterVisible && targets.teleprompterVisible() && targets.teleprompterPlayPause)
            targets.teleprompterPlayPause();
        return;
    case Kind::captions:
        if (targets.toggleCaptions)
            targets.toggleCaptions();
        else if (targets.notAvailable)
            targets.notAvailable("feature.captions");
        return;
    }
}

} // namespace korvessa
