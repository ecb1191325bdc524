// The scene editor's history and clipboard over a real graphics store and desk: the step cap,
// coalescing shared by box sliders and desk adjustments on one clock, revert that keeps the
// history, and copy, cut and paste through the X clipboard of a private server (xclip plays the
// other program).

#include "EditorStore.hpp"

#include "Korvessa/SceneEditor/BoxesHost.hpp"
#include "Korvessa/SceneEditor/EditorClipboard.hpp"
#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvessa::test {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new OwnXServer);

namespace {

ShowContainer box(const std::string& id, double x = 0.1, double y = 0.1) {
    ShowContainer b;
    b.id = id;
    b.x = x;
    b.y = y;
    b.w = 0.3;
    b.h = 0.3;
    return b;
}

ShowGraphic layer(const std::string& id, const std::string& boxID = {}, std::int64_t z = 0) {
    ShowGraphic g;
    g.id = id;
    g.kind = ShowGraphicKind::text;
    g.title = id;
    g.boxID = boxID;
    g.z = z;
    return g;
}

class EditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        folder = makeTempDir("editor");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        store = makeEditorStore(folder, *defaults);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";

        historyHost = std::make_unique<BoxesHost>(boxes);
        history = std::make_unique<EditorHistory>(*historyHost, store.get(), [this] { return clock; });
        historyLinks += history->onSave.connect([this] { ++saves; });
        historyLinks += history->onRevert.connect([this](const std::vector<ShowContainer>& b) {
            boxes = b;
            history->markSaved(b);
        });
        history->attach(desk.get());

