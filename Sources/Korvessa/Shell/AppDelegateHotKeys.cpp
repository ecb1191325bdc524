// The composition root's global hot keys: the service reports each press here, and each action
// goes to the part of the studio that owns it.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {

void AppDelegate::wireHotKeys() {
    std::weak_ptr<bool> alive = alive_;
    GlobalHotKeys::shared().onAction = [this, alive](const GlobalHotKeyAction& action) {
        if (alive.lock()) runHotKey(action);
    };
    GlobalHotKeys::shared().apply();
}

void AppDelegate::runHotKey(const GlobalHotKeyAction& action) {
    HotKeyTargets t;
    t.sceneIDs = [this] {
        std::vector<std::string> ids;
        for (const ContainerSet& set : state.containerSets) ids.push_back(set.id);
        return ids;
    };
    t.useScene = [this](const std::string& id) {
        if (sceneControl) sceneControl->scenes().useContainerSet(id);
    };
    t.toggleGraphics = [] {
        ShowGraphicsStore& store = ShowGraphicsStore::shared();
        store.setOverlaysHidden(!store.overlaysHidden());
    };
    t.recordPhase = [this] { return outputs ? outputs->recordPhase() : RecordPhase::idle; };
    if (outputs) {
        const auto call = [out = std::weak_ptr<OutputControl>(outputs)](void (OutputControl::*method)()) {
            return [out, method] {
                if (auto o = out.lock()) (o.get()->*method)();
            };
        };
        t.beginRecording = call(&OutputControl::beginRecording);
        t.stopRecording = call(&OutputControl::stopRecording);
        t.beginPause = call(&OutputControl::beginPause);
        t.beginResume = call(&OutputControl::beginResume);
        t.saveReplay = call(&OutputControl::saveReplay);
        t.addRecordMark = call(&OutputControl::addRecordMark);
        t.toggleTeleprompter = call(&OutputControl::toggleTeleprompter);
        t.toggleAway = [this, away = call(&OutputControl::toggleAway)] {
            away();
            if (sceneControl) sceneControl->rebuildLayoutMenu();  // the menu's check mark
        };
    }
    t.teleprompterVisible = [] {
        TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade();
        return panel && panel->isVisible();
    };
    t.teleprompterPlayPause = [] {
        if (TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade()) panel->playPressed();
    };
    t.notAvailable = [this](const std::string& featureKey) {
        if (mainWindow) view().notAvailable(featureKey.c_str());
    };
    korvessa::runHotKey(action, t);
}

} // namespace korvessa
