/*
 * Exercises the stage board, its parked output window and the standby with real Qt widgets on an X
 * server started for the run. The board tests share one pattern: change the board's plain fields,
 * call relayout(), then read geometry, masks, effects and hidden flags back from the child views.
 * Overlays go through applyGraphics() instead, which maps a program frame onto the board and
 * counts rebuilds. Each test calls ensureApplication() first, because Qt aborts when a QWidget is
 * built before the application object.
 */
#include "Korvessa/OutputWindows/BrandStandby.hpp"
#include "Korvessa/OutputWindows/StageBoard.hpp"
#include "Korvessa/OutputWindows/StageWindow.hpp"
#include "Korvessa/OutputWindows/StandbyDelegate.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"

#include <QGraphicsOpacityEffect>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

// Registered during static initialisation, so the environment's SetUp runs before the first test.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

// A fresh board with plain widgets standing in for each view. Members initialise in declaration
// order, so the widgets must stay above board, whose initialiser receives them. The camera is a
// child of the board, so the board deletes it.
struct Stage {
    QWidget* web = new QWidget;
    QWidget* camera = new QWidget;
    QWidget* screen = new QWidget;
    QWidget* media = new QWidget;
    QWidget* meeting = new QWidget;
    QWidget* slide = new QWidget;
    BrandStandby* standby = new BrandStandby(true);
    StageBoard board {web, camera, screen, media, meeting, standby};
    Stage() {
        board.resize(1440, 1080);
        board.setSlideHost(slide);
    }
};

QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

} // namespace

TEST(StageBoard, BuiltinLayouts) {
    test::ensureApplication();
    Stage s;
    s.board.kind = StageLayout::cameraWithSlide;
    s.board.showsSlide = true;
    s.board.relayout();
    // The main view fills the board while the slide sits in the corner, 37.8 from both edges: 1440
    // - 970.2 - 432 = 37.8 on the right. Qt counts y downwards, so the y-up offset is flipped to a
    // top of 1080 - 37.8 - 324 = 718.2.
    EXPECT_EQ(s.camera->geometry(), QRect(0, 0, 1440, 1080));
    // y-up (970.2, 37.8, 432, 324) in a 1080-high board.
    EXPECT_EQ(s.slide->geometry(), QRectF(970.2, 1080 - 37.8 - 324, 432, 324).toRect());
    EXPECT_FALSE(s.slide->mask().isEmpty());  // rounded
    // isHidden() reports the widget's own hidden flag, so it works on a board that was never
    // shown; isVisible() would be false for every child here.
    EXPECT_TRUE(s.standby->isHidden());
    // The web page hidden: the camera takes the corner and the standby shows behind it.
    s.board.kind = StageLayout::webWithCamera;
    s.board.showsWeb = false;
    s.board.relayout();
    EXPECT_TRUE(s.web->isHidden());
    EXPECT_FALSE(s.camera->isHidden());
    EXPECT_EQ(s.camera->width(), 432);
    EXPECT_FALSE(s.standby->isHidden());
    // cam1 stays attached; attaching another view under an id replaces the old one.
    s.board.detachCamera("cam1");
    EXPECT_EQ(s.camera->parentWidget(), &s.board);
    auto* second = new QWidget, *third = new QWidget;
    s.board.attachCamera("cam2", second);
    s.board.attachCamera("cam2", third);
    // The replaced view leaves the board without a parent, so the board won't delete it and the
    // test must. The third one stays a child and goes with the board.
    EXPECT_EQ(second->parentWidget(), nullptr);
    EXPECT_EQ(third->parentWidget(), &s.board);
    delete second;
}

