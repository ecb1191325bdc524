// Where the canvas puts the program and its layers, how a dragged rectangle snaps, and how often
// the desk's pulse redraws.

#include "Korvessa/GraphicsEditor/CanvasGeometry.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvessa::test {
namespace {

using namespace graphicseditor;

// Checks the four components separately with non-fatal expectations, so one failure still reports
// the others, each tagged with the case name. The absolute tolerance of 1e-6 leaves room for table
// values rounded to six decimals, such as 533.333333.
void expectRect(const Rect& actual, const Rect& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-6) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-6) << what;
}

TEST(CanvasGeometry, ContentStageAndLayersMapAsTheProgramPlacesThem) {
    ShowContainer box;
    box.id = "b";
    box.x = 0.5, box.y = 0.5, box.w = 0.5, box.h = 0.5;
    struct Case {
        const char* what;
        Size program;
        double aspect;
        Rect content;
        Rect bounds;
        std::string boxID;
        Rect norm;
        Rect world;   // program pixels
        Rect onView;  // view, y up
    };
    // Content is the largest centred area of the given aspect: 4:3 in 1080 lines is 1440 wide,
    // which leaves (1920 - 1440) / 2 = 240 on each side. An aspect of 0 skips that fitting.
    const Case cases[] = {
        {"whole picture", {1920, 1080}, 16.0 / 9.0, {0, 0, 1920, 1080}, {0, 0, 960, 540}, "", {0, 0, 0.5, 0.5}, {0, 0, 960, 540}, {0, 0, 480, 270}},
        {"4:3 content is pillarboxed", {1920, 1080}, 4.0 / 3.0, {240, 0, 1440, 1080}, {0, 0, 720, 540}, "", {0, 0, 0.5, 0.5}, {240, 0, 720, 540}, {0, 0, 360, 270}},
        {"no aspect: the whole picture", {1920, 1080}, 0, {0, 0, 1920, 1080}, {0, 0, 960, 540}, "", {0.5, 0.5, 0.5, 0.5}, {960, 540, 960, 540}, {480, 270, 480, 270}},
        {"a layer in a box", {1920, 1080}, 16.0 / 9.0, {0, 0, 1920, 1080}, {0, 0, 960, 540}, "b", {0, 0, 0.5, 0.5}, {960, 540, 480, 270}, {480, 270, 240, 135}},
        {"an unknown box is the content", {1920, 1080}, 16.0 / 9.0, {0, 0, 1920, 1080}, {0, 0, 960, 540}, "gone", {0.5, 0, 0.5, 0.5}, {960, 0, 960, 540}, {480, 0, 480, 270}},
        {"vertical content in a wide picture", {1920, 1080}, 9.0 / 16.0, {656.25, 0, 607.5, 1080}, {0, 0, 300, 533.333333}, "", {0, 0.5, 1, 0.5}, {656.25, 540, 607.5, 540}, {0, 266.666667, 300, 266.666667}},
    };
    for (const Case& c : cases) {
        const Rect content = programContent(c.program, c.aspect);
        expectRect(content, c.content, c.what);
        ShowGraphic layer;
        layer.boxID = c.boxID;
        layer.norm = c.norm;
        // The layer's norm is a fraction of its parent, either the box named by boxID or the
        // content when the ID is empty or matches no box. In the box case the parent is {960, 540,
        // 960, 540}, so half its size gives 480 by 270.
        const Rect world = worldBox(layer, {box}, content);
        expectRect(world, c.world, c.what);
        // The stage is where the whole program picture lies in view coordinates, so it can be
        // larger than the view. In the 4:3 case the scale is 720 / 1440 = 0.5, which puts the
        // stage at x = -120 with a width of 960.
        const Rect stage = stageRect(c.bounds, c.program, content);
        // The content fills the view exactly; its margins fall outside.
        expectRect(mapped(content, stage, c.program), c.bounds, c.what);
        expectRect(mapped(world, stage, c.program), c.onView, c.what);
    }
}

TEST(CanvasGeometry, YUpRectanglesAreFlippedOnceForTheWidget) {
    // A layer in the lower left of a 540-high view is drawn at the widget's bottom.
    const QRectF drawn = toWidget({10, 20, 100, 50}, 540);
    // The flip has to subtract the height as well as y: 540 - 20 - 50 = 470. The way back starts
    // from the bottom left corner, 470 + 50 = 520, and 540 - 520 gives 20 again. QRectF's bottom
    // is exactly y + height, unlike the integer QRect's.
    EXPECT_EQ(drawn, QRectF(10, 470, 100, 50));
    const Point back = fromWidget(drawn.bottomLeft(), 540);
    EXPECT_DOUBLE_EQ(back.x, 10);
    EXPECT_DOUBLE_EQ(back.y, 20);
}

