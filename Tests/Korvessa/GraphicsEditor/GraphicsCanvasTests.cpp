// The graphics desk and its canvas on a private X server over a real graphics store: adding a
// layer, dragging, resizing onto a guide, nudging and lifting into a box, each gesture one undo
// step, and reloads that change nothing.

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QTest>

#include "KorvessaCore/Media/MediaSurface.hpp"
#include "KorvessaCore/Media/ShowPlayerEngine.hpp"

#include <fstream>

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
        options.now = [this] { return clock; };
        options.after = [](double, std::function<void()>) {};
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";
        deskLinks += desk->onWillChange.connect([this](bool) { ++steps; });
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
    Connections deskLinks;
    std::unique_ptr<QWidget> host;
    int steps = 0;
    double clock = 0;
};

TEST_F(GraphicsCanvas, AddDragResizeAndNudgeAreOneStepEach) {
    desk->addText();
    desk->commitEditing();  // the new title opens typed into; Escape closes it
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
    desk->commitEditing();  // the new title opens typed into; Escape closes it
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
    desk->commitEditing();  // the new title opens typed into; Escape closes it
    const std::string id = layer().id;
    steps = 0;
    int edited = 0;
    const Connection editing = desk->onChanged.connect([&] { ++edited; });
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
// added after it takes its place mid-picture, clear of the design below.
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

// A new text takes its own place on the picture, over whatever visible layer lies there.
TEST_F(GraphicsCanvas, ANewTextTakesItsPlaceOverTheLayersThere) {
    desk->setID = "empty";
    desk->addText();
    desk->commitEditing();
    ASSERT_EQ(store->graphics("empty").overlays.size(), 1u);
    const Rect alone = store->graphics("empty").overlays.front().norm;
    desk->setID = "s1";
    desk->addWidget(ShowWidgetKind::titleCard);
    desk->addText();
    desk->commitEditing();
    const auto layers = store->graphics("s1").overlays;
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_TRUE(layers[0].visible);
    expectNorm(layers[1].norm, alone, "the text moved off the title card");
    EXPECT_GT(layers[1].z, layers[0].z) << "the new text is on top";
}

// Layer operations keep the list and the stacking order together, place copies clear of their
// original, and leave the store alone when they change nothing.
TEST_F(GraphicsCanvas, LayerOperationsKeepOrderSelectionAndCopies) {
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const ShowGraphic& g : store->graphics("s1").overlays) out.push_back(g.id + ":" + std::to_string(g.z));
        return out;
    };
    const auto make = [](std::string id, std::int64_t z, Rect norm) {
        ShowGraphic g = ShowGraphic::make(std::move(id), ShowGraphicKind::text, ShowWidgetKind::lowerThird, "T");
        g.z = z;
        g.norm = norm;
        return g;
    };
    store->update("s1", false, false, [&](ShowSetGraphics& set) {
        set.overlays = {make("a", 0, {0.9, 0.01, 0.2, 0.1}), make("b", 5, {0.1, 0.5, 0.2, 0.1}), make("c", 2, {0.3, 0.3, 0.2, 0.2})};
    });
    desk->append(make("d", 0, {0, 0, 0.1, 0.1}));
    EXPECT_EQ(ids(), (std::vector<std::string> {"a:0", "b:5", "c:2", "d:6"}));
    EXPECT_EQ(desk->selectedID, "d");
    desk->insert({make("e", 0, {}), make("f", 0, {})}, false);
    EXPECT_EQ(ids(), (std::vector<std::string> {"a:0", "b:5", "c:2", "d:6", "e:7", "f:8"}));
    EXPECT_TRUE(desk->selectedID.empty());

    // Copies: held inside the parent's right and lower edges; pastes cascade.
    desk->duplicate("a");
    EXPECT_EQ(layer().id, "a");
    const Rect copied = store->graphics("s1").overlays.back().norm;
    EXPECT_NEAR(copied.x, 0.8, 1e-9);
    EXPECT_EQ(copied.y, 0);
    desk->select("c");
    desk->copySelection();
    desk->paste();
    desk->paste();
    const auto layers = store->graphics("s1").overlays;
    ASSERT_EQ(layers.size(), 9u);
    EXPECT_NEAR(layers[7].norm.x, 0.32, 1e-9);
    EXPECT_NEAR(layers[8].norm.x, 0.34, 1e-9);
    EXPECT_NEAR(layers[8].norm.y, 0.26, 1e-9);
    desk->select("");
    desk->copySelection();
    EXPECT_FALSE(desk->holdsCopy()) << "copying nothing empties the copy";

    // Arranging moves one place in the list, and the list becomes the stack.
    desk->remove(std::vector<std::string> {layers[6].id, layers[7].id, layers[8].id, "e", "f", "nothing"});
    EXPECT_EQ(ids(), (std::vector<std::string> {"a:0", "b:5", "c:2", "d:6"}));
    desk->arrange("a", 1);
    EXPECT_EQ(ids(), (std::vector<std::string> {"b:0", "a:1", "c:2", "d:3"}));
    EXPECT_EQ(desk->stackOrder(), (std::vector<std::string> {"b", "a", "c", "d"}));
    desk->arrange("d", -100);
    EXPECT_EQ(ids(), (std::vector<std::string> {"d:0", "b:1", "a:2", "c:3"}));

    // Nothing to do raises nothing.
    steps = 0;
    desk->arrange("c", 1);
    desk->reorder({"d", "b", "a"});
    desk->reorder({"d", "b", "a", "c"});
    desk->rename("c", "  T  ");
    desk->remove(std::vector<std::string> {"nothing"});
    EXPECT_EQ(steps, 0);
    desk->rename("c", "  Lower  ");
    EXPECT_EQ(store->graphics("s1").overlays[3].name, "Lower");
    desk->rename("c", "   ");
    EXPECT_EQ(store->graphics("s1").overlays[3].name, "");
    EXPECT_EQ(steps, 2);
}