TEST(StageBoard, CustomPiecesCoverAndRound) {
    test::ensureApplication();
    Stage s;
    // Board and content are both 16:9, so the content has no bars and a piece's fractions scale
    // directly by 1600 and 900.
    s.board.contentAspect = 16.0 / 9.0;
    s.board.resize(1600, 900);
    s.board.relayout();
    LayoutPiece big;
    big.fill = StageFill::camera("cam1");
    big.rect = {0.05, 0.05, 0.9, 0.9};
    LayoutPiece web;
    web.fill = StageFill::web();
    web.rect = {0, 0, 0.5, 0.5};
    s.board.customLayers = std::vector<LayoutPiece> {big, web};
    s.board.relayout();
    EXPECT_TRUE(s.standby->isHidden());
    EXPECT_TRUE(s.web->isHidden());  // skipped while the web page is not shown
    // 0.05 x 1600 = 80 and 0.05 x 900 = 45 for the corner; 0.9 of each side gives 1440 x 810.
    EXPECT_EQ(s.camera->geometry(), QRect(80, 45, 1440, 810));
    // At 0.9 a side the camera covers 81% of the content and the standby hides; at 0.8 it covers
    // 64% and the standby shows. The switch lies somewhere between the two.
    big.rect = {0.1, 0.1, 0.8, 0.8};
    s.board.customLayers = std::vector<LayoutPiece> {big};
    s.board.relayout();
    EXPECT_FALSE(s.standby->isHidden());
}

