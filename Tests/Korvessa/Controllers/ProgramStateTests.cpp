// The program state's setters: each change is told once, a setter that changes nothing tells
// nothing, and changes made under a hold are told together when it ends.

#include "ProgramTestSupport.hpp"

#include <functional>

namespace korvessa::test {
namespace {

using Change = ProgramState::Change;

struct Notices {
    explicit Notices(ProgramState& state) : link(state.onChange.connect([this](Change change) { seen.push_back(change); })) {}
    std::vector<Change> seen;
    Connection link;
};

TEST(ProgramStateNotices, EachSetterTellsItsChangeOncePerChange) {
    struct Row {
        const char* name;
        std::function<void(ProgramState&)> set;
        Change change;
    };
    const std::vector<Row> rows {
        {"output", [](ProgramState& s) { s.setOutput(1280, 720, 60); }, Change::output},
        {"preview", [](ProgramState& s) { s.setPreviewHidden(true); }, Change::preview},
        {"scenes", [](ProgramState& s) { s.setContainerSets({{"a", "A", {}}}); }, Change::scenes},
        {"active scene", [](ProgramState& s) { s.setActiveSetID("a"); }, Change::activeScene},
        {"pointer", [](ProgramState& s) { s.setPointerOn(false); }, Change::presenter},
        {"lens", [](ProgramState& s) { s.setLensOn(true); }, Change::presenter},
        {"source tab", [](ProgramState& s) { s.setSourceTab(2); }, Change::sourceTabs},
        {"source fills", [](ProgramState& s) { s.setSourceFills({StageFill::web()}); }, Change::sourceTabs},
        {"active web tab", [](ProgramState& s) { s.setActiveWebTab(1); }, Change::webTabs},
        {"air web tab", [](ProgramState& s) { s.setAirWebTab(1); }, Change::webTabs},
    };
    for (const Row& row : rows) {
        ProgramState state;
        Notices notices(state);
        row.set(state);
        row.set(state);  // the same value again is no change
        EXPECT_EQ(notices.seen, std::vector<Change> {row.change}) << row.name;
    }
}

TEST(ProgramStateNotices, TheOutputIsToldWhole) {
    ProgramState state;
    std::vector<std::tuple<int, int, int>> seen;
    const Connection telling = state.onChange.connect([&](Change change) {
        if (change == Change::output) seen.emplace_back(state.outputWidth, state.outputHeight, state.outputFPS);
    });
    state.setOutput(1080, 1920, 25);
    state.setOutput(1080, 1920, 50);
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, int>> {{1080, 1920, 25}, {1080, 1920, 50}}));
}

TEST(ProgramStateNotices, AHoldTellsEachKindOnceWhenTheLastHoldEnds) {
    ProgramState state;
    Notices notices(state);
    std::string activeWhenTold;
    const Connection telling = state.onChange.connect([&](Change change) {
        if (change == Change::scenes) activeWhenTold = state.activeSetID;
    });
    {
        ProgramState::Hold outer(state);
        state.setContainerSets({{"a", "A", {}}, {"b", "B", {}}});
        {
            ProgramState::Hold inner(state);
            state.setActiveSetID("b");
            state.editContainerSets([](std::vector<ContainerSet>& sets) { sets.pop_back(); });
        }
        EXPECT_TRUE(notices.seen.empty()) << "an outer hold still holds";
        state.setActiveSetID("a");
    }
    EXPECT_EQ(notices.seen, (std::vector<Change> {Change::scenes, Change::activeScene}));
    EXPECT_EQ(activeWhenTold, "a") << "observers see the finished state";
}

// The wiring's own changes reach the observers: the output's size and rate, and the preview.
class ProgramStateWiring : public ProgramTest {};

TEST_F(ProgramStateWiring, OutputAndPreviewChangesAreTold) {
    makeProgram();
    std::vector<Change> seen;
    const Connection telling = state.onChange.connect([&](Change change) {
        if (change == Change::output || change == Change::preview) seen.push_back(change);
    });
    program->applyOutput(1920, 1080, 50, false);
    program->applyOutput(1920, 1080, 50, false);  // the same format again
    program->toggleProgramPreview();
    program->toggleProgramPreview();
    EXPECT_EQ(seen, (std::vector<Change> {Change::output, Change::preview, Change::preview}));
    EXPECT_FALSE(state.previewHidden);
}

} // namespace
} // namespace korvessa::test
