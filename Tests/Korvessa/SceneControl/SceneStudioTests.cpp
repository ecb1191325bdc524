// The studio on a private X server: a new scene with the display in its box, switching from the
// Scenes menu and with Shift+digit on the window, the program's frame job following the active
// scene, and the scenes back after a restart.

#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/LayoutCatalogPanel/LayoutCatalogPanel.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/SceneEditor/EditorGraphics.hpp"
#include "Korvessa/SceneEditor/StudioMiniBar.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/SceneEditor/BoxEditor.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/ScenesMenu.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Support/TestEnvironment.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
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
        StudioWindow* window = studio().window().studioWindow();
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
        const std::string key = studio().program().wiring()->compositeJob().sceneKey;
        return key.substr(0, key.find('|'));
    }
};

TEST_F(SceneStudio, ANewSceneWithTheDisplaySwitchesFromTheMenuAndTheKeysAndSurvivesARestart) {
    ASSERT_TRUE(studio().sceneControl().wiring());
    ASSERT_TRUE(scenesMenu());
    SceneControl& scenes = studio().sceneControl().wiring()->scenes();
    ProgramWiring& program = *studio().program().wiring();
    const std::string first = studio().program().state().activeSetID;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(studio().sources().screens()->order().empty());
    const StageFill display = StageFill::screen(studio().sources().screens()->order().front());

    scenes.createScene("Display");
    const std::string made = studio().program().state().activeSetID;
    ASSERT_NE(made, first);
    // The title strip names the new scene at once.
    const std::string titled = windowPart<MainTitleStrip>("titleStrip")->titleLabel()->toolTip().toStdString();
    EXPECT_NE(titled.find("Display"), std::string::npos) << titled;
    const auto missing = program.providers().missingConcerns();
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "stage"), 0) << "the board is the program's stage";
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
    EXPECT_EQ(studio().program().state().activeSetID, first);
    EXPECT_EQ(jobScene(), first);
    EXPECT_TRUE(sceneItem(0)->isChecked()) << "the menu was rebuilt";

    // Shift and the digit key on the window.
    StudioWindow* window = studio().window().studioWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_2, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(studio().program().state().activeSetID, made);
    EXPECT_EQ(jobScene(), made);

    // A relaunch brings the scenes, the active one and its boxes back.
    const auto sets = studio().program().state().containerSets;
    TearDown();
    SetUp();
    EXPECT_EQ(studio().program().state().containerSets, sets);
    EXPECT_EQ(studio().program().state().activeSetID, made);
    EXPECT_EQ(studio().program().wiring()->containers().front().fills, std::vector<StageFill> {display});
    EXPECT_EQ(jobScene(), made);
    ASSERT_TRUE(sceneItem(1));
    EXPECT_TRUE(sceneItem(1)->isChecked());
}

// The status line says only what still holds: what it said of a source on air goes when
// another scene comes on air, and a new size names the scene on air, not the layout picked last.
TEST_F(SceneStudio, TheStatusLineSaysOnlyWhatStillHolds) {
    ASSERT_TRUE(studio().sceneControl().wiring());
    SceneControl& scenes = studio().sceneControl().wiring()->scenes();
    auto* bar = windowPart<MainStatusBar>("statusBar");
    ASSERT_TRUE(bar);
    const auto said = [&] { return bar->message()->text().toStdString(); };
    const std::string first = studio().program().state().activeSetID;
    ASSERT_FALSE(studio().program().wiring()->containers().empty());
    scenes.bringToAir(StageFill::web(), 0);
    settle();
    ASSERT_NE(said().find("Web"), std::string::npos) << said();

    scenes.createScene("Quiet", std::vector<ShowContainer> {});
    settle();
    EXPECT_EQ(said().find("Web"), std::string::npos) << "the line outlived the scene: " << said();

    studio().program().wiring()->chooseSize("1280x720");
    settle();
    EXPECT_EQ(said(), "Quiet (16:9). 1280×720 @ 25 fps.");
    scenes.useContainerSet(first);
}

