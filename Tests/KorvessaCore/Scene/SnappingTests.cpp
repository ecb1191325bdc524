#include <gtest/gtest.h>

#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;

namespace {
const Size hd {1920, 1080};
ShowContainer same(const ShowContainer& b) { return b; }
} // namespace

TEST(Snapping, MoveTargets) {
    struct Case {
        const char* name;
        Rect start;
        std::vector<ShowContainer> others;
        Rect expected;
    };
    const double px = 1 / 1920.0, py = 1 / 1080.0;
    const Case cases[] = {
        {"left edge 10 px from the canvas edge", {10 * px, 0.37, 0.2, 0.2}, {}, {0, 0.37, 0.2, 0.2}},
        {"left edge 15 px away stays", {15 * px, 0.37, 0.2, 0.2}, {}, {15 * px, 0.37, 0.2, 0.2}},
        {"right edge to canvas edge", {0.8 - 5 * px, 0.37, 0.2, 0.2}, {}, {0.8, 0.37, 0.2, 0.2}},
        {"centre to canvas centre", {0.4 + 3 * px, 0.4 - 4 * py, 0.2, 0.2}, {}, {0.4, 0.4, 0.2, 0.2}},
        {"centre to grid line 0.3", {0.205, 0.37, 0.2, 0.2}, {}, {0.2, 0.37, 0.2, 0.2}},
        {"edges never to grid lines", {0.31, 0.37, 0.15, 0.15}, {}, {0.31, 0.37, 0.15, 0.15}},
        {"left edge to another box's right edge", {0.61 + 5 * px, 0.37, 0.2, 0.2}, {box("o", {0.31, 0.05, 0.3, 0.2})},
         {0.61, 0.37, 0.2, 0.2}},
    };
    for (const auto& c : cases) {
        auto result = ShowContainers::snapped(box("b", c.start), c.others, hd, ShowContainers::SnapMode::move(), 14, same);
        SCOPED_TRACE(c.name);
        expectRect(result.rect(), c.expected, 1e-9);
    }
}

TEST(Snapping, EqualDistancesKeepTheEarlierTarget) {
    // Exact binary fractions: the canvas edge and the other box's right edge are both 5 px away.
    const double px = 1 / 1024.0;
    auto other = box("o", {-0.25, 0.05, 0.25 + 10 * px, 0.2});
    auto result = ShowContainers::snapped(box("b", {5 * px, 0.37, 0.2, 0.2}), {other}, {1024, 1024},
                                          ShowContainers::SnapMode::move(), 14, same);
    EXPECT_EQ(result.x, 0);
    other.setRect({-0.25, 0.05, 0.25 + 9 * px, 0.2});
    result = ShowContainers::snapped(box("b", {5 * px, 0.37, 0.2, 0.2}), {other}, {1024, 1024},
                                     ShowContainers::SnapMode::move(), 14, same);
    EXPECT_EQ(result.x, 9 * px);
}

TEST(Snapping, ResizeCorners) {
    const double py = 1 / 1080.0;
    // Top-right towards the top edge: stops at 1 when the height allows.
    auto r = ShowContainers::snapped(box("b", {0.31, 0.5, 0.2, 0.5 - 6 * py}), {}, hd,
                                     ShowContainers::SnapMode::resizing(ContainerCorner::topRight), 14, same);
    expectRect(r.rect(), {0.31, 0.5, 0.2, 0.5});
    // A line that would leave less than 0.08 of height is not taken.
    r = ShowContainers::snapped(box("b", {0.31, 0.95, 0.2, 0.05 - 6 * py}), {}, hd,
                                ShowContainers::SnapMode::resizing(ContainerCorner::topRight), 14, same);
    expectRect(r.rect(), {0.31, 0.95, 0.2, 0.05 - 6 * py});
    // Bottom-left: the left edge moves onto the grid line, the right edge stays.
    r = ShowContainers::snapped(box("b", {0.405, 0.33, 0.3, 0.3}), {}, hd,
                                ShowContainers::SnapMode::resizing(ContainerCorner::bottomLeft), 14, same);
    expectRect(r.rect(), {0.4, 0.33, 0.305, 0.3});
    // The clamp is applied before and after.
    auto clamp = [](const ShowContainer& b) { return ShowContainers::clamped(b); };
    r = ShowContainers::snapped(box("b", {0.5, 0.5, 0.01, 0.01}), {}, hd, ShowContainers::SnapMode::move(), 0, clamp);
    EXPECT_DOUBLE_EQ(r.w, 0.08);
}

