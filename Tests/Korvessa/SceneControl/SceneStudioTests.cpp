// The studio on a private X server: a new scene with the display in its box, switching from the
// Scenes menu and with Shift+digit on the window, the program's frame job following the active
// scene, and the scenes back after a restart.

#include "Korvessa/MainWindow/StudioWindow.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/ScenesMenu.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "Korvessa/Wiring/ScreenSlotWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

class SceneStudio : public StudioFixture {
protected:
    void beforeLaunch() override { FrameBus::store(640, 360, 25); }
    QMenu* scenesMenu() const {
        StudioWindow* window = delegate->window();
        return window ? ScenesMenu::find(window->menuBar()) : nullptr;
    }
    QAction* sceneItem(int position) const {
        int i = 0;
        for (QAction* a : scenesMenu()->actions()) {
            if (a->isSeparator()) break;
            if (i++ == position) return a;
        }
        return nullptr;
    }
    std::string jobScene() const {
        const std::string key = delegate->program->compositeJob().sceneKey;
        return key.substr(0, key.find('|'));
    }
};

TEST_F(SceneStudio, ANewSceneWithTheDisplaySwitchesFromTheMenuAndTheKeysAndSurvivesARestart) {
    ASSERT_TRUE(delegate->sceneControl);
    ASSERT_TRUE(scenesMenu());
    SceneControl& scenes = delegate->sceneControl->scenes();
    ProgramWiring& program = *delegate->program;
    const std::string first = delegate->state.activeSetID;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(delegate->screenSlots->order().empty());
    const StageFill display = StageFill::screen(delegate->screenSlots->order().front());

    scenes.createScene("Display");
    const std::string made = delegate->state.activeSetID;
    ASSERT_NE(made, first);
    program.containers().front().fills = {display};
    scenes.commitContainers(true);
    EXPECT_EQ(jobScene(), made);
    const auto pieces = program.compositeJob().pieces;
    EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const auto& p) { return p.fill == display; }));

    // The menu lists both, the new one checked, and its items switch scenes.
    ASSERT_TRUE(sceneItem(1));
    EXPECT_EQ(sceneItem(1)->text().toStdString(), "Display");
    EXPECT_TRUE(sceneItem(1)->isChecked());
    sceneItem(0)->trigger();
    EXPECT_EQ(delegate->state.activeSetID, first);
    EXPECT_EQ(jobScene(), first);
    EXPECT_TRUE(sceneItem(0)->isChecked()) << "the menu was rebuilt";

    // Shift and the digit key on the window.
    StudioWindow* window = delegate->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_2, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(delegate->state.activeSetID, made);
    EXPECT_EQ(jobScene(), made);

    // A relaunch brings the scenes, the active one and its boxes back.
    const auto sets = delegate->state.containerSets;
    TearDown();
    SetUp();
    EXPECT_EQ(delegate->state.containerSets, sets);
    EXPECT_EQ(delegate->state.activeSetID, made);
    EXPECT_EQ(delegate->program->containers().front().fills, std::vector<StageFill> {display});
    EXPECT_EQ(jobScene(), made);
    ASSERT_TRUE(sceneItem(1));
    EXPECT_TRUE(sceneItem(1)->isChecked());
}

} // namespace
} // namespace korvessa::test
