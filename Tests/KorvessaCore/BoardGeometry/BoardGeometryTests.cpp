#include <gtest/gtest.h>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

using namespace korvessa;
using namespace korvessa::BoardGeometry;

namespace {

void expectRect(const Rect& got, const Rect& want, double tolerance = 1e-3) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.width, want.width, tolerance);
    EXPECT_NEAR(got.height, want.height, tolerance);
}

ShowContainer box(const std::string& id, double x, double y, double w, double h) {
    ShowContainer b;
    b.id = id;
    b.setRect({x, y, w, h});
    return b;
}

} // namespace

TEST(BoardGeometry, ColumnScene) {
    struct Case {
        Size bounds;
        double aspect;
        Rect want;
    };
    const Case cases[] = {
        {{200, 150}, 16.0 / 9.0, {8, 13.25, 184, 103.5}},
        {{200, 150}, 9.0 / 16.0, {67.9375, 8, 64.125, 114}},
        {{200, 150}, 0, {8, 13.25, 184, 103.5}},  // no aspect draws as 16/9
        {{200, 150}, 0.1, {8, 13.25, 184, 103.5}},
        {{10, 10}, 1, {8, 8, 20, 20}},  // smaller than its gaps and header: held at 20
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aspect);
        expectRect(columnScene(c.bounds, std::nullopt, false, false, c.aspect), c.want);
    }
}

TEST(BoardGeometry, EditorBoardAndPlacement) {
    expectRect(sceneInBoard({1920, 1080}, true), {194.4, 194.4, 1920, 1080});
    EXPECT_NEAR(boardMargin({1080, 1920}, true), 194.4, 1e-9);
    EXPECT_DOUBLE_EQ(boardMargin({640, 360}, true), 160);
    EXPECT_DOUBLE_EQ(boardMargin({1, 1}, true), 0);
    EXPECT_DOUBLE_EQ(boardMargin({1920, 1080}, false), 0);
    // A sliver of a container still gets a card four units wide.
    expectRect(placed({0.5, 0.5, 0.001, 0.5}, {0, 0, 200, 100}), {100, 50, 4, 50});
}

TEST(BoardGeometry, DragStepsComeFromTheStartContainer) {
    const ShowContainer start = box("a", 0.2, 0.3, 0.3, 0.3);
    struct Case {
        std::optional<ContainerCorner> corner;
        double dx, dy;
        Rect want;
    };
    const Case cases[] = {
        {ContainerCorner::bottomLeft, 0.1, -0.05, {0.3, 0.25, 0.2, 0.35}},
        {std::nullopt, 0.1, -0.05, {0.3, 0.25, 0.3, 0.3}},  // a move keeps the size
        {ContainerCorner::bottomLeft, 0.25, 0, {0.42, 0.3, 0.08, 0.3}},  // right edge stays
        {ContainerCorner::topRight, -0.25, 0, {0.2, 0.3, 0.08, 0.3}},  // left edge stays
        {ContainerCorner::topRight, 0, 0, {0.2, 0.3, 0.3, 0.3}},  // back at the start point
    };
    for (const auto& c : cases) expectRect(dragged(start, c.corner, c.dx, c.dy).rect(), c.want, 1e-9);
}

TEST(BoardGeometry, ClampToBoard) {
    const Size canvas {1920, 1080};
    struct Case {
        Rect in;
        Rect want;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, {0, 0, 1, 1}},
        {{-3, 0, 1, 1}, {-0.60125, 0, 1, 1}},  // a full-width box keeps half of itself on the board
        {{3, 0, 1, 1}, {0.60125, 0, 1, 1}},
        {{0, 0, 5, 1}, {0, 0, 1.2025, 1}},  // narrowed to the board span
        {{2, 0, 0.5, 0.5}, {1.10125 - 0.0125 - 0.5, 0, 0.5, 0.5}},  // room enough: fully on board
    };
    for (const auto& c : cases) {
        ShowContainer b = box("a", c.in.x, c.in.y, c.in.width, c.in.height);
        const Rect got = clampToBoard(b, canvas, 1, true).rect();
        EXPECT_NEAR(got.width, c.want.width, 1e-4);
        EXPECT_NEAR(got.height, c.want.height, 1e-4);
        if (c.in.width <= 1) {
            EXPECT_NEAR(got.x, c.want.x, 1e-4);
        }
    }
    // On a board column the scene clamp holds.
    EXPECT_EQ(clampToBoard(box("a", 3, 0, 0.5, 0.5), canvas, 1, false).rect(),
              ShowContainers::clamped(box("a", 3, 0, 0.5, 0.5)).rect());
}