        clipboard = std::make_unique<EditorClipboard>(surface, *history, store.get());
    }
    // The editor's side of the clipboard: the fixture's focus, boxes and selection.
    class Surface final : public EditorClipboard::Surface {
    public:
        explicit Surface(EditorTest& test) : test_(test) {}
        EditorClipboard::Focus focus() const override { return test_.focus; }
        std::vector<ShowContainer> boxes() const override { return test_.boxes; }
        std::string selectedBoxID() const override { return test_.selected; }
        void apply(const std::vector<ShowContainer>& b, const std::optional<std::string>& selecting) override {
            test_.boxes = b;
            if (selecting) test_.selected = *selecting;
        }

    private:
        EditorTest& test_;
    };
    // A box edit as the editor makes one: the step first, then the change.
    void edit(double x) {
        history->noteUndo(boxes);
        boxes[0].x = x;
    }
    std::vector<std::string> layerIDs() const {
        std::vector<std::string> ids;
        for (const auto& g : store->graphics("s1").overlays) ids.push_back(g.id);
        return ids;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Runs a program while this process keeps answering the X server (it owns the clipboard).
    static std::string runServing(const std::vector<std::string>& arguments) {
        ChildProcess::Options options;
        options.arguments = arguments;
        auto started = ChildProcess::spawn(options);
        EXPECT_TRUE(started) << started.error().detail;
        if (!started) return {};
        auto child = std::move(*started);
        std::string out;
        UniqueFd fd = child->takeStdout();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            pollfd p {fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        child->stop();
        return out;
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    std::unique_ptr<BoxesHost> historyHost;
    std::unique_ptr<EditorHistory> history;
    Connections historyLinks;
    Surface surface {*this};
    std::unique_ptr<EditorClipboard> clipboard;
    std::vector<ShowContainer> boxes {box("c1")};
    std::string selected = "c1";
    EditorClipboard::Focus focus = EditorClipboard::Focus::box;
    double clock = 100;
    int saves = 0;
};

TEST_F(EditorTest, SixtyStepsAreKeptAndUndoSkipsCopiesOfThePresent) {
    history->captureSaved(boxes);
    for (int i = 1; i <= 61; ++i) edit(i / 100.0);
    EXPECT_EQ(history->undoStack().size(), 60u);
    for (int i = 0; i < 60; ++i) history->undoMove();
    EXPECT_DOUBLE_EQ(boxes[0].x, 0.01) << "the state before the second edit";
    history->undoMove();
    EXPECT_DOUBLE_EQ(boxes[0].x, 0.01);
    EXPECT_EQ(history->redoStack().size(), 60u);
    for (int i = 0; i < 60; ++i) history->redoMove();
    EXPECT_DOUBLE_EQ(boxes[0].x, 0.61);

    // Steps equal to the present are dropped by undo, which then leaves redo alone.
    history->noteUndo(boxes);
    history->redoMove();
    while (history->undoStack().size() > 1) history->undoMove();
    history->push(history->current());
    EXPECT_TRUE(history->redoStack().empty()) << "a recorded step empties redo, also when it adds nothing";
}

TEST_F(EditorTest, BoxSlidersAndDeskAdjustmentsShareOneCoalescingClock) {
    store->update("s1", false, false, [](ShowSetGraphics& set) { set.overlays = {layer("T1")}; });
    history->captureSaved(boxes);
    desk->select("T1");

    // One gesture across a box slider and a desk adjustment less than 0.7 s apart: one step.
    history->noteContinuous(boxes);
    boxes[0].opacity = 0.5;
    clock += 0.3;
    desk->setAlign(ShowTextAlign::center);
    clock += 0.3;
    desk->setAlign(ShowTextAlign::right);
    EXPECT_EQ(history->undoStack().size(), 1u);

    // A discrete change between gestures makes the next gesture record at once.
    desk->rename("T1", "Title");
    EXPECT_EQ(history->undoStack().size(), 2u);
    clock += 0.1;
    desk->setAlign(ShowTextAlign::left);
    EXPECT_EQ(history->undoStack().size(), 3u);
    // A pause of 0.7 s starts a new step; a shorter one does not.
    clock += 0.5;
    history->noteContinuous(boxes);
    EXPECT_EQ(history->undoStack().size(), 3u);
    clock += 0.7;
    history->noteContinuous(boxes);
    EXPECT_EQ(history->undoStack().size(), 4u);

    for (int i = 0; i < 4; ++i) history->undoMove();
    EXPECT_EQ(boxes[0].opacity, 1.0);
    EXPECT_EQ(store->graphics("s1").overlays[0].align, ShowTextAlign::left);
    EXPECT_EQ(store->graphics("s1").overlays[0].name, "");
    EXPECT_FALSE(history->canUndo());
}

TEST_F(EditorTest, RevertPutsTheSavedSceneBackAndKeepsTheHistory) {
    history->captureSaved(boxes);
    EXPECT_FALSE(history->isDirty());
    edit(0.2);                                            // A
    desk->insert({layer("T1")}, true);                    // B
    EXPECT_TRUE(history->isDirty());
    history->revertSaved();
    EXPECT_DOUBLE_EQ(boxes[0].x, 0.1);
    EXPECT_TRUE(store->graphics("s1").overlays.empty());
    EXPECT_FALSE(history->isDirty());
    EXPECT_EQ(history->undoStack().size(), 2u);
    history->undoMove();
    EXPECT_DOUBLE_EQ(boxes[0].x, 0.2) << "the state between A and B";
    EXPECT_TRUE(store->graphics("s1").overlays.empty());

    // Save hands the boxes to the owner and stores the graphics at once.
    desk->insert({layer("T2")}, true);
    history->saveNow();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(history->isDirty());
    EXPECT_TRUE(defaults->contains(ShowGraphicsStore::documentKey));

    // Without a desk only the boxes count.
    history->attach(nullptr);
    history->captureSaved(boxes);
    store->update("s1", false, false, [](ShowSetGraphics& set) { set.overlays.clear(); });
    EXPECT_FALSE(history->isDirty());
}

TEST_F(EditorTest, CopyLeavesTheMarkerOnTheClipboardAndCutUndoesAsOneStep) {
    if (!haveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
    store->update("s1", false, false, [](ShowSetGraphics& set) { set.overlays = {layer("A", "c1", 5), layer("B", "c1", 2), layer("F")}; });
    boxes = {box("c1"), box("c2", 0.6, 0.6)};
    history->captureSaved(boxes);

    focus = EditorClipboard::Focus::background;
    EXPECT_FALSE(clipboard->doCopy());
    focus = EditorClipboard::Focus::box;
    ASSERT_TRUE(clipboard->doCopy());
    settle();
    EXPECT_EQ(runServing({"xclip", "-o", "-selection", "clipboard"}), EditorClipboard::marker);

    ASSERT_TRUE(clipboard->doCut());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(layerIDs(), std::vector<std::string> {"F"});
    history->undoMove();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(layerIDs(), (std::vector<std::string> {"A", "B", "F"})) << "box and layers come back with one undo";
    history->redoMove();

    // The first paste lands where the box was, the next 0.03 away; layers follow in z order.
    ASSERT_TRUE(clipboard->doPaste());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_DOUBLE_EQ(boxes[1].x, 0.1);
    EXPECT_EQ(selected, boxes[1].id);
    const auto pasted = store->graphics("s1").overlays;
    ASSERT_EQ(pasted.size(), 3u);
    EXPECT_EQ(pasted[1].title, "B");
    EXPECT_EQ(pasted[2].title, "A");
    EXPECT_EQ(pasted[2].boxID, boxes[1].id);
    ASSERT_TRUE(clipboard->doPaste());
    EXPECT_NEAR(boxes[2].x, 0.13, 1e-12);
    EXPECT_NEAR(boxes[2].y, 0.07, 1e-12);
}

TEST_F(EditorTest, APicturePutOnTheClipboardByAnotherProgramBecomesOneLayer) {
    if (!haveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
    history->captureSaved(boxes);
    ASSERT_TRUE(clipboard->doCopy());
    const auto copied = EditorClipboard::clip();

    const auto png = folder / "picture.png";
    QImage picture(64, 36, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    ChildProcess::Options options;
    options.arguments = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png.string()};
    auto ownerStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(ownerStarted) << ownerStarted.error().detail;
    auto owner = std::move(*ownerStarted);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QGuiApplication::clipboard()->ownsClipboard() && std::chrono::steady_clock::now() < deadline) settle();
    ASSERT_FALSE(QGuiApplication::clipboard()->ownsClipboard());

    const std::size_t before = boxes.size();
    ASSERT_TRUE(clipboard->doPaste());
    const auto layers = store->graphics("s1").overlays;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].kind, ShowGraphicKind::image);
    EXPECT_TRUE(store->fileExists(layers[0].assetID));
    EXPECT_EQ(boxes.size(), before) << "the picture, not the copied box";
    EXPECT_TRUE(std::filesystem::is_empty(EditorClipboard::pasteFolder())) << "the pasted file goes once imported";
    EXPECT_EQ(history->undoStack().size(), 1u);
    ASSERT_TRUE(EditorClipboard::clip().has_value());
    EXPECT_EQ(copied->index(), EditorClipboard::clip()->index());
    owner->stop();
}

} // namespace
} // namespace korvessa::test