// Text size from the keyboard, the wheel with Ctrl and a pinch, each one step; a widget without
// text keeps its size.
TEST_F(GraphicsCanvas, CtrlKeysWheelAndPinchScaleTheSelectedText) {
    desk->addText();
    desk->commitEditing();  // the new title opens typed into; Escape closes it
    const std::string id = layer().id;
    desk->change(id, [](ShowGraphic& g) { g.fontSize = 100; });
    QWidget* view = desk->canvas()->view();
    const QPointF at(480, 270);
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at), 0.1, {});
    QWheelEvent up(at, view->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    const struct {
        const char* what;
        std::function<void()> act;
        double factor;
    } cases[] = {
        {"Ctrl+=", [&] { QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier); }, 1.08},
        {"Ctrl+-", [&] { QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier); }, 0.92},
        {"Ctrl+wheel up", [&] { QApplication::sendEvent(view, &up); }, 1.06},
        {"pinch 0.1", [&] { QApplication::sendEvent(view, &pinch); }, 1.1},
    };
    for (const auto& c : cases) {
        const double before = layer().fontSize;
        steps = 0;
        c.act();
        EXPECT_NEAR(layer().fontSize, before * c.factor, 1e-6) << c.what;
        EXPECT_EQ(steps, 1) << c.what;
    }
}

// New text reads at 7 % of the height of the picture, or of the selected box it goes into.
TEST_F(GraphicsCanvas, NewTextIsSizedForThePictureOrTheSelectedBox) {
    ShowContainer box;
    box.id = "b";
    box.x = 0.5, box.y = 0.1, box.w = 0.4, box.h = 300.0 / 1080;
    const struct {
        Size canvas;
        std::string selectedBox;
        double fontSize, runs, corner;
    } cases[] = {
        {{1920, 1080}, "", 75.6, 56.7, 14 * 1.18125},
        {{1280, 720}, "", 64, 48, 14},
        {{1920, 1080}, "b", 24, 18, 5.25},
        {{1920, 1080}, "gone", 75.6, 56.7, 14 * 1.18125},
    };
    for (const auto& c : cases) {
        store->update("s1", false, false, [](ShowSetGraphics& set) { set.overlays.clear(); });
        desk->canvasSize = c.canvas;
        desk->boxes = {box};
        desk->selectedBoxID = c.selectedBox;
        desk->addText();
        const ShowGraphic g = layer();
        const std::string what = std::to_string(int(c.canvas.width)) + " " + c.selectedBox;
        EXPECT_NEAR(g.fontSize, c.fontSize, 1e-9) << what;
        ASSERT_FALSE(g.spans.empty());
        EXPECT_NEAR(g.spans.front().fontSize, c.runs, 1e-9) << what;
        EXPECT_NEAR(g.textLook.corner, c.corner, 1e-9) << what;
        EXPECT_EQ(g.boxID, c.selectedBox == "b" ? "b" : "") << what;
        EXPECT_GE(g.norm.width, 0.04) << what;
        EXPECT_LE(g.norm.x + g.norm.width, 1 + 1e-9) << what;
        EXPECT_EQ(desk->selectedID, g.id);
    }
}