// The editor drag snaps at 14 canvas pixels: flush at 10 px from a neighbour, not at 15.
TEST(BoardGeometry, EditorSnapThreshold) {
    const Size canvas {1920, 1080};
    const ShowContainer other = box("b", 0.1, 0.3, 0.2, 0.2);  // right edge at x = 0.3
    const auto clamp = [&](const ShowContainer& c) { return clampToBoard(c, canvas, 1, true); };
    for (const auto& [gapPx, snaps] : {std::pair {10.0, true}, std::pair {15.0, false}}) {
        const ShowContainer moving = box("a", 0.3 + gapPx / 1920, 0.617, 0.23, 0.17);
        const auto out = ShowContainers::snapped(moving, {other}, snapCanvas(canvas, true, {}),
                                                 ShowContainers::SnapMode::move(), snapThresholdPx, clamp);
        EXPECT_NEAR(out.x, snaps ? 0.3 : 0.3 + gapPx / 1920, 1e-9) << gapPx;
    }
    // A board column measures the threshold in stage points: 14 of 184 is about 0.076.
    const Size column = snapCanvas({1920, 1080}, false, {8, 13.25, 184, 103.5});
    EXPECT_NEAR(snapThresholdPx / column.width, 0.076, 1e-3);
}

TEST(BoardGeometry, StripAndSidePlans) {
    // Strip style, compact: width max(a·F + 8, 126) with F = L − 18 − 8.
    const auto strip = stripPlan({600, 80}, {{16.0 / 9, true, false, false}, {16.0 / 9, true, false, true}});
    ASSERT_EQ(strip.frames.size(), 2u);
    expectRect(strip.frames[0], {0, 0, 126, 80});  // 16/9 × 54 + 8 = 104 → 126
    expectRect(strip.frames[1], {138, 0, 126, 80});
    EXPECT_DOUBLE_EQ(strip.strip.width, 600);
    EXPECT_DOUBLE_EQ(stripScrollX(strip, 600), 0);
    const auto wide = stripPlan({300, 200}, {{16.0 / 9, false, false, false}, {16.0 / 9, false, false, true}});
    expectRect(wide.frames[0], {0, 0, 160 * 16.0 / 9 + 16, 200});
    EXPECT_NEAR(stripScrollX(wide, 300), wide.active->maxX() - 300, 1e-9);
    // No scenes: the strip is the visible area.
    EXPECT_DOUBLE_EQ(stripPlan({300, 20}, {}).strip.width, 300);
    EXPECT_DOUBLE_EQ(stripPlan({300, 20}, {}).strip.height, 40);
    // Sidebar: c = W − 24, picture min(190, (c − 16)/a), band 28; gap 10.
    const auto side = sidePlan({252, 500}, false, {{16.0 / 9, false, false, false}, {16.0 / 9, false, false, true}});
    expectRect(side.frames[0], {12, 12, 228, 16 + 212 / (16.0 / 9) + 28});
    EXPECT_NEAR(side.frames[1].y, 12 + side.frames[0].height + 10, 1e-9);
    // Rail: compact columns, picture at most 84 high.
    const auto rail = sidePlan({120, 500}, true, {{9.0 / 16, true, false, false}});
    expectRect(rail.frames[0], {8, 8, 104, 8 + 84 + 18});
    EXPECT_DOUBLE_EQ(sidePlan({252, 500}, false, {}).strip.height, 500);
}