#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace korvessa::test {
namespace {

// The large editor on the shared history: keys undo and redo the scene's steps (reported to
// the program unsaved), Save takes the owner's path, and the hand tool pans without editing.
TEST_F(EditorTest, TheLargeEditorUndoesByKeyAndPansWithTheHandTool) {
    auto* column = new SetColumn("s1");
    EditorCanvas canvas(column);
    canvas.resize(800, 500);
    canvas.attachGraphics(desk.get(), store.get());
    std::vector<bool> reports;
    Connections links;
    links += column->onBoxes.connect([&](const std::vector<ShowContainer>&, const std::string&, bool finished) { reports.push_back(finished); });
    int saved = 0;
    links += canvas.onSave.connect([&] { ++saved; });
    column->boxes = {box("c1")};
    column->syncCards();
    canvas.captureSaved(column->boxes);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));

    canvas.noteUndo(column->boxes);
    column->boxes[0].x = 0.5;
    desk->insert({layer("T")}, true);
    EXPECT_TRUE(canvas.hasUnsavedChanges());
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(column->boxes[0].x, 0.5) << "the layer's step goes first";
    EXPECT_TRUE(store->graphics("s1").overlays.empty());
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(column->boxes[0].x, 0.1);
    EXPECT_EQ(reports, std::vector<bool> {false});
    EXPECT_FALSE(canvas.hasUnsavedChanges());
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(column->boxes[0].x, 0.5);

    canvas.setMagnification(20);
    EXPECT_EQ(canvas.magnification(), 8.0);
    canvas.setMagnification(0.01);
    EXPECT_EQ(canvas.magnification(), 0.05);
    canvas.setMagnification(4);
    auto* scroll = canvas.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QWidget* view = scroll->viewport();
    const int before = scroll->horizontalScrollBar()->value();
    const auto boxesBefore = column->boxes;
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(view, &space);
    const QPoint from(400, 200);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(120, 0)), view->mapToGlobal(QPointF(from - QPoint(120, 0))), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    EXPECT_TRUE(canvas.handDragging());
    QTest::mouseRelease(view, Qt::LeftButton, {}, from - QPoint(120, 0));
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), std::min(before + 120, scroll->horizontalScrollBar()->maximum()));
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(column->boxes, boxesBefore) << "panning edits nothing";

    canvas.history().saveNow();
    EXPECT_EQ(saved, 1);
}

// The tool bar's container and revert buttons show their symbols (revert as an image alone, its
// words in the tip), and each navigation tip ends with the keys that do the same.
TEST_F(EditorTest, TheLargeEditorsToolsShowTheirSymbolsAndTheNavigationTipsTheirKeys) {
    auto* column = new SetColumn("s1");
    EditorCanvas canvas(column);
    canvas.applyLanguage();
    EXPECT_FALSE(canvas.addBoxButton()->icon().isNull());
    const auto button = [&](const std::string& key) -> QPushButton* {
        for (QPushButton* b : canvas.findChildren<QPushButton*>())
            if (b->toolTip().startsWith(QString::fromStdString(L10n::t(key)))) return b;
        return nullptr;
    };
    QPushButton* revert = button("scenes.revert");
    ASSERT_TRUE(revert);
    EXPECT_FALSE(revert->icon().isNull());
    EXPECT_TRUE(revert->text().isEmpty());
    const std::pair<const char*, const char*> tips[] {{"studio.nav.first", "Ctrl+Shift+["},
                                                     {"studio.nav.previous", "Ctrl+["},
                                                     {"studio.nav.next", "Ctrl+]"},
                                                     {"studio.nav.last", "Ctrl+Shift+]"}};
    for (const auto& [key, keys] : tips) {
        SCOPED_TRACE(key);
        QPushButton* nav = button(key);
        ASSERT_TRUE(nav);
        EXPECT_EQ(nav->toolTip().toStdString(), L10n::t(key) + "  " + keys);
    }
}

} // namespace
} // namespace korvessa::test
