// The vertical program's arrangement, editing, storage and preview, and what the on-air sync
// tells the source tabs.

#include "ProgramTestSupport.hpp"

#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "ViewFakes.hpp"


#include <set>

namespace korvessa::test {
namespace {

class ProgramVertical : public ProgramTest {
protected:
    void SetUp() override {
        state.setContainerSets({{"set1", "Scene 1",
                       {box("A", {StageFill::camera("cam1"), StageFill::screen("scr1")}, 0, 0, 0.6, 1),
                        box("B", {StageFill::web()}, 0.6, 0, 0.4, 1)}},
                      {"set2", "Scene 2", {box("C", {StageFill::media()}, 0, 0, 1, 1)}}});
        makeProgram();
        ProgramTest::graphics->hasFn = [this](const std::string& id) { return graphics.count(id) > 0; };
        ProgramTest::graphics->copyFn = [this](const std::string& from, const std::string& to) {
            copies.emplace_back(from, to);
            graphics.insert(to);
        };
        ProgramTest::graphics->discardFn = [this](const std::string& id) { graphics.erase(id); };
        program->wire();
    }

    std::set<std::string> graphics {"set1"};
    std::vector<std::pair<std::string, std::string>> copies;
};

TEST_F(ProgramVertical, ASceneFollowsItsLandscapeBoxesUntilItsSiblingIsEdited) {
    EXPECT_EQ(program->activeVerticalBoxes(), VerticalLayout::derive(state.sets[0].containers));
    // A landscape change shows in the vertical arrangement at once.
    auto boxes = program->editBoxes();
    boxes[1].fills = {StageFill::slide()};
    program->setEditBoxes(boxes);
    EXPECT_EQ(program->activeVerticalBoxes(), VerticalLayout::derive(boxes));

    // Portrait output: vertical editing is refused without a word.
    state.setOutput(1080, 1920, state.fps);
    statuses.clear();
    program->setEditingVertical(true);
    EXPECT_FALSE(program->editingVertical());
    EXPECT_TRUE(statuses.empty());

    state.setOutput(1920, 1080, state.fps);
    program->setEditingVertical(true);
    ASSERT_TRUE(program->editingVertical());
    EXPECT_EQ(statuses.back(), L10n::t("dual.editing.vertical"));
    program->setEditingVertical(false);
    program->setEditingVertical(true);
    // The scene's graphics were copied to the sibling once.
    EXPECT_EQ(copies, (std::vector<std::pair<std::string, std::string>> {{"set1", "set1.v"}}));
    // Entering the editor stored the active scene.
    EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey)[0].containers, boxes);

    // Editing the sibling keeps one source per box and is stored with the commit.
    auto vertical = program->editBoxes();
    ASSERT_FALSE(vertical.empty());
    vertical[0].fills.push_back(StageFill::guest("guest1"));
    program->setEditBoxes(vertical);
    for (const ShowContainer& b : program->activeVerticalBoxes()) EXPECT_LE(b.fills.size(), 1u);
    EXPECT_EQ(program->activeVerticalBoxes()[0].fills, (std::vector<StageFill> {StageFill::guest("guest1")}));
    program->commitVertical(true);
    EXPECT_EQ(ContainerSets::loadVertical().count("set1"), 1u);

    program->resetVertical();
    EXPECT_EQ(ContainerSets::loadVertical().count("set1"), 0u);
    EXPECT_EQ(program->activeVerticalBoxes(), VerticalLayout::derive(boxes));
    EXPECT_EQ(copies.size(), 2u);  // discarded, then copied from the horizontal scene again
    EXPECT_EQ(statuses.back(), L10n::t("dual.reset.done"));
}

