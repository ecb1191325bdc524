// The graphics desk and its canvas on a private X server over a real graphics store: adding a
// layer, dragging, resizing onto a guide, nudging and lifting into a box, each gesture one undo
// step, and reloads that change nothing.

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

class GraphicsCanvas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        folder = makeTempDir("graphicscanvas");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        ShowGraphicsStore::Options options;
        options.defaults = defaults.get();
        options.folder = folder / "Graphics";
        options.asideFolder = folder / "aside";
        options.now = [] { return 0.0; };
        options.after = [](double, std::function<void()>) {};
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";
        desk->onWillChange = [this](bool) { ++steps; };
        host = std::make_unique<QWidget>();
        host->resize(960, 540);
        QWidget* view = desk->canvas()->view();
        view->setParent(host.get());
        view->setGeometry(0, 0, 960, 540);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        desk->setActive(true);
    }
    void TearDown() override {
        desk->canvas()->view()->setParent(nullptr);
        host.reset();
    }

    ShowGraphic layer() const {
        const auto layers = store->graphics("s1").overlays;
        return layers.empty() ? ShowGraphic {} : layers.front();
    }
    // A drag of the pointer from `from` through `steps` moves to `to` (widget pixels).
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const std::function<void()>& beforeRelease = {}) {
        QWidget* view = desk->canvas()->view();
        QTest::mousePress(view, Qt::LeftButton, modifiers, from);
        for (int i = 1; i <= 4; ++i) {
            const QPointF at = from + (to - from) * (i / 4.0);
            QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(view, &move);
        }
        if (beforeRelease) beforeRelease();
        QTest::mouseRelease(view, Qt::LeftButton, modifiers, to);
    }
    static void expectNorm(const Rect& actual, const Rect& expected, const char* what) {
        EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
        EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
        EXPECT_NEAR(actual.width, expected.width, 1e-6) << what;
        EXPECT_NEAR(actual.height, expected.height, 1e-6) << what;
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    std::unique_ptr<QWidget> host;
    int steps = 0;
};

TEST_F(GraphicsCanvas, AddDragResizeAndNudgeAreOneStepEach) {
    desk->addText();
    ASSERT_EQ(store->graphics("s1").overlays.size(), 1u);
    EXPECT_EQ(steps, 1);
    const std::string id = layer().id;
    EXPECT_EQ(desk->selectedID, id);
    desk->change(id, [](ShowGraphic& g) { g.norm = {0.1, 0.1, 0.2, 0.2}; });
    steps = 0;

    // The layer's centre, y up (0.2, 0.2) of a 960 x 540 view, is at widget (192, 432).
    drag({192, 432}, {288, 432});
    expectNorm(layer().norm, {0.2, 0.1, 0.2, 0.2}, "moved by a tenth of the width");
    EXPECT_EQ(steps, 1) << "one drag";

    // The top-right handle, dragged to 3 pixels short of the centre line, lands on it.
    bool guided = false;
    drag({384, 378}, {477, 378}, Qt::NoModifier, [&] {
        const auto& guides = static_cast<graphicseditor::GraphicsCanvasView*>(desk->canvas())->guides;
        guided = std::any_of(guides.begin(), guides.end(), [](const graphicseditor::Guide& g) { return g.vertical && g.at == 0.5; });
    });
    expectNorm(layer().norm, {0.2, 0.1, 0.3, 0.2}, "right edge snapped to the centre");
    EXPECT_TRUE(guided) << "the centre line showed while dragging";
    EXPECT_EQ(steps, 2) << "one resize";

    // Arrows move by program pixels: 1, or 10 with Shift.
    QWidget* view = desk->canvas()->view();
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    expectNorm(layer().norm, {0.2 + 1.0 / 1920, 0.1 + 10.0 / 1080, 0.3, 0.2}, "nudged");
    EXPECT_EQ(steps, 4) << "one step per nudge";
}

TEST_F(GraphicsCanvas, AnAltDragLiftsALayerIntoTheBoxUnderItsCentre) {
    ShowContainer box;
    box.id = "b";
    box.x = 0.5, box.y = 0.5, box.w = 0.4, box.h = 0.4;
    desk->boxes = {box};
    desk->addText();
    const std::string id = layer().id;
    desk->change(id, [](ShowGraphic& g) { g.norm = {0.1, 0.1, 0.1, 0.1}; });
    desk->reload();
    steps = 0;
    // From the layer's centre (0.15, 0.15) to (0.7, 0.7), inside the box.
    drag({144, 459}, {672, 162}, Qt::AltModifier);
    const ShowGraphic moved = layer();
    EXPECT_EQ(moved.boxID, "b");
    // It stays where it was dropped: (0.65, 0.65) in the picture is (0.375, 0.375) of the box.
    expectNorm(moved.norm, {0.375, 0.375, 0.25, 0.25}, "placed in the box");
    EXPECT_EQ(steps, 1);
}

TEST_F(GraphicsCanvas, ReloadsSelectionAndOutsideChangesSetOffNoEdit) {
    desk->addText();
    const std::string id = layer().id;
    steps = 0;
    int edited = 0;
    desk->onChanged = [&] { ++edited; };
    const ShowSetGraphics before = store->graphics("s1");
    desk->reload();
    desk->select(id);
    desk->select("nothing");
    EXPECT_TRUE(desk->selectedID.empty()) << "an unknown id selects nothing";
    // A change made elsewhere reaches the open editor without becoming an edit of its own.
    store->update("s1", false, true, [](ShowSetGraphics& set) { set.overlays.front().title = "From elsewhere"; });
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(edited, 0);
    EXPECT_EQ(store->graphics("s1").overlays.front().norm, before.overlays.front().norm);
    // Closing stops the pulse, reopening starts it again from the first tick.
    EXPECT_TRUE(desk->pulsing());
    desk->setActive(false);
    EXPECT_FALSE(desk->pulsing());
    desk->setActive(true);
    EXPECT_TRUE(desk->pulsing());
    EXPECT_EQ(desk->pulseTick(), 0);
}

// A title design hugs its text as it is drawn, whoever else has set the studio up, and a text
// added after it goes clear of it.
TEST_F(GraphicsCanvas, ATitleDesignHoldsItsTextAndANewTextGoesBesideIt) {
    desk->canvasSize = {1280, 720};
    desk->addTemplate("lowerThird");
    ASSERT_EQ(store->graphics("s1").overlays.size(), 1u);
    const ShowGraphic design = layer();
    const QSizeF text = ShowGraphicRaster::measure(design, 1280);
    EXPECT_GT(design.norm.width * 1280, text.width()) << "narrower than its text";
    EXPECT_GT(design.norm.height * 720, text.height()) << "lower than its text";
    desk->addText();
    const auto layers = store->graphics("s1").overlays;
    ASSERT_EQ(layers.size(), 2u);
    const Rect a = layers[0].norm, b = layers[1].norm;
    EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) << "the text covers the design";
}

} // namespace
} // namespace korvessa::test