// A title design is sized for the picture, or for the selected box it goes into, and numbered
// on top of the layers already there.
TEST_F(GraphicsCanvas, TitleDesignsAreSizedForWhereTheyGo) {
    ShowContainer box;
    box.id = "b";
    box.x = 0.1, box.y = 0.1, box.w = 0.5, box.h = 0.1;  // 72 px high on 1280 x 720: the 160 px floor
    const struct {
        Size canvas;
        std::string selectedBox;
        double factor;
    } cases[] = {{{1920, 1080}, "", 1}, {{1280, 720}, "", 720.0 / 1080}, {{1280, 720}, "b", 160.0 / 1080}};
    const double designed = ShowTitleTemplates::layers(ShowTitleTemplate::lowerThird).front().graphic.fontSize;
    for (const auto& c : cases) {
        store->update("s1", false, false, [](ShowSetGraphics& set) {
            ShowGraphic top = ShowGraphic::make("top", ShowGraphicKind::text, ShowWidgetKind::titleCard, "x");
            top.z = 7;
            set.overlays = {top};
        });
        desk->canvasSize = c.canvas;
        desk->boxes = {box};
        desk->selectedBoxID = c.selectedBox;
        desk->addTemplate("lowerThird");
        const auto layers = store->graphics("s1").overlays;
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[1].z, 8);
        EXPECT_NEAR(layers[1].fontSize, std::max(8.0, designed * c.factor), 1e-9) << c.canvas.width << c.selectedBox;
        EXPECT_EQ(layers[1].boxID, c.selectedBox);
        EXPECT_EQ(desk->selectedID, layers[1].id);
    }
}