TEST(BoardGeometry, SceneListScrolls) {
    using Counts = std::map<std::string, int>;
    struct Case {
        Counts known, counts;
        bool scrolls;
    };
    const Case cases[] = {
        {{}, {{"a", 1}}, false},                              // the first list after start
        {{{"a", 1}}, {{"a", 1}, {"b", 0}}, true},             // a scene was added
        {{{"a", 0}}, {{"a", 1}}, false},                      // the first container of an empty scene
        {{{"a", 1}}, {{"a", 2}}, true},                       // a second container
        {{{"a", 2}}, {{"a", 2}}, false},                      // the same list again
        {{{"a", 2}, {"b", 1}}, {{"b", 1}}, false},            // the active scene went away
    };
    for (const auto& c : cases) EXPECT_EQ(scrollsOnNewList(c.known, c.counts, "a"), c.scrolls);
}

TEST(BoardGeometry, LibraryGrid) {
    const auto grid = libraryGrid(0, 700);
    EXPECT_EQ(grid.columns, 2);
    EXPECT_DOUBLE_EQ(grid.cardWidth, 330);
    EXPECT_NEAR(grid.cardHeight, 240.6, 1e-9);
    EXPECT_NEAR(grid.origin(2).x, 12, 1e-9);
    EXPECT_NEAR(grid.origin(2).y, 268.6, 1e-9);
    EXPECT_EQ(libraryGrid(0, 479).columns, 1);
    EXPECT_DOUBLE_EQ(libraryGrid(0, 479).cardWidth, 455);
    EXPECT_EQ(libraryGrid(0, 480).columns, 2);
    EXPECT_DOUBLE_EQ(libraryGrid(0, 480).cardWidth, 220);
    // Grid index: below the last row goes last; outside the columns clamps to the row's ends.
    EXPECT_EQ(grid.index({100, 5000}, 5), 4);
    EXPECT_EQ(grid.index({-50, 300}, 5), 2);
    EXPECT_EQ(grid.index({5000, 300}, 5), 3);
    EXPECT_EQ(grid.index({100, 100}, 0), 0);
    EXPECT_NEAR(grid.canvasHeight(0, 50), 12 + 240.6 + 12, 1e-9);
}

TEST(BoardGeometry, StoredOrderText) {
    std::map<std::string, std::vector<std::string>> order {{"4x3", {"camera.4x3", "web.4x3"}}, {"1x1", {"x"}}};
    EXPECT_EQ(orderText(order, 16.0 / 9, {"web.16x9", "camera.16x9"}),
              "16x9=web.16x9,camera.16x9\n1x1=x\n4x3=camera.4x3,web.4x3");
    EXPECT_EQ(orderText({}, 1.0, {"a"}), "1x1=a");
    // The text reads back through the layouts model.
    UserDefaults::standard().set(ShowLayouts::orderKey, orderText(order, 0.56, {"p", "q"}));
    const auto back = ShowLayouts::loadOrder();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.at("9x16"), (std::vector<std::string> {"p", "q"}));
    UserDefaults::standard().remove(ShowLayouts::orderKey);
}

TEST(BoardGeometry, AirStripCards) {
    const double h = stripCardHeight(142);
    EXPECT_DOUBLE_EQ(h, 134);
    EXPECT_NEAR(stripCardWidth(h, 16.0 / 9), 185.8, 0.05);
    EXPECT_DOUBLE_EQ(stripCardWidth(h, 9.0 / 16), 128);
    EXPECT_NEAR(stripCardWidth(h, 4.0 / 3), 139.4, 0.05);
    EXPECT_DOUBLE_EQ(stripCardWidth(h, 3), 280);
    EXPECT_DOUBLE_EQ(stripCardHeight(20), 96);
}

TEST(BoardGeometry, StageContentAndBuiltinLayout) {
    expectRect(stageContent({1440, 1080}, 4.0 / 3), {0, 0, 1440, 1080});
    expectRect(stageContent({1440, 1080}, 0), {0, 0, 1440, 1080});  // 0 counts as 4/3
    expectRect(stageContent({1920, 1080}, 4.0 / 3), {240, 0, 1440, 1080});
    expectRect(stageContent({1080, 1080}, 16.0 / 9), {0, 236.25, 1080, 607.5});
    const auto stage = builtinStage({1440, 1080});
    expectRect(stage.main, {0, 0, 1440, 1080});
    expectRect(stage.corner, {970.2, 37.8, 432, 324});
}

