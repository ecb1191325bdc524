/*
 * Checks the arithmetic that turns seconds into points along the timeline and back, and what is
 * derived from it: zoom limits, ruler ticks, labels, keyframe marks and handle hits. Most tests
 * build a TimelineLayout from a duration and a width, then query it or pass it to the functions in
 * TG, often from a table of inputs and expected results. The layouts are local to each test. The
 * state shared between tests is the current AppLanguage, which the label functions read and one
 * test changes and sets back.
 */
#include "KorvessaCut/TimelineGeometry.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvessa;
namespace TG = korvessa::TimelineGeometry;

TEST(TimelineGeometry, TimeAndPositionMapBothWaysWithinTheMedia) {
    const TimelineLayout layout(100, 1000);
    const struct {
        double t, x;
    } toX[] = {{0, 0}, {50, 500}, {100, 1000}, {-5, 0}, {250, 1000}, {std::nan(""), 0}};
    // At 10 points a second, 50 s lies at 500. Times outside the media are held at its ends. NaN
    // has its own row because it fails every ordered comparison, so a simple clamp would let it
    // through.
    for (const auto& c : toX) EXPECT_DOUBLE_EQ(layout.x(c.t), c.x) << c.t;
    EXPECT_DOUBLE_EQ(layout.time(250), 25);
    EXPECT_DOUBLE_EQ(layout.time(-10), 0);
    EXPECT_DOUBLE_EQ(layout.time(5000), 100);
    // A width of 0 gives time 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(TimelineLayout(100, 0).time(10), 0);

    // Ranges are at least 2 points wide, given in either order.
    EXPECT_DOUBLE_EQ(layout.span(30, 10).x, 100);
    EXPECT_DOUBLE_EQ(layout.span(30, 10).width, 200);
    // 0.01 s would be 0.1 point wide, so the minimum of 2 applies.
    EXPECT_DOUBLE_EQ(layout.span(10, 10.01).width, 2);
    // No duration: everything at 0.
    const TimelineLayout empty(0, 800);
    EXPECT_DOUBLE_EQ(empty.x(5), 0);
    EXPECT_DOUBLE_EQ(empty.span(1, 2).x, 0);
    EXPECT_DOUBLE_EQ(empty.span(1, 2).width, 2);
    EXPECT_DOUBLE_EQ(TimelineLayout(-3, 800).duration, 0);

    EXPECT_DOUBLE_EQ(TG::contentWidth(1, 800), 800);
    EXPECT_DOUBLE_EQ(TG::contentWidth(3, 120), 600);  // narrow containers count as 200
    // A zoom below 1 counts as 1, so the content is at least as wide as its container.
    EXPECT_DOUBLE_EQ(TG::contentWidth(0.5, 800), 800);
}

TEST(TimelineGeometry, ZoomLimitAndLabel) {
    // The expected limit is fps × duration × 10 / viewport, held between 8 and 400. For 30 fps,
    // 100 s and 500 points that is 30 × 100 × 10 / 500 = 60, the zoom at which one frame is 10
    // points wide.
    const struct {
        double fps, duration, viewport, limit;
    } limits[] = {
        {24, 1, 2000, 8},       // 0.12 held at 8
        {60, 7200, 1000, 400},  // 4320 held at 400
        {30, 10, 800, 8},       // 3.75 held at 8
        {30, 100, 500, 60},
        {10, 100, 100, 120},    // at least 24 fps and 200 points count
        {30, 0, 800, 8},        // no duration counts as 1 second
    };
    for (const auto& c : limits) EXPECT_DOUBLE_EQ(TG::zoomLimit(c.fps, c.duration, c.viewport), c.limit) << c.fps;

    // One decimal below 10, whole numbers from 10 on. Up to 1.05 the label stays at a plain 1×,
    // and just above it rounds up to 1.1×.
    const struct {
        double zoom;
        const char* label;
    } labels[] = {{1, "1×"}, {1.05, "1×"}, {1.0501, "1.1×"}, {9.94, "9.9×"}, {10, "10×"}, {123.4, "123×"}};
    for (const auto& c : labels) EXPECT_EQ(TG::zoomLabel(c.zoom), QString::fromUtf8(c.label)) << c.zoom;
}