TEST_F(SceneStudio, TheLargeEditorAddsAPlacedBoxStylesItUndoesAndSavesWhileTheProgramFollows) {
    ASSERT_TRUE(studio().window().boards() && studio().window().boards()->board());
    ContainerBoard& board = *studio().window().boards()->board();
    ASSERT_FALSE(studio().sources().screens()->order().empty());
    const StageFill display = StageFill::screen(studio().sources().screens()->order().front());
    const std::string scene = studio().program().state().activeSetID;
    board.largeEdit();
    EditorCanvas* editor = board.editorCanvas();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(board.editorWindow() && board.editorWindow()->isVisible());
    BoxInspector& inspector = *editor->inspector();
    const std::size_t before = board.editorColumn()->boxes.size();
    // A click on a box of the editor's board chooses it (the board rebinds the column meanwhile).
    ASSERT_FALSE(board.editorColumn()->cards().empty());
    QWidget* card = board.editorColumn()->cards().front();
    QTest::mousePress(card, Qt::LeftButton, {}, card->rect().center());
    QTest::mouseRelease(card, Qt::LeftButton, {}, card->rect().center());
    settle();

    // A new box from the tool bar, put in the top right corner from the inspector's place menu.
    editor->addBoxButton()->click();
    ASSERT_EQ(board.editorColumn()->boxes.size(), before + 1);
    const std::string added = board.editorColumn()->selectedID;
    auto jobPiece = [&]() -> std::optional<LayoutPiece> {
        for (const LayoutPiece& piece : studio().program().wiring()->compositeJob().pieces)
            if (piece.fill == display && piece.boxID == added) return piece;
        return std::nullopt;
    };
    Q_EMIT inspector.placeMenu->activated(1 + int(ContainerPlace::topRight));
    // The display goes in through its check box.
    QCheckBox* check = nullptr;
    for (const auto& [fill, box] : inspector.sourceChecks)
        if (fill == display) check = box;
    ASSERT_TRUE(check) << "the board lists the display";
    check->click();
    settle();
    std::optional<LayoutPiece> piece = jobPiece();
    ASSERT_TRUE(piece) << "the program shows the edited scene before it is saved";
    EXPECT_EQ(piece->boxID, added);
    EXPECT_NEAR(piece->box.x + piece->box.width, 1, 1e-6);
    EXPECT_NEAR(piece->box.y + piece->box.height, 1, 1e-6);

    // A frame from the inspector reaches the program; undo takes it back there too.
    inspector.frameWidth.slider->setValue(8);
    settle();
    ASSERT_TRUE(jobPiece());
    EXPECT_DOUBLE_EQ(jobPiece()->frame.width, 8);
    editor->undo();
    settle();
    ASSERT_TRUE(jobPiece());
    EXPECT_DOUBLE_EQ(jobPiece()->frame.width, 0);
    EXPECT_EQ(inspector.frameWidth.value->text(), "0px");

    // Save stores the scene: the scene list holds the placed box with the display.
    EXPECT_TRUE(editor->hasUnsavedChanges());
    editor->history().saveNow();
    settle();
    EXPECT_FALSE(editor->hasUnsavedChanges());
    const auto& sets = studio().program().state().containerSets;
    const auto set = std::find_if(sets.begin(), sets.end(), [&](const ContainerSet& s) { return s.id == scene; });
    ASSERT_NE(set, sets.end());
    const auto stored = std::find_if(set->containers.begin(), set->containers.end(),
                                     [&](const ShowContainer& b) { return b.id == added; });
    ASSERT_NE(stored, set->containers.end());
    EXPECT_EQ(stored->fills, std::vector<StageFill> {display});
    EXPECT_DOUBLE_EQ(stored->frame.width, 0);
    EXPECT_EQ(jobScene(), scene);
}

TEST_F(SceneStudio, ALayoutFromTheCatalogBecomesTheSceneOrANewOneAndTheProgramFollows) {
    ASSERT_TRUE(studio().window().boards() && studio().window().boards()->board());
    SceneControlWiring& wiring = *studio().sceneControl().wiring();
    ASSERT_FALSE(studio().sources().screens()->order().empty());
    const StageFill display = StageFill::screen(studio().sources().screens()->order().front());
    // A layout with a screen box: the display fills it.
    std::optional<CatalogLayout> layout;
    for (const CatalogLayout& l : LayoutCatalog::layouts())
        if (std::any_of(l.roles.begin(), l.roles.end(), [](const std::string& r) { return catalogRoleKind(r) == CatalogRoleKind::screen; }))
            layout = l;
    ASSERT_TRUE(layout);
    // The picked page elements are offered to the catalog in slot order.
    WebElementRecord first, second;
    first.id = "elem2";
    second.id = "elem1";
    SourceSlotStore::saveElements({first, second});
    EXPECT_EQ(wiring.catalogSources().elements, (std::vector<std::string> {"elem2", "elem1"}));
    SourceSlotStore::saveElements({});
    const std::vector<ShowContainer> want = LayoutCatalog::containers(*layout, 16.0 / 9.0, wiring.catalogSources());
    ASSERT_FALSE(want.empty());

    // The board's catalog action opens the panel; "Use in this scene" replaces the boxes.
    studio().window().boards()->board()->openCatalog();
    LayoutCatalogPanel* panel = wiring.catalogPanel();
    ASSERT_TRUE(panel && panel->window()->isVisible());
    const std::string scene = studio().program().state().activeSetID;
    panel->select(layout->id);
    panel->applyButton()->click();
    settle();
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_EQ(studio().program().state().activeSetID, scene);
    const auto& boxes = studio().program().wiring()->containers();
    ASSERT_EQ(boxes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(boxes[i].rect(), want[i].rect());
        EXPECT_EQ(boxes[i].fills, want[i].fills);
    }
    const auto pieces = studio().program().wiring()->compositeJob().pieces;
    EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const LayoutPiece& p) { return p.fill == display; }));
    EXPECT_EQ(LayoutFavorites::recent().front(), layout->id);

    // "New scene" makes a scene named after the layout and switches to it.
    wiring.showLayoutCatalog();
    panel->select(layout->id);
    panel->newButton()->click();
    settle();
    EXPECT_NE(studio().program().state().activeSetID, scene);
    EXPECT_EQ(jobScene(), studio().program().state().activeSetID);
    ASSERT_TRUE(sceneItem(int(studio().program().state().containerSets.size()) - 1));
    EXPECT_EQ(sceneItem(int(studio().program().state().containerSets.size()) - 1)->text().toStdString(), layout->names.front());
}