TEST(CanvasGeometry, ClampingKeepsARectangleInsideItsParent) {
    // The position depends on the corrected size: width 0.01 is raised to 0.04, x is pulled up to
    // 0, and y = 0.95 drops to 1 - 0.2 = 0.8.
    expectRect(clamped({-0.1, 0.95, 0.01, 0.2}), {0, 0.8, 0.04, 0.2}, "small and out");
    expectRect(clamped({0.5, 0.5, 2, 2}), {0, 0, 1, 1}, "too large");
}

TEST(CanvasSnapping, TheNearestLineWinsAndTheLaterPairOnATie) {
    const double limit = 1.0 / 64;  // dyadic, so that ties are exact
    const std::vector<Rect> picture {{0, 0, 1, 1}};
    const Rect box {0.2, 0.6, 0.3, 0.3};
    struct Case {
        const char* what;
        Rect given;
        // Without a corner the whole rectangle shifts and keeps its size. With one, the opposite
        // edges stay put, so corner 0 moving the left edge from 0.495 to 0.5 shrinks the width
        // from 0.3 to 0.295.
        std::optional<int> corner;
        std::vector<Rect> references;
        Rect expected;
        std::vector<Guide> firstGuides;  // the snap's own guides, before alignment guides
    };
    // Each axis compares the min edge, centre and max edge with the same three lines of each
    // reference. For x = 0.006 and width 0.99 the distances are 0.006, 0.001 and 0.004, so the
    // centre wins and x becomes 0.005. In the later-line tie all the nearest distances are
    // 0.0078125, and the guide at 0.265625 shows that the last value on the last line was taken.
    const Case cases[] = {
        {"nothing near", {0.3, 0.3, 0.1, 0.1}, std::nullopt, picture, {0.3, 0.3, 0.1, 0.1}, {}},
        {"left edge to the picture's edge", {0.008, 0.3, 0.1, 0.1}, std::nullopt, picture, {0, 0.3, 0.1, 0.1}, {{true, 0}}},
        {"a centre on its line beats nearby edges", {0.006, 0.3, 0.988, 0.1}, std::nullopt, picture, {0.006, 0.3, 0.988, 0.1}, {{true, 0.5}}},
        {"the nearest of three values wins", {0.006, 0.3, 0.99, 0.1}, std::nullopt, picture, {0.005, 0.3, 0.99, 0.1}, {{true, 0.5}}},
        {"the limit itself snaps", {1.0 / 64, 0.3, 0.1, 0.1}, std::nullopt, picture, {0, 0.3, 0.1, 0.1}, {{true, 0}}},
        {"a tie goes to the later value (max edge)", {0.4765625, 0.3, 0.03125, 0.1}, std::nullopt, picture, {0.46875, 0.3, 0.03125, 0.1}, {{true, 0.5}}},
        {"a tie goes to the later line", {0.1953125, 0.3, 0.0625, 0.1}, std::nullopt, {{0, 0, 1, 1}, {0.1875, 0, 0.0625, 0.1}, {0.203125, 0, 0.0625, 0.1}}, {0.203125, 0.3, 0.0625, 0.1}, {{true, 0.265625}}},
        {"both axes", {0.205, 0.595, 0.1, 0.1}, std::nullopt, {{0, 0, 1, 1}, box}, {0.2, 0.6, 0.1, 0.1}, {{true, 0.2}, {false, 0.6}}},
        {"corner 0 moves only its edges", {0.495, 0.2, 0.3, 0.3}, 0, picture, {0.5, 0.2, 0.295, 0.3}, {{true, 0.5}}},
        {"corner 3 moves only its edges", {0.2, 0.2, 0.295, 0.795}, 3, picture, {0.2, 0.2, 0.3, 0.8}, {{true, 0.5}}},
        {"corner 1 pulls its bottom edge", {0.1, 0.004, 0.3, 0.3}, 1, picture, {0.1, 0, 0.3, 0.304}, {{false, 0}}},
    };
    for (const Case& c : cases) {
        const Snap snap = snapRect(c.given, c.corner, c.references, limit, limit);
        expectRect(snap.rect, c.expected, c.what);
        // Stops before the loop could index past the end. Extra guides are allowed because
        // alignment guides follow the snap's own, so only the leading entries are compared, with
        // the vertical guide before the horizontal one.
        ASSERT_GE(snap.guides.size(), c.firstGuides.size()) << c.what;
        for (std::size_t i = 0; i < c.firstGuides.size(); ++i) {
            EXPECT_EQ(snap.guides[i].vertical, c.firstGuides[i].vertical) << c.what;
            EXPECT_NEAR(snap.guides[i].at, c.firstGuides[i].at, 1e-9) << c.what;
        }
    }
}

