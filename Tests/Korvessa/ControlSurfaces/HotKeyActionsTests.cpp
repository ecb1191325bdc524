// What each global hot key does: the studio's commands over a real scene list and graphics store,
// with fakes of the outputs and captions.

#include "Korvessa/ControlSurfaces/HotKeyActions.hpp"
#include "Korvessa/SceneControl/SceneControlFixture.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

using Kind = GlobalHotKeyAction::Kind;

class HotKeyActions : public SceneControlTest {
protected:
    // `scenes` scenes "scene0"... with the first on air; captions in the build or not.
    void studio(int scenes, bool captions) {
        std::vector<ContainerSet> sets;
        for (int i = 0; i < scenes; ++i) sets.push_back({"scene" + std::to_string(i), "", {sceneBox("b" + std::to_string(i), {})}});
        stored(sets, scenes > 0 ? "scene0" : "");
        calls.clear();
        statuses.clear();
        outputs = std::make_shared<FakeOutputs>(calls);
        program->providers().outputs = outputs;
        if (captions) program->providers().captions = std::make_shared<FakeCaptions>(calls);
    }
    // What a key did: the calls, a scene taken, the graphics switched, the status lines.
    std::vector<std::string> press(const GlobalHotKeyAction& action) {
        const std::string active = state->activeSetID;
        const bool hidden = store->overlaysHidden();
        runHotKey(action, *commands);
        std::vector<std::string> done = calls;
        if (state->activeSetID != active) done.push_back("use " + state->activeSetID);
        if (store->overlaysHidden() != hidden) done.push_back("graphics");
        for (const std::string& line : statuses) done.push_back("status " + line);
        return done;
    }

    std::vector<std::string> calls;
    std::shared_ptr<FakeOutputs> outputs;
};

TEST_F(HotKeyActions, EachKeyDoesWhatItsRowSaysAndNothingWhereItDoesNotFit) {
    const GlobalHotKeyAction scene2 = GlobalHotKeyAction::sceneAt(1), scene5 = GlobalHotKeyAction::sceneAt(4),
                             scene7 = GlobalHotKeyAction::sceneAt(6);
    const auto plain = GlobalHotKeyAction::plain;
    const std::string noCaptions = "status " + L10n::t("status.notAvailable", L10n::t("feature.captions"));
    struct Row {
        GlobalHotKeyAction action;
        RecordPhase phase;
        bool prompterVisible;
        bool captions;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {scene2, RecordPhase::idle, false, true, {"use scene1"}},
        {scene5, RecordPhase::idle, false, true, {"use scene4"}},
        {scene7, RecordPhase::idle, false, true, {}},  // five scenes: Ctrl+Alt+7 does nothing
        {plain(Kind::graphics), RecordPhase::idle, false, true, {"graphics"}},
        {plain(Kind::record), RecordPhase::idle, false, true, {"beginRecording"}},
        {plain(Kind::record), RecordPhase::recording, false, true, {"stopRecording"}},
        {plain(Kind::record), RecordPhase::paused, false, true, {"stopRecording"}},
        {plain(Kind::pause), RecordPhase::idle, false, true, {}},
        {plain(Kind::pause), RecordPhase::recording, false, true, {"beginPause"}},
        {plain(Kind::pause), RecordPhase::paused, false, true, {"beginResume"}},
        {plain(Kind::replay), RecordPhase::idle, false, true, {"replay"}},
        {plain(Kind::away), RecordPhase::idle, false, true, {"away"}},
        {plain(Kind::mark), RecordPhase::recording, false, true, {"mark"}},
        {plain(Kind::prompter), RecordPhase::idle, false, true, {"prompter"}},
        {plain(Kind::prompterPlay), RecordPhase::idle, false, true, {}},  // the panel is hidden
        {plain(Kind::prompterPlay), RecordPhase::idle, true, true, {"scroll"}},
        {plain(Kind::captions), RecordPhase::idle, false, true, {"captions"}},
        {plain(Kind::captions), RecordPhase::idle, false, false, {noCaptions}},
    };
    for (const Row& row : rows) {
        studio(5, row.captions);
        outputs->phase = row.phase;
        outputs->prompterVisible = row.prompterVisible;
        EXPECT_EQ(press(row.action), row.expected) << "kind " << static_cast<int>(row.action.kind) << " scene " << row.action.scene
                                                   << " phase " << static_cast<int>(row.phase);
    }
    // With no scenes at all the digits do nothing.
    studio(0, true);
    EXPECT_TRUE(press(GlobalHotKeyAction::sceneAt(0)).empty());
}

// The keys run the remote's commands: without the outputs in the build each output key says so
// in the status line, as the remote's reply does.
TEST_F(HotKeyActions, KeysOnAPartNotInTheBuildSayItIsNotAvailable) {
    const std::string noOutputs = "status " + L10n::t("status.notAvailable", L10n::t("feature.outputs"));
    for (const Kind kind : {Kind::record, Kind::pause, Kind::replay, Kind::away, Kind::mark, Kind::prompter, Kind::prompterPlay}) {
        studio(2, true);
        program->providers().outputs = ProgramProviders::missing<ProgramOutputs>();
        EXPECT_EQ(press(GlobalHotKeyAction::plain(kind)), std::vector<std::string> {noOutputs}) << static_cast<int>(kind);
    }
}

} // namespace
} // namespace korvessa::test