// Every mask shape cuts the piece's view as the program does; a piece's opacity dims its view
// and a built-in layout shows it whole again.
TEST(StageBoard, PieceMasksAndOpacity) {
    test::ensureApplication();
    Stage s;
    s.board.contentAspect = 16.0 / 9.0;
    s.board.resize(1600, 900);
    LayoutPiece piece;
    piece.fill = StageFill::camera("cam1");
    piece.rect = {0.25, 0.25, 0.5, 0.5};  // an 800 x 450 view
    const struct {
        ShowImageMask mask;
        QPoint in, out;
    } cases[] = {
        {ShowImageMask::star, {400, 225}, {10, 10}},   {ShowImageMask::heart, {400, 225}, {10, 10}},
        {ShowImageMask::diamond, {400, 225}, {30, 30}}, {ShowImageMask::hexagon, {400, 225}, {160, 10}},
        {ShowImageMask::circle, {400, 225}, {150, 225}}, {ShowImageMask::rounded, {400, 225}, {0, 0}},
    };
    // The points are in the view's own coordinates, as widget masks are. For the circle, (150,
    // 225) tells a true circle from a stretched one: a 450-wide circle centred at x = 400 starts
    // at 175, while an ellipse across all 800 would contain the point.
    for (const auto& c : cases) {
        piece.mask = c.mask;
        s.board.customLayers = std::vector<LayoutPiece> {piece};
        s.board.relayout();
        // Fatal on purpose, since the in and out points only mean something in an 800 x 450 view.
        ASSERT_EQ(s.camera->size(), QSize(800, 450));
        EXPECT_TRUE(s.camera->mask().contains(c.in)) << rawValue(c.mask);
        EXPECT_FALSE(s.camera->mask().contains(c.out)) << rawValue(c.mask);
    }
    piece.mask = ShowImageMask::none;
    piece.opacity = 0.4;
    s.board.customLayers = std::vector<LayoutPiece> {piece};
    s.board.relayout();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(s.camera->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    // Without custom layers the board returns to its built-in layout. Qt deletes an effect once it
    // is removed from its widget, so the effect pointer must not be used after this relayout.
    s.board.customLayers = std::nullopt;
    s.board.relayout();
    EXPECT_EQ(s.camera->graphicsEffect(), nullptr);
}

// A piece feathered on its left edge fades there through its opacity mask, keeps that mask
// while nothing it is made of changes, and carries its opacity on the same effect.
TEST(StageBoard, FeatheredPiecesFadeTheirEdges) {
    test::ensureApplication();
    Stage s;
    s.board.contentAspect = 16.0 / 9.0;
    s.board.resize(1600, 900);
    // A bare child QWidget paints no background of its own; the filled red gives the grab a known
    // colour to measure the fade against.
    s.camera->setAutoFillBackground(true);
    QPalette red = s.camera->palette();
    red.setColor(QPalette::Window, Qt::red);
    s.camera->setPalette(red);
    LayoutPiece piece;
    piece.fill = StageFill::camera("cam1");
    piece.rect = {0.25, 0.25, 0.5, 0.5};  // an 800 x 450 view
    piece.feather.left = 0.05;            // 80 of the board's 1600 points
    s.board.customLayers = std::vector<LayoutPiece> {piece};
    s.board.relayout();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(s.camera->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The property holds the mask's inputs as text, among them the view size and the 80.0 left
    // feather. The match is exact, so a change in number formatting fails here too.
    EXPECT_EQ(s.camera->property("korvessaCellMask").toString(), "soft|none|800x450|1|80.0,0.0,0.0,0.0|0.120,1.000,0.000");
    // Copies of a QImage share a cache key until one is modified, and a newly built image gets
    // another, so an equal key later proves the mask was reused.
    const qint64 mask = effect->opacityMask().textureImage().cacheKey();
    s.board.show();
    const QImage shot = s.board.grab().toImage();
    const QPoint origin = s.camera->geometry().topLeft();
    // Samples the red channel at the centre, 3 points in, and halfway across the 80-point fade.
    // Widget points index the image directly only at a device pixel ratio of 1.
    EXPECT_GT(qRed(shot.pixel(origin + QPoint(400, 225))), 240);
    EXPECT_LT(qRed(shot.pixel(origin + QPoint(3, 225))), 60) << "faded at the left edge";
    EXPECT_GT(qRed(shot.pixel(origin + QPoint(40, 225))), qRed(shot.pixel(origin + QPoint(3, 225))) + 40);

    s.board.relayout();
    EXPECT_EQ(s.camera->graphicsEffect(), effect);
    EXPECT_EQ(effect->opacityMask().textureImage().cacheKey(), mask) << "not rebuilt";
    // Opacity is not part of what the mask is made from, so changing it must update the existing
    // effect and leave the mask image alone.
    piece.opacity = 0.5;
    s.board.customLayers = std::vector<LayoutPiece> {piece};
    s.board.relayout();
    ASSERT_EQ(s.camera->graphicsEffect(), effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
    EXPECT_EQ(effect->opacityMask().textureImage().cacheKey(), mask);
    piece.opacity = 1;
    piece.feather = {};
    s.board.customLayers = std::vector<LayoutPiece> {piece};
    s.board.relayout();
    // With full opacity and no feather the view needs no effect, and the stored key is cleared
    // along with it.
    EXPECT_EQ(s.camera->graphicsEffect(), nullptr);
    EXPECT_FALSE(s.camera->property("korvessaCellMask").isValid());
}

// A 1920×1080 program frame's overlays land at their program places on a board of another size
// (and of another shape: the content rectangle is pillar-boxed).
TEST(StageBoard, OverlaysLandAtTheirProgramPlaces) {
    test::ensureApplication();
    Stage s;
    s.board.contentAspect = 16.0 / 9.0;
    // A width of 1000 at 16:9 gives a height of 562.5; the remaining 187.5 splits into 93.75 above
    // and below.
    s.board.resize(1000, 750);  // content (0, 93.75, 1000, 562.5)
    s.board.relayout();
    ShowGfxFrame frame;
    const QImage title = picture(480, 108), bug = picture(192, 108);
    for (const auto& [image, rect] : {std::pair {title, Rect {96, 54, 480, 108}}, std::pair {bug, Rect {1632, 918, 192, 108}}}) {
        ShowOverlayDraw draw;
        draw.image = image;
        draw.rect = rect;
        frame.overlays.push_back(draw);
    }
    s.board.applyGraphics(frame, {0, 0, 1920, 1080});
    const auto frames = s.board.overlayFrames();
    ASSERT_EQ(frames.size(), 2u);
    // Program pixels to board points, about 0.52. The title lands at x = 50, 250 wide, with its
    // top at 656.25 - 162 x k = 571.875.
    const double k = 1000.0 / 1920;
    // Lower-left title: y-up 54 px above the picture's bottom edge.
    EXPECT_EQ(frames[0], QRectF(96 * k, 93.75 + 562.5 - (54 + 108) * k, 480 * k, 108 * k).toRect());
    EXPECT_EQ(frames[1], QRectF(1632 * k, 93.75 + 562.5 - (918 + 108) * k, 192 * k, 108 * k).toRect());
    // The same pictures at the same places are not rebuilt; a moved one is; fewer hide the rest.
    const int rebuilt = s.board.overlayRebuilds();
    s.board.applyGraphics(frame, {0, 0, 1920, 1080});
    EXPECT_EQ(s.board.overlayRebuilds(), rebuilt);
    frame.overlays[0].rect.x += 1;
    s.board.applyGraphics(frame, {0, 0, 1920, 1080});
    // Exactly one more: the title moved by one program pixel, and the untouched second overlay
    // must not be rebuilt with it.
    EXPECT_EQ(s.board.overlayRebuilds(), rebuilt + 1);
    frame.overlays.pop_back();
    s.board.applyGraphics(frame, {0, 0, 1920, 1080});
    EXPECT_EQ(s.board.overlayFrames().size(), 1u);
    // The dropped overlay is hidden but stays in the pool, so the pool size doesn't shrink with
    // the frame.
    EXPECT_EQ(s.board.overlayPoolSize(), 2);
    s.board.applyGraphics(ShowGfxFrame {}, {0, 0, 1920, 1080});
    EXPECT_TRUE(s.board.overlayFrames().empty());
    EXPECT_FALSE(s.board.backgroundShown());
}

TEST(StageWindow, ParksBesideTheScreenWithoutFocus) {
    test::ensureApplication();
    auto* content = new QWidget;  // the window owns its content
    SlideOutput output(content);
    StageWindow& window = output.window();
    const QSize shown = window.placeForCamera({1280, 720});
    window.show();
    // Runs the event loop so the window system can map and place the window before its geometry is
    // read.
    QTest::qWait(50);
    EXPECT_EQ(shown, QSize(1280, 720));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // QRect::right() is left + width - 1, the last column inside the screen: 1919 on a screen 1920
    // wide starting at 0.
    EXPECT_EQ(window.geometry().x(), screen.right());  // one column on the screen
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(content->geometry(), window.rect());
    // Minimising must not stick. The wait lets the state change arrive and be undone before the
    // check.
    window.showMinimized();
    QTest::qWait(50);
    EXPECT_FALSE(window.isMinimized());
}

TEST(Standby, VirtualDisplayIsUnavailableAndShimmerFollowsTheWindow) {
    test::ensureApplication();
    VirtualDisplayController display;
    const auto started = display.start(1920, 1080, "Korvessa");
    // Fatal, because the error may only be read from a start that failed.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, VirtualDisplayController::unavailableCode);
    EXPECT_FALSE(display.isRunning());
    EXPECT_EQ(display.displayID(), 0u);
    EXPECT_EQ(display.pointWidth(), 0u);
    BrandStandby brand(true);
    brand.resize(320, 180);
    brand.show();
    // Shimmer follows show and hide at once, with no event loop turn between, and only when the
    // constructor was given true.
    EXPECT_TRUE(brand.shimmering());
    brand.hide();
    EXPECT_FALSE(brand.shimmering());
    brand.show();
    EXPECT_TRUE(brand.shimmering());
    BrandStandby still(false);
    still.show();
    EXPECT_FALSE(still.shimmering());
    // An unknown screen name yields null, not some fallback screen, so callers have to check.
    EXPECT_EQ(StandbyDelegate::screen("no such screen"), nullptr);
}
