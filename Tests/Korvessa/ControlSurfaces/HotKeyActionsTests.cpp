// What each global hot key does, on fakes of the studio's parts.

#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using Kind = GlobalHotKeyAction::Kind;

struct Studio {
    std::vector<std::string> log;
    RecordPhase phase = RecordPhase::idle;
    bool prompterVisible = false;
    HotKeyTargets targets(int scenes, bool captions) {
        HotKeyTargets t;
        t.sceneIDs = [scenes] {
            std::vector<std::string> ids;
            for (int i = 0; i < scenes; ++i) ids.push_back("scene" + std::to_string(i));
            return ids;
        };
        t.useScene = [this](const std::string& id) { log.push_back("use " + id); };
        const auto note = [this](const char* what) { return [this, what] { log.push_back(what); }; };
        t.toggleGraphics = note("graphics");
        t.recordPhase = [this] { return phase; };
        t.beginRecording = note("begin");
        t.stopRecording = note("stop");
        t.beginPause = note("pause");
        t.beginResume = note("resume");
        t.saveReplay = note("replay");
        t.toggleAway = note("away");
        t.addRecordMark = note("mark");
        t.toggleTeleprompter = note("prompter");
        t.teleprompterVisible = [this] { return prompterVisible; };
        t.teleprompterPlayPause = note("scroll");
        if (captions) t.toggleCaptions = note("captions");
        t.notAvailable = [this](const std::string& key) { log.push_back("not available " + key); };
        return t;
    }
};

TEST(HotKeyActions, EachKeyDoesWhatItsRowSaysAndNothingWhereItDoesNotFit) {
    const GlobalHotKeyAction scene1 = GlobalHotKeyAction::sceneAt(0), scene5 = GlobalHotKeyAction::sceneAt(4),
                             scene7 = GlobalHotKeyAction::sceneAt(6);
    const auto plain = GlobalHotKeyAction::plain;
    struct Row {
        GlobalHotKeyAction action;
        RecordPhase phase;
        bool prompterVisible;
        bool captions;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {scene1, RecordPhase::idle, false, true, {"use scene0"}},
        {scene5, RecordPhase::idle, false, true, {"use scene4"}},
        {scene7, RecordPhase::idle, false, true, {}},  // five scenes: Ctrl+Alt+7 does nothing
        {plain(Kind::graphics), RecordPhase::idle, false, true, {"graphics"}},
        {plain(Kind::record), RecordPhase::idle, false, true, {"begin"}},
        {plain(Kind::record), RecordPhase::recording, false, true, {"stop"}},
        {plain(Kind::record), RecordPhase::paused, false, true, {"stop"}},
        {plain(Kind::pause), RecordPhase::idle, false, true, {}},
        {plain(Kind::pause), RecordPhase::recording, false, true, {"pause"}},
        {plain(Kind::pause), RecordPhase::paused, false, true, {"resume"}},
        {plain(Kind::replay), RecordPhase::idle, false, true, {"replay"}},
        {plain(Kind::away), RecordPhase::idle, false, true, {"away"}},
        {plain(Kind::mark), RecordPhase::recording, false, true, {"mark"}},
        {plain(Kind::prompter), RecordPhase::idle, false, true, {"prompter"}},
        {plain(Kind::prompterPlay), RecordPhase::idle, false, true, {}},  // the panel is hidden
        {plain(Kind::prompterPlay), RecordPhase::idle, true, true, {"scroll"}},
        {plain(Kind::captions), RecordPhase::idle, false, true, {"captions"}},
        {plain(Kind::captions), RecordPhase::idle, false, false, {"not available feature.captions"}},
    };
    for (const Row& row : rows) {
        Studio studio;
        studio.phase = row.phase;
        studio.prompterVisible = row.prompterVisible;
        runHotKey(row.action, studio.targets(5, row.captions));
        EXPECT_EQ(studio.log, row.expected) << "kind " << static_cast<int>(row.action.kind) << " scene " << row.action.scene
                                            << " phase " << static_cast<int>(row.phase);
    }
    // With no scenes at all the digits do nothing.
    Studio empty;
    runHotKey(scene1, empty.targets(0, true));
    EXPECT_TRUE(empty.log.empty());
}

} // namespace
} // namespace korvessa