TEST_F(SceneStudio, TheEditorsGraphicsToolsReachTheSceneAndARecordingLocksTheLayoutLibrary) {
    ASSERT_TRUE(studio().window().boards() && studio().window().boards()->board());
    ContainerBoard& board = *studio().window().boards()->board();
    const std::string scene = studio().program().state().activeSetID;
    board.largeEdit();
    EditorCanvas* editor = board.editorCanvas();
    ASSERT_TRUE(editor);
    EditorGraphics& tools = editor->graphics();
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    const std::size_t layers = store.graphics(scene).overlays.size();

    // A text layer from the tool bar: selected, with the mini bar over it.
    tools.addTextButton()->click();
    settle();
    ASSERT_EQ(store.graphics(scene).overlays.size(), layers + 1);
    StudioMiniBar& bar = *tools.miniBar();
    ASSERT_TRUE(bar.isVisible());
    const std::string id = bar.loadedID();
    auto fontSize = [&] {
        for (const ShowGraphic& g : store.graphics(scene).overlays)
            if (g.id == id) return g.fontSize;
        return 0.0;
    };
    const double size = fontSize();
    bar.bigger()->click();
    EXPECT_GT(fontSize(), size);

    // The backgrounds menu: a gradient behind the scene.
    for (QAction* a : tools.backgroundMenu()->menu()->actions())
        if (a->text().toStdString() == L10n::t("graphics.gradient")) a->trigger();
    settle();
    EXPECT_EQ(store.graphics(scene).background.kind, ShowBackgroundKind::gradient);
    EXPECT_FALSE(bar.isVisible()) << "the background has the focus";
    editor->undo();
    editor->undo();
    editor->undo();
    EXPECT_EQ(store.graphics(scene).overlays.size(), layers) << "undo takes the background, the size and the layer back";

    // Closing the editor keeps a new layer over a relaunch, as Save does.
    tools.addTextButton()->click();
    settle();
    board.editorWindow()->close();
    settle();
    store.reload();
    EXPECT_EQ(store.graphics(scene).overlays.size(), layers + 1) << "the stored document holds the layer";

    // While a recording runs the output menus and the layout library's shapes and edits stay as they are.
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.record.folder", makeTempDir("scene-recordings").string());
    defaults.set("korvessa.record.countdown", false);
    studio().window().boards()->layouts().showLibrary();
    LayoutLibrary* library = studio().window().boards()->layouts().library();
    ASSERT_TRUE(library && library->isVisible());
    QComboBox* sizeMenu =
        studio().settings().window() ? studio().settings().window()->findChild<QComboBox*>("korvessa.output.size") : nullptr;
    studio().outputs().control()->beginRecording();
    ASSERT_EQ(studio().outputs().recordPhase(), RecordPhase::recording);
    EXPECT_TRUE(library->recording);
    EXPECT_FALSE(library->shapes()->isEnabled());
    ASSERT_TRUE(library->tool("new"));
    EXPECT_FALSE(library->tool("new")->isEnabled());
    if (sizeMenu) {
        EXPECT_FALSE(sizeMenu->isEnabled());
    }
    studio().outputs().control()->stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, std::chrono::seconds(30)));
    EXPECT_FALSE(library->recording);
    EXPECT_TRUE(library->shapes()->isEnabled());
    if (sizeMenu) {
        EXPECT_TRUE(sizeMenu->isEnabled());
    }
    studio().window().boards()->layouts().closeLibrary();
}

} // namespace
} // namespace korvessa::test