TEST(BoardGeometry, CustomPieces) {
    const Rect content {0, 0, 1600, 900};
    LayoutPiece whole;
    whole.rect = {0, 0, 1, 1};
    LayoutPiece half;
    half.rect = {0.25, 0.25, 0.5, 0.5};
    EXPECT_DOUBLE_EQ(pieceCorner(whole, pieceFrame(whole, content, std::nullopt)), 0);
    EXPECT_DOUBLE_EQ(pieceCorner(half, pieceFrame(half, content, std::nullopt)), 10);
    LayoutPiece masked = half;
    masked.cornerRound = 0.5;
    masked.mask = ShowImageMask::circle;
    EXPECT_DOUBLE_EQ(pieceCorner(masked, {0, 0, 800, 450}), 0);
    masked.mask = ShowImageMask::none;
    EXPECT_DOUBLE_EQ(pieceCorner(masked, {0, 0, 800, 450}), 0.5 * 450 * 0.5);
    masked.feather.left = 0.1;
    EXPECT_DOUBLE_EQ(pieceCorner(masked, {0, 0, 800, 450}), 0);
    // Fitted pieces keep the source's shape, centred in their rectangle.
    LayoutPiece fitted = whole;
    fitted.fit = true;
    expectRect(pieceFrame(fitted, content, 4.0 / 3), {200, 0, 1200, 900});
    expectRect(pieceFrame(fitted, content, 3.0), {0, 183.333, 1600, 533.333});
    expectRect(pieceFrame(fitted, content, 0.01), {0, 0, 1600, 900});  // no usable ratio
    expectRect(pieceFrame(fitted, content, std::nullopt), {0, 0, 1600, 900});
}

// A 1920×1080 frame's overlays land where the program puts them, whatever the view's size.
TEST(BoardGeometry, OverlaysScaleByTheContentRectangle) {
    struct Case {
        Rect overlay, content;
        Size view;
        Rect want;
    };
    const Case cases[] = {
        {{240, 0, 1440, 1080}, {240, 0, 1440, 1080}, {320, 180}, {0, 0, 320, 180}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {960, 540}, {0, 0, 960, 540}},
        {{96, 54, 480, 108}, {0, 0, 1920, 1080}, {1280, 720}, {64, 36, 320, 72}},
        {{1440, 810, 480, 270}, {0, 0, 1920, 1080}, {640, 360}, {480, 270, 160, 90}},
    };
    for (const auto& c : cases) expectRect(overlayFrame(c.overlay, c.content, c.view), c.want, 1e-9);
}

TEST(BoardGeometry, PictureWindowsKeepTheLowerLeftOrigin) {
    // The top half of a picture is the y-up window (0, 0.5, 1, 0.5): its pixels start at row 0.
    expectRect(pictureSource({0, 0.5, 1, 0.5}, {200, 100}), {0, 0, 200, 50});
    expectRect(pictureSource({0, 0, 1, 0.5}, {200, 100}), {0, 50, 200, 50});
    expectRect(pictureSource({0.25, 0.25, 0, 0.5}, {200, 100}), {50, 25, 0.1, 50}, 1e-9);
}