TEST_F(ProgramVertical, TheVerticalSizeFollowsTheLandscapeHeightAndPortraitHidesIt) {
    auto view = std::make_shared<RecordingPreviewView>();
    program->attachView(view);
    struct Row {
        int width, height;
        DualProgram::Size size;
    };
    for (const Row& row : {Row {1280, 720, {720, 1280}}, Row {3840, 2160, {1080, 1920}}, Row {1920, 1080, {1080, 1920}}}) {
        program->applyOutput(row.width, row.height, 30, false);
        EXPECT_EQ(program->dual()->size(), row.size) << row.width << "x" << row.height;
        EXPECT_TRUE(program->dual()->monitoring());
        ASSERT_FALSE(view->vertical.empty());
        EXPECT_EQ(view->vertical.back(), std::make_pair(true, true)) << "docked and offered";
    }
    program->toggleVerticalWindow();
    ASSERT_TRUE(program->verticalWindow());
    program->applyOutput(1080, 1920, 30, false);
    EXPECT_FALSE(program->verticalWindow());
    EXPECT_EQ(view->vertical.back(), std::make_pair(false, false));
    EXPECT_TRUE(program->verticalPreview()->isHidden());
    EXPECT_FALSE(program->dual()->monitoring());
}

TEST_F(ProgramVertical, TheVerticalProgramReportsItsStreamAndFile) {
    program->dual()->onStreamEnded("The server went away.");
    EXPECT_EQ(statuses.back(), L10n::t("dual.stream.ended", std::string("The server went away.")));
    const std::size_t before = statuses.size();
    program->dual()->onStreamReady(std::nullopt);
    EXPECT_EQ(statuses.size(), before);
    std::optional<std::filesystem::path> reloaded;
    outputs->reloadFn = [&](const std::optional<std::filesystem::path>& file) { reloaded = file; };
    ShowRecordResult result;
    result.url = "/tmp/Korvessa 2026-01-01 10-00-00 vertical.mov";
    program->dual()->onRecordingEnded(result);
    EXPECT_EQ(reloaded, result.url);
    EXPECT_EQ(statuses.back(), L10n::t("dual.record.ended", std::string()));
}

TEST_F(ProgramVertical, OnAirSyncPausesOnceAndStylesTheAirButtons) {
    program->syncAirFromLayout();
    program->syncAirFromLayout();
    EXPECT_EQ(sourceTabs->pauses, 0);  // the same scene
    state.setActiveSetID("set2");
    program->syncAirFromLayout();
    program->syncAirFromLayout();
    EXPECT_EQ(sourceTabs->pauses, 1);
    EXPECT_EQ(program->wanted(), (std::vector<StageFill> {StageFill::media()}));
    // The media session is marked on air and its sound follows.
    ASSERT_FALSE(sourceTabs->marks.empty());
    EXPECT_EQ(sourceTabs->marks.back(), std::make_pair(false, true));
    EXPECT_GT(sourceTabs->audibilityRefreshes, 0);
    EXPECT_FALSE(program->webOnAir());

    state.setActiveSetID("set1");
    auto view = std::make_shared<RecordingPreviewView>();
    program->attachView(view);
    sourceTabs->waitingFn = [](const StageFill& fill) { return fill.kind() == StageFill::Kind::media; };
    program->syncAirFromLayout();
    EXPECT_TRUE(program->webOnAir());
    EXPECT_EQ(state.airWebTab, state.activeWebTab);  // the selected web tab is marked on air
    auto tip = [&](std::size_t tab, const char* key) { return L10n::t(key, state.sourceFills[tab].localizedTitle()); };
    ASSERT_EQ(view->air.size(), state.sourceFills.size());
    EXPECT_EQ(view->air[0], (AirState {true, false, tip(0, "source.air.off")}));   // the camera is on air
    EXPECT_EQ(view->air[1], (AirState {false, false, tip(1, "source.air.need")})); // no box holds the slide
    EXPECT_EQ(view->air[2], (AirState {false, true, tip(2, "source.air.on")}));    // media waits for the air
}

} // namespace
} // namespace korvessa::test