TEST(TimelineGeometry, RulerTicksAndLabels) {
    // A 3-hour file in 1000 points: 600 s would be 55.6 points, so 900 s steps.
    const auto long3h = TG::tickTimes(TimelineLayout(10800, 1000));
    // 10800 / 900 makes 12 steps, and the tick at 0 makes 13.
    ASSERT_EQ(long3h.size(), 13u);
    EXPECT_DOUBLE_EQ(long3h[1], 900);
    EXPECT_DOUBLE_EQ(long3h.back(), 10800);
    const char* labels[] = {"0.0s", "15:00", "30:00", "45:00", "1:00:00", "1:15:00"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(TG::shortTime(long3h[static_cast<std::size_t>(i)]), labels[i]);

    // Ticks stop at the duration.
    EXPECT_EQ(TG::tickTimes(TimelineLayout(25, 170)), (std::vector<double> {0, 10, 20}));
    EXPECT_EQ(TG::tickTimes(TimelineLayout(30.0005, 210)).back(), 30);
    EXPECT_TRUE(TG::tickTimes(TimelineLayout(0, 800)).empty());
    // Very short media at a wide zoom: 0.1 s steps, at most 301 ticks.
    EXPECT_EQ(TG::tickTimes(TimelineLayout(3600, 400 * 3600 * 10)).size(), 301u);
    // A step longer than the media counts with the full width; only the start fits.
    EXPECT_EQ(TG::tickTimes(TimelineLayout(0.05, 200)), (std::vector<double> {0}));

    // Below 10 s the value is rounded to one decimal, so 9.96 shows as 10.0s. From 10 s on it is
    // cut down to whole seconds, so 59.9 stays 59s and 3599.9 stays 59:59 instead of running into
    // the next unit.
    const struct {
        double t;
        const char* label;
    } shortTimes[] = {{0, "0.0s"}, {9.96, "10.0s"}, {12.7, "12s"}, {59.9, "59s"}, {60, "1:00"}, {61.5, "1:01"},
                      {3599.9, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
    for (const auto& c : shortTimes) EXPECT_EQ(TG::shortTime(c.t), c.label) << c.t;
}

// The ruler's seconds and the zoom are numbers of the studio's language.
TEST(TimelineGeometry, LabelsWriteNumbersInTheStudiosLanguage) {
    // The languages differ in decimal sign, in the space before the unit and in the unit itself;
    // Arabic also has its own digits and decimal separator, written here as escapes. The form with
    // a colon has no unit, as the last German row shows.
    const struct {
        AppLanguage language;
        double t;
        const char* time;
        double zoom;
        const char* factor;
    } cases[] = {
        {AppLanguage::en, 5, "5.0s", 1.4, "1.4×"},          {AppLanguage::en, 12.7, "12s", 12, "12×"},
        {AppLanguage::de, 5, "5,0 s", 1.4, "1,4×"},         {AppLanguage::de, 12.7, "12 s", 12, "12×"},
        {AppLanguage::fr, 2.5, "2,5 s", 9.94, "9,9×"},      {AppLanguage::tr, 15, "15 sn", 1, "1×"},
        {AppLanguage::ar, 5, "\u0665\u066B\u0660 \u062B", 1.4, "\u0661\u066B\u0664×"},
        {AppLanguage::de, 61.5, "1:01", 1.05, "1×"},
    };
    for (const auto& c : cases) {
        AppLanguage::setCurrent(c.language);
        EXPECT_EQ(TG::shortTime(c.t).toStdString(), c.time) << c.language.rawValue() << " " << c.t;
        EXPECT_EQ(TG::zoomLabel(c.zoom).toStdString(), c.factor) << c.language.rawValue() << " " << c.zoom;
    }
    // The language outlives this test, and other tests in the same process expect English labels.
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST(TimelineGeometry, FrameTicksAndKeyframeMarks) {
    EXPECT_TRUE(TG::showsFrameTicks(TimelineLayout(10, 2400), 30));    // 8 points a frame
    EXPECT_FALSE(TG::showsFrameTicks(TimelineLayout(10, 2000), 30));   // 6.7 points
    EXPECT_FALSE(TG::showsFrameTicks(TimelineLayout(200, 60000), 30)); // 6000 frames
    EXPECT_TRUE(TG::showsFrameTicks(TimelineLayout(199.9, 60000), 30));
    // One frame a second gets no ticks, although each frame would be 2400 points wide.
    EXPECT_FALSE(TG::showsFrameTicks(TimelineLayout(10, 24000), 1));
    EXPECT_FALSE(TG::showsFrameTicks(TimelineLayout(0, 24000), 30));

    const TimelineLayout layout(10, 100);  // 10 points a second
    const std::vector<double> keys {-1, 0, 0.2, 0.4, 0.5, 2, 2.35, 10, 11};
    // -1 and 11 lie outside the media and are dropped. The gap is measured from the last mark
    // kept: 2 is too close to 0, 4 is just far enough, 5 is too close to 4. 23.5 is 3.5 points
    // after 20, so it appears only with the gap of 3 below.
    EXPECT_EQ(TG::keyframeMarks(layout, keys, 4), (std::vector<double> {0, 4, 20, 100}));
    EXPECT_EQ(TG::keyframeMarks(layout, keys, 3), (std::vector<double> {0, 4, 20, 23.5, 100}));
    EXPECT_TRUE(TG::keyframeMarks(layout, {}, 4).empty());
}

TEST(TimelineGeometry, EdgeHitTestPrefersTheNearerHandleAndTiesGoToTheStart) {
    const TimelineLayout layout(100, 1000);
    // With in at 10 and out at 12 the handles lie at 100 and 120. 105 is 5 points from the start;
    // 116 is 4 from the end and 16 from the start. A missing handle can't be hit.
    const struct {
        double px;
        std::optional<double> in, out;
        std::optional<CutEditEdge> hit;
    } cases[] = {
        {105, 10, 12, CutEditEdge::start},
        {116, 10, 12, CutEditEdge::end},
        {110, 10, 10, CutEditEdge::start},  // both at one x
        {110, 10, std::nullopt, CutEditEdge::start},  // the reach includes 10 points
        {110.5, 10, std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt, std::nullopt},
        {500, std::nullopt, 50, CutEditEdge::end},
    };
    for (const auto& c : cases) EXPECT_EQ(TG::hitEdge(c.px, layout, c.in, c.out), c.hit) << c.px;
    // Without a duration both handles sit at 0.
    EXPECT_EQ(TG::hitEdge(-10, TimelineLayout(0, 800), 5, 7), CutEditEdge::start);
    // One point beyond the reach of 10.
    EXPECT_EQ(TG::hitEdge(11, TimelineLayout(0, 800), 5, 7), std::nullopt);
}
