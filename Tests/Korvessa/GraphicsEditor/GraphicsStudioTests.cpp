// The graphics editor in the running studio: the large editor lays the desk's canvas over its
// stage above the containers' cards, and a title added there is drawn on the canvas where the
// program has it and is picked by a click on it.

#include "Korvessa/Board/BoardHookup.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/Board/SceneStillView.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QTest>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class GraphicsStudio : public test::StudioFixture {};

// Pixels of a picture that are not fully transparent.
int drawn(const QImage& picture, const QRect& area) {
    int count = 0;
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++count;
    return count;
}

TEST_F(GraphicsStudio, TheLargeEditorDrawsAndPicksTheSceneGraphicsOverItsCards) {
    ContainerBoard* board = delegate->boards->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column && delegate->graphicsDesk);
    graphicseditor::GraphicsDesk& desk = *delegate->graphicsDesk;
    ASSERT_TRUE(desk.isActive());
    graphicseditor::GraphicsCanvasView& canvas = desk.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(column->window()));

    // Over the stage, above the board the editor raises over it; the stills draw nothing twice.
    EXPECT_EQ(canvas.parentWidget(), column);
    EXPECT_TRUE(canvas.isVisible());
    EXPECT_EQ(canvas.geometry(), column->stage()->geometry());
    const QObjectList children = column->children();
    EXPECT_GT(children.indexOf(&canvas), children.indexOf(column->board())) << "the board covers the canvas";
    EXPECT_FALSE(column->stillFront()->isVisible());
    EXPECT_FALSE(column->stillBack()->isVisible());
    ASSERT_EQ(canvas.backLayer()->parentWidget(), column->stage());

    desk.addText();
    const std::string id = desk.selectedID;
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(settleUntil([&] { return !canvas.previewOverlays().empty(); }, 30s)) << "the title was not drawn on the canvas";
    const auto box = canvas.worldBox(id);
    ASSERT_TRUE(box);
    const Rect r = canvas.mapped(*box, canvas.stageRect());
    const QRect onCanvas(int(r.x), int(canvas.height() - r.y - r.height), int(r.width), int(r.height));
    canvas.repaint();
    const QImage shot = canvas.grab().toImage();
    EXPECT_GT(drawn(shot, onCanvas), 50) << "nothing drawn where the title is";

    // The title is what lies under the pointer there, and a click on it picks it.
    desk.select("");
    ASSERT_TRUE(desk.selectedID.empty());
    const QPoint centre = canvas.mapTo(column, onCanvas.center());
    EXPECT_EQ(column->childAt(centre), &canvas);
    // A container chosen first is in the inspector until the title is picked.
    EditorCanvas* editor = board->editorCanvas();
    ASSERT_TRUE(editor && !column->boxes.empty());
    column->choose(column->boxes.front().id);
    editor->focusBox();
    ASSERT_FALSE(editor->inspector()->isHidden());
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, onCanvas.center());
    EXPECT_EQ(desk.selectedID, id);
    EXPECT_TRUE(editor->inspector()->isHidden()) << "the container stayed in the inspector";
    desk.remove(id);
}

// Edits wait for the scene's Save, but quitting with the editor open keeps them as closing it
// does.
TEST_F(GraphicsStudio, QuittingWithTheEditorOpenKeepsItsGraphics) {
    ContainerBoard* board = delegate->boards->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    graphicseditor::GraphicsDesk& desk = *delegate->graphicsDesk;
    desk.addText();
    desk.change(desk.selectedID, [](ShowGraphic& g) { g.title = "Kept at quit"; });
    const auto stored = [] {
        const auto document = UserDefaults::standard().object(ShowGraphicsStore::documentKey);
        return document ? document->dump() : std::string();
    };
    ASSERT_EQ(stored().find("Kept at quit"), std::string::npos) << "saved before the scene was";
    delegate->applicationWillTerminate();
    delegate.reset();
    settle();
    EXPECT_NE(stored().find("Kept at quit"), std::string::npos);
}

} // namespace
} // namespace korvessa