TEST(Guides, CanvasGridAndOtherBoxes) {
    // Alone: the centre lines on the canvas centre, an edge on a grid line.
    auto guides = ShowContainers::alignGuides(box("b", {0.3, 0.25, 0.4, 0.33}), {}, hd, 0.5);
    ASSERT_EQ(guides.size(), 3u);
    EXPECT_EQ(guides[0], (AlignGuide {true, 0.3, 0, 1, {}}));
    EXPECT_EQ(guides[1], (AlignGuide {true, 0.5, 0, 1, {0.25 + 0.33 / 2}}));
    EXPECT_EQ(guides[2], (AlignGuide {true, 0.7, 0, 1, {}}));
    // Centre against another box's centre: the span covers both, both centres are marked.
    auto b = box("b", {0.13, 0.63, 0.2, 0.2});
    auto other = box("o", {0.18, 0.05, 0.1, 0.1});
    guides = ShowContainers::alignGuides(b, {b, other}, hd, 0.5);
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_TRUE(guides[0].isVertical);
    EXPECT_NEAR(guides[0].position, 0.23, 1e-12);
    EXPECT_NEAR(guides[0].start, 0.05, 1e-12);
    EXPECT_NEAR(guides[0].end, 0.83, 1e-12);
    ASSERT_EQ(guides[0].marks.size(), 2u);
    EXPECT_NEAR(guides[0].marks[0], 0.73, 1e-12);
    EXPECT_NEAR(guides[0].marks[1], 0.1, 1e-12);
    // A second box matching the same centre adds its own mark, the box's centre only once.
    auto third = box("t", {0.13, 0.3, 0.2, 0.1});
    guides = ShowContainers::alignGuides(b, {b, other, third}, hd, 0.5);
    ASSERT_EQ(guides.size(), 3u);
    EXPECT_EQ(guides[1].marks.size(), 3u);
    // Horizontal guides come after the vertical ones.
    guides = ShowContainers::alignGuides(box("b", {0.13, 0.2, 0.2, 0.05}), {}, hd, 0.5);
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_FALSE(guides[0].isVertical);
    EXPECT_DOUBLE_EQ(guides[0].position, 0.2);
}

TEST(NeighborGaps, NearestOnEachSide) {
    auto b = box("b", {0.4, 0.4, 0.2, 0.2});
    std::vector<ShowContainer> others {box("l1", {0.05, 0.4, 0.3, 0.2}), box("l2", {0.2, 0.45, 0.15, 0.1}),
                                       box("r", {0.6, 0.3, 0.2, 0.3}), box("below", {0.45, 0.1, 0.1, 0.25}),
                                       box("thin", {0.1, 0.59, 0.1, 0.2})};
    auto spans = ShowContainers::neighborGaps(b, others, hd, {0, 0, 1, 1});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].gap, 96);  // 0.05 of 1920
    EXPECT_DOUBLE_EQ(spans[0].startX, 0.4);
    EXPECT_DOUBLE_EQ(spans[0].endX, 0.35);
    EXPECT_DOUBLE_EQ(spans[0].startY, 0.5);
    EXPECT_EQ(spans[1].gap, 0);  // touching
    EXPECT_EQ(spans[2].gap, 54);  // 0.05 of 1080
    EXPECT_DOUBLE_EQ(spans[2].startY, 0.4);
    EXPECT_DOUBLE_EQ(spans[2].endY, 0.35);
    // Mapped into the target rectangle.
    auto mapped = ShowContainers::neighborGaps(b, {others[2]}, hd, {100, 50, 200, 100});
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_DOUBLE_EQ(mapped[0].startX, 100 + 0.6 * 200);
    EXPECT_DOUBLE_EQ(mapped[0].startY, 50 + 0.5 * 100);
    // Overlapping by only 0.02 vertically gives no horizontal gap.
    EXPECT_TRUE(ShowContainers::neighborGaps(b, {box("o", {0.7, 0.585, 0.2, 0.2})}, hd, {0, 0, 1, 1}).empty());
}

TEST(Places, EveryPresetPlace) {
    const Rect start {0.2, 0.3, 0.4, 0.2};
    const double e = 0.05;
    struct Case {
        ContainerPlace place;
        Rect expected;
    };
    const Case cases[] = {
        {ContainerPlace::fill, {e, e, 0.9, 0.9}},
        {ContainerPlace::center, {0.3, 0.4, 0.4, 0.2}},
        {ContainerPlace::left, {e, 0.3, 0.4, 0.2}},
        {ContainerPlace::right, {0.55, 0.3, 0.4, 0.2}},
        {ContainerPlace::top, {0.2, 0.75, 0.4, 0.2}},
        {ContainerPlace::bottom, {0.2, e, 0.4, 0.2}},
        {ContainerPlace::leftCenter, {e, 0.4, 0.4, 0.2}},
        {ContainerPlace::rightCenter, {0.55, 0.4, 0.4, 0.2}},
        {ContainerPlace::topCenter, {0.3, 0.75, 0.4, 0.2}},
        {ContainerPlace::bottomCenter, {0.3, e, 0.4, 0.2}},
        {ContainerPlace::topLeft, {e, 0.75, 0.4, 0.2}},
        {ContainerPlace::topRight, {0.55, 0.75, 0.4, 0.2}},
        {ContainerPlace::bottomLeft, {e, e, 0.4, 0.2}},
        {ContainerPlace::bottomRight, {0.55, e, 0.4, 0.2}},
    };
    ASSERT_EQ(std::size(cases), allCases<ContainerPlace>().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.place)));
        auto b = box("b", start, {StageFill::web()});
        b.title = "kept";
        auto placed = ShowContainers::placed(b, c.place, e);
        expectRect(placed.rect(), c.expected);
        EXPECT_EQ(placed.title, "kept");
    }
    expectRect(ShowContainers::placed(box("b", start), ContainerPlace::fill, 0).rect(), {0, 0, 1, 1});
    expectRect(ShowContainers::placed(box("b", start), ContainerPlace::fill, 0.5).rect(), {0.2, 0.2, 0.6, 0.6});
    EXPECT_EQ(titleKey(ContainerPlace::bottomCenter), "scenes.place.bottomCenter");
}