TEST(BoardGeometry, OutputWindowPlacement) {
    const ScreenInfo retina {{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2};
    auto a = placeForCamera({1920, 1080}, retina, {});
    expectRect(a.frame, {1439, 0, 960, 540});
    EXPECT_EQ(a.pixelWidth, 1920);
    EXPECT_EQ(a.pixelHeight, 1080);
    const ScreenInfo hd {{0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1};
    auto b = placeForCamera({3840, 2160}, hd, {});
    EXPECT_DOUBLE_EQ(b.frame.width, 1875);
    EXPECT_DOUBLE_EQ(b.frame.height, 1055);
    EXPECT_EQ(b.pixelWidth, 1875);
    // A screen to the right sends the window to the left edge; one that only touches within 8 does not.
    const ScreenInfo right {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1};
    EXPECT_DOUBLE_EQ(placeForCamera({1280, 720}, hd, {right}).frame.x, 0 - 1280 + 1);
    EXPECT_DOUBLE_EQ(placeForCamera({1280, 720}, hd, {ScreenInfo {{1919 + 1280 - 8, 0, 1000, 1080}, {}, 1}}).frame.x, 1919);
    // Sizes of 2 or less count as 2 pixels.
    expectRect(placeForCamera({0, 0}, hd, {}).frame, {1919, 0, 2, 2});
    expectRect(placeForCamera({0, 0}, retina, {}).frame, {1439, 0, 1, 1});
    expectRect(placeForCamera({1920, 1080}, std::nullopt, {}).frame, {-1, 0, 960, 540});
}

TEST(BoardGeometry, LayoutChip) {
    const auto g = chipGeometry(96);
    expectRect(g.chip, {10, 24, 76, 57});
    expectRect(g.inner, {15, 29, 66, 47});
    expectRect(g.corner, {81 - 66 * 0.36, 29, 66 * 0.36, 66 * 0.36 * 0.75});
}

// The lens sits over the point of the shown picture under its centre and magnifies around it,
// never outside the shown part; outside that part, or too small, it is not shown.
TEST(BoardGeometry, LensOnACard) {
    const Rect box {0, 0, 360, 202.5};
    const struct {
        const char* name;
        Point centre;
        Size size;
        double zoom;
        bool circle;
        Rect visible;
        double cardWidth, k;
        std::optional<LensPlace> want;
    } cases[] = {
        {"centred circle", {0.5, 0.5}, {120, 120}, 2, true, {0, 0, 1, 1}, 360, 1,
         LensPlace {{150, 71.25, 60, 60}, {0.458333, 0.425926, 0.083333, 0.148148}, 30, {148, 69.25, 64, 64}, 32}},
        {"a capsule", {0.5, 0.5}, {120, 60}, 1, true, {0, 0, 1, 1}, 360, 1,
         LensPlace {{150, 86.25, 60, 30}, {0.416667, 0.425926, 0.166667, 0.148148}, 15, {148, 84.25, 64, 34}, 17}},
        {"held inside at the edge", {0.01, 0.5}, {120, 120}, 1, false, {0, 0, 1, 1}, 360, 2,
         LensPlace {{-26.4, 71.25, 60, 60}, {0, 0.351852, 0.166667, 0.296296}, 20, {-30.4, 67.25, 68, 68}, 24}},
        {"a small box scales by the card", {0.5, 0.5}, {72, 72}, 1, true, {0, 0, 1, 1}, 1000, 1,
         LensPlace {{160, 81.25, 40, 40}, {0.444444, 0.401235, 0.111111, 0.197531}, 20, {158, 79.25, 44, 44}, 22}},
        {"centre panned away", {0.9, 0.5}, {120, 120}, 2, true, {0, 0, 0.5, 1}, 360, 1, std::nullopt},
        {"too small", {0.5, 0.5}, {4, 4}, 2, true, {0, 0, 1, 1}, 360, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = lensPlace(c.centre, c.size, c.zoom, c.circle, box, c.visible, c.cardWidth, c.k);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        expectRect(got->frame, c.want->frame);
        expectRect(got->part, c.want->part, 1e-5);
        EXPECT_NEAR(got->radius, c.want->radius, 1e-5);
        expectRect(got->rim, c.want->rim);
        EXPECT_NEAR(got->rimRadius, c.want->rimRadius, 1e-5);
    }
}

TEST(BoardGeometry, MaskStyleItemsHoldTheirRanges) {
    const struct {
        MaskStyleKey key;
        double value;
        CellMaskStyle want;
    } cases[] = {
        {MaskStyleKey::radius, 0.3, {0.3, 1, 0}},      {MaskStyleKey::radius, 0.9, {0.5, 1, 0}},
        {MaskStyleKey::radius, -1, {0, 1, 0}},         {MaskStyleKey::scale, 0.1, {0.12, 0.2, 0}},
        {MaskStyleKey::scale, 0.6, {0.12, 0.6, 0}},    {MaskStyleKey::aspect, 16.0 / 9.0, {0.12, 1, 16.0 / 9.0}},
        {MaskStyleKey::aspect, 12, {0.12, 1, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(adjustedMaskStyle(CellMaskStyle {}, c.key, c.value), c.want) << c.value;
}

TEST(BoardGeometry, ContainerFrameOnACard) {
    const auto frame = [](double width, ContainerFrameStyle style, double radius = 0, double shadow = 0, double speed = 0.5) {
        ContainerFrame f;
        f.width = width;
        f.style = style;
        f.radius = radius;
        f.shadow = shadow;
        f.speed = speed;
        return f;
    };
    struct Case {
        const char* what;
        ContainerFrame frame;
        double boxOpacity;
        Size bounds;
        double boxHeight;
        bool ring, shadow;
        double line, radius, opacity, glowRadius, shadowRadius, shadowOffset;
        std::optional<double> period;
    };
    using S = ContainerFrameStyle;
    const Case cases[] = {
        {"under half a pixel: nothing", frame(0.4, S::solid, 0, 1), 1, {200, 108}, 1, false, false, 0, 0, 0, 0, 0, 0, {}},
        {"half a pixel: a thin line, radius never below half of it", frame(0.5, S::solid), 1, {200, 108}, 1, true, false, 0.5, 0.25, 1, 0, 0, 0, {}},
        {"card of 2 points: nothing", frame(10, S::solid, 0, 1), 1, {2, 50}, 1, false, false, 0, 0, 0, 0, 0, 0, {}},
        {"scaled by the container's height", frame(20, S::solid, 0.25), 1, {200, 108}, 0.5, true, false, 4, 27, 1, 0, 0, 0, {}},
        {"a faded container keeps a trace", frame(10, S::solid), 0, {200, 108}, 1, true, false, 1, 0.5, 0.05, 0, 0, 0, {}},
        {"half opacity dims", frame(10, S::solid), 0.5, {200, 108}, 1, true, false, 1, 0.5, 0.5, 0, 0, 0, {}},
        {"above 1 not dimmed", frame(10, S::solid), 2, {200, 108}, 1, true, false, 1, 0.5, 1, 0, 0, 0, {}},
        {"glow halo and its breathing", frame(10, S::glow), 1, {200, 108}, 1, true, false, 1, 0.5, 1, 5, 0, 0, 2 * 1.8 / 1.15},
        {"glow without motion", frame(10, S::glow, 0, 0, 0.01), 1, {200, 108}, 1, true, false, 1, 0.5, 1, 5, 0, 0, {}},
        {"flowing cycle", frame(10, S::flowing), 1, {200, 108}, 1, true, false, 1, 0.5, 1, 0, 0, 0, 7 / 1.7},
        {"shadow spreads with the card", frame(10, S::solid, 0, 1), 1, {200, 108}, 0.5, true, true, 2, 1, 1, 0, 0.45 * 7.28, 0.35 * 7.28, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FramePlace got = framePlace(c.frame, c.boxOpacity, c.bounds, c.boxHeight);
        EXPECT_EQ(got.ring, c.ring);
        EXPECT_EQ(got.shadow, c.shadow);
        EXPECT_NEAR(got.line, c.line, 1e-9);
        EXPECT_NEAR(got.radius, c.radius, 1e-9);
        EXPECT_NEAR(got.opacity, c.opacity, 1e-9);
        EXPECT_NEAR(got.glowRadius, c.glowRadius, 1e-9);
        EXPECT_NEAR(got.shadowRadius, c.shadowRadius, 1e-9);
        EXPECT_NEAR(got.shadowOffset, c.shadowOffset, 1e-9);
        ASSERT_EQ(got.period.has_value(), c.period.has_value());
        if (c.period) {
            EXPECT_NEAR(*got.period, *c.period, 1e-9);
        }
        if (got.ring) {
            expectRect(got.path, {got.line / 2, got.line / 2, c.bounds.width - got.line, c.bounds.height - got.line});
        }
    }
}