TEST(CanvasSnapping, CentredLayersShowOneGuideAndTwoMarks) {
    // A rectangle centred on x = 0.5 of the picture: one guide there (not twice) and the marks at
    // its own centre and at the picture's.
    const Snap snap = snapRect({0.4, 0.1, 0.2, 0.2}, std::nullopt, {{0, 0, 1, 1}}, 0.01, 0.01);
    // Only vertical guides count, since a horizontal one may lie at 0.5 too. The comparison has a
    // tolerance because the centre is computed from 0.4 and 0.2.
    const auto at05 = std::count_if(snap.guides.begin(), snap.guides.end(), [](const Guide& g) { return g.vertical && std::abs(g.at - 0.5) < 1e-9; });
    EXPECT_EQ(at05, 1);
    // The order matters below: the rectangle's own centre (0.5, 0.2) comes first, then the
    // picture's.
    ASSERT_EQ(snap.marks.size(), 2u);
    EXPECT_NEAR(snap.marks[0].x, 0.5, 1e-9);
    EXPECT_NEAR(snap.marks[0].y, 0.2, 1e-9);
    EXPECT_NEAR(snap.marks[1].y, 0.5, 1e-9);
}

TEST(NameplateSizes, ADraggedCornerAndTheStoredSizeKeepTheirLimits) {
    // t is the dragged size relative to the size when grabbed. The result stays within 0.25 and 4,
    // and a negative t, past the anchor, gives the minimum instead of a mirrored plate.
    struct Case {
        const char* what;
        double t, dragged;
    } dragged[] = {
        {"as grabbed", 1, 1},       {"grown", 2.5, 2.5},          {"past four times", 9, 4},   {"at four times", 4, 4},
        {"shrunk", 0.5, 0.5},       {"below a quarter", 0.1, 0.25}, {"through the anchor", -1, 0.25},
    };
    for (const Case& c : dragged) EXPECT_DOUBLE_EQ(plateDragScale(c.t), c.dragged) << c.what;
    // The stored size is scale times f, held within 0.4 and 3, a narrower range than the drag
    // allows: a plate drawn at four times is stored as 3. A factor as close to 1 as 1.00005 leaves
    // the old scale untouched.
    struct Stored {
        const char* what;
        double scale, f, stored;
    } stored[] = {
        {"grown within", 1, 2, 2},         {"past three", 2, 2, 3},         {"below 0.4", 0.5, 0.5, 0.4},
        {"at 0.4", 0.8, 0.5, 0.4},         {"no growth keeps it", 1.7, 1.00005, 1.7},
        {"four times on the canvas", 1, 4, 3}, {"a quarter on the canvas", 1, 0.25, 0.4},
    };
    // The tolerance must stay far below 0.000085, the difference between 1.7 and 1.7 * 1.00005, or
    // the row without growth would prove nothing.
    for (const Stored& c : stored) EXPECT_NEAR(storedPlateScale(c.scale, c.f), c.stored, 1e-12) << c.what;
}

TEST(GraphicsDeskPulse, TimedLayersRedrawAtTheirCadence) {
    struct Case {
        const char* what;
        bool wanted, countdown, animated;
        int refreshesPerSecond;  // of 30 ticks
    };
    // A countdown sets the cadence alone, even over an animated picture: 10 refreshes, not 15, nor
    // the 20 that combining every second and every third tick would give. Without wanted there are
    // none.
    const Case cases[] = {
        {"nothing timed", false, false, false, 0},
        {"a clock over a still background", true, false, false, 1},
        {"a countdown", true, true, false, 10},
        {"a countdown over an animated picture", true, true, true, 10},
        {"an animated background picture", true, false, true, 15},
    };
    for (const Case& c : cases) {
        int refreshes = 0;
        // Thirty consecutive ticks make up one second, so the sum is the rate per second.
        for (int tick = 1; tick <= 30; ++tick) refreshes += pulseRefreshes(tick, c.wanted, c.countdown, c.animated) ? 1 : 0;
        EXPECT_EQ(refreshes, c.refreshesPerSecond) << c.what;
    }
}

} // namespace
} // namespace korvessa::test