// Between recaptures the pulse keeps moving what moves on its own: a ticker slides along its
// strip, a loop-video background shows each new picture of its player (drawn behind the boxes),
// and a glass title sits on a frosted pane.
TEST_F(GraphicsCanvas, ThePulseMovesTickersAndMovingBackgroundsAndFrostsGlass) {
    ShowGraphicRaster::attach(*store);
    auto& canvas = static_cast<graphicseditor::GraphicsCanvasView&>(*desk->canvas());
    ShowGraphic ticker = ShowGraphic::make("tk", ShowGraphicKind::text, ShowWidgetKind::titleCard,
                                           "A long line of news that scrolls along the bottom of the picture");
    ticker.flow = ShowTextFlow::ltr;
    ticker.flowSpeed = 200;
    ticker.norm = {0, 0.05, 0.3, 0.1};
    store->update("s1", false, false, [&](ShowSetGraphics& set) { set.overlays = {ticker}; });
    desk->reload();
    const auto look = [&] {
        for (const ShowOverlayDraw& draw : canvas.previewOverlays())
            if (draw.key == "tk") return draw.look;
        return Rect {};
    };
    const Rect before = look();
    ASSERT_GT(before.width, 0);
    clock += 1;
    desk->tick();
    EXPECT_NE(look().x, before.x) << "the ticker stood still";
    EXPECT_EQ(look().width, before.width);

    // A loop video behind the boxes: the background player's pictures, as they come.
    std::vector<ShowPlayerEngine::Sink> sinks;
    struct Quiet : ShowPlayerEngine {
        void pause() override {}
        void resume() override {}
        void setVolume(float) override {}
    };
    ShowLoopPlayer::setEngineFactory([&](const ShowPlayerEngine::Request&, ShowPlayerEngine::Sink sink) {
        sinks.push_back(std::move(sink));
        return std::make_unique<Quiet>();
    });
    const auto solid = [](QRgb colour) {
        PixelBuffer picture = PixelBuffer::create(64, 36, PixelFormat::bgra);
        for (int y = 0; y < 36; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.plane(0).data() + y * picture.bytesPerRow(0));
            std::fill(row, row + 64, colour);
        }
        return picture;
    };
    std::filesystem::create_directories(folder / "Graphics");
    std::ofstream(folder / "Graphics" / "loop.mp4") << "x";
    store->loop().play(folder / "Graphics" / "loop.mp4", true, true);
    ASSERT_EQ(sinks.size(), 1u);
    sinks[0].picture(solid(qRgb(0, 0, 255)));
    store->update("s1", false, false, [&](ShowSetGraphics& set) {
        set.overlays.clear();
        set.background.kind = ShowBackgroundKind::loopVideo;
        set.background.assetID = "loop.mp4";
    });
    QWidget* back = canvas.backLayer();
    back->setParent(host.get());
    back->setGeometry(0, 0, 960, 540);
    back->show();
    back->lower();
    desk->reload();
    const auto middle = [&] { return back->grab().toImage().pixelColor(480, 270); };
    EXPECT_EQ(middle(), QColor(0, 0, 255)) << "the loop video is drawn behind the boxes";
    sinks[0].picture(solid(qRgb(255, 0, 0)));
    desk->tick();
    EXPECT_EQ(middle(), QColor(255, 0, 0)) << "the newest picture, without a recapture";
    store->loop().stop();

    // A video layer shows its player's newest picture the same way.
    std::ofstream(folder / "Graphics" / "clip.mp4") << "x";
    ShowGraphic clip = ShowGraphic::make("vid", ShowGraphicKind::image, ShowWidgetKind::logoBug);
    clip.assetID = "clip.mp4";
    clip.norm = {0.1, 0.1, 0.4, 0.4};
    store->update("s1", false, false, [&](ShowSetGraphics& set) {
        set.background = ShowBackground {};
        set.overlays = {clip};
    });
    desk->reload();
    ASSERT_EQ(sinks.size(), 2u) << "the layer's own player";
    sinks[1].picture(solid(qRgb(0, 255, 0)));
    desk->tick();
    const auto shownVideo = [&]() -> QColor {
        for (const ShowOverlayDraw& draw : canvas.previewOverlays())
            if (draw.key == "vid" && draw.video) return MediaSurface::imageOf(draw.video).pixelColor(2, 2);
        return {};
    };
    EXPECT_EQ(shownVideo(), QColor(0, 255, 0));
    sinks[1].picture(solid(qRgb(255, 255, 0)));
    desk->tick();
    EXPECT_EQ(shownVideo(), QColor(255, 255, 0)) << "the video layer stood still";
    store->update("s1", false, false, [&](ShowSetGraphics& set) { set.overlays.clear(); });
    store->pruneOverlayPlayers();
    ShowLoopPlayer::setEngineFactory({});

    // A glass box: a dark pane inside the title's picture, behind its text.
    store->update("s1", false, false, [&](ShowSetGraphics& set) { set.background = ShowBackground {}; });
    ShowGraphic glass = ShowGraphic::make("gl", ShowGraphicKind::text, ShowWidgetKind::titleCard, "Hi");
    glass.norm = {0.1, 0.1, 0.8, 0.8};
    glass.fontSize = 24;
    glass.textLook.box = ShowTextBox::glass;
    glass.textLook.boxHex = "FFFFFF";
    glass.textLook.boxOpacity = 0.05;
    store->update("s1", false, false, [&](ShowSetGraphics& set) { set.overlays = {glass}; });
    desk->reload();
    const auto frosted = std::any_of(canvas.previewOverlays().begin(), canvas.previewOverlays().end(),
                                     [](const ShowOverlayDraw& d) { return d.frostRadius > 0.5; });
    ASSERT_TRUE(frosted);
    // Near the pane's corner, away from the centred text: darkened over a white page.
    QImage seen(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    seen.fill(Qt::white);
    canvas.render(&seen);
    const QColor corner = seen.pixelColor(int(canvas.width() * 0.2), int(canvas.height() * 0.2));
    EXPECT_LT(corner.lightness(), 200) << "no frosted pane: " << corner.name().toStdString();
}
} // namespace
} // namespace korvessa::test
