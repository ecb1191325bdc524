// The peak meters as drawn: the decibel scale and its zones, the fall-back, the upright form,
// the mute veil, and a hidden meter catching up.

#include "PanelTestSupport.hpp"

#include "Korvessa/AudioDesk/PanelStyle.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"

#include <gtest/gtest.h>

using namespace korvessa;
using test::near;
using test::rendered;

namespace {

QColor full(const ThemedColor& colour) { return colour.resolve(false); }

// A horizontal meter of the mixer's size, shown: its bar track is 139 points long.
std::unique_ptr<LevelMeter> shownMeter() {
    auto meter = std::make_unique<LevelMeter>();
    meter->resize(meter->sizeHint());
    meter->show();
    QApplication::processEvents();
    return meter;
}

} // namespace

TEST(PeakMeterView, BarIsLinearInDecibelsFromMinus60ToFullScale) {
    test::ensureApplication();
    struct Case {
        float level;
        double drawn;
    };
    const Case cases[] = {
        {1.0f, 139}, {2.0f, 139},          // full scale and above fill the bar
        {0.1f, 92.5},                      // -20 dB: two thirds, in half-point steps
        {0.001f, 0}, {0.00105f, 0},        // -60 and -59.6 dB draw nothing
    };
    for (const auto& c : cases) {
        auto meter = shownMeter();
        meter->setLevel(c.level);
        EXPECT_DOUBLE_EQ(meter->barRect().width(), c.drawn) << c.level;
        EXPECT_DOUBLE_EQ(meter->barRect().left(), 0.5);
    }
    auto sliver = shownMeter();
    sliver->setLevel(0.0011f);  // -59.2 dB
    EXPECT_GT(sliver->barRect().width(), 0);
    EXPECT_LE(sliver->barRect().width(), 2);
}

TEST(PeakMeterView, FullBarShowsTheThreeZonesAndAPartBarOnlyTheFirst) {
    test::ensureApplication();
    auto meter = shownMeter();
    meter->setLevel(1.0f);
    QImage image = rendered(*meter);
    // Zone edges at 92.7 (-20 dBFS) and 118.6 (-9 dBFS) points along the track.
    EXPECT_TRUE(near(image.pixelColor(40, 6), full(PanelStyle::green())));
    EXPECT_TRUE(near(image.pixelColor(105, 6), full(PanelStyle::yellow())));
    EXPECT_TRUE(near(image.pixelColor(130, 6), full(PanelStyle::red())));

    auto part = shownMeter();
    part->setLevel(0.1f);
    image = rendered(*part);
    EXPECT_TRUE(near(image.pixelColor(40, 6), full(PanelStyle::green())));
    EXPECT_FALSE(near(image.pixelColor(105, 6), full(PanelStyle::yellow()), 60)) << "only the dim track there";
    EXPECT_FALSE(near(image.pixelColor(130, 6), full(PanelStyle::red()), 60));
}

TEST(PeakMeterView, RisesAtOnceAndFallsBackByAFixedStep) {
    test::ensureApplication();
    auto meter = shownMeter();
    const float levels[] = {1.0f, 0.0f, 0.0f, 0.9f, 0.85f};
    const float shown[] = {1.0f, 0.78f, 0.6084f, 0.9f, 0.85f};
    double previousWidth = 1e9;
    for (int i = 0; i < 5; ++i) {
        meter->setLevel(levels[i]);
        EXPECT_FLOAT_EQ(meter->displayLinear(), shown[i]) << "update " << i;
        if (i == 1 || i == 2) {
            EXPECT_LT(meter->barRect().width(), previousWidth);
            EXPECT_GT(meter->barRect().width(), 100);  // about -2.2 dB per update, not a drop
        }
        previousWidth = meter->barRect().width();
    }
}

TEST(PeakMeterView, UprightMeterGrowsFromTheBottom) {
    test::ensureApplication();
    VerticalLevelMeter meter;
    meter.resize(12, 62);
    meter.show();
    QApplication::processEvents();
    meter.setLevel(0.1f);  // two thirds of a 61-point track, in half-point steps
    EXPECT_DOUBLE_EQ(meter.barRect().height(), 40.5);
    EXPECT_DOUBLE_EQ(meter.barRect().bottom(), 61.5);
    const QImage image = rendered(meter);
    EXPECT_TRUE(near(image.pixelColor(6, 55), full(PanelStyle::green())));
    EXPECT_FALSE(near(image.pixelColor(6, 5), full(PanelStyle::red()), 60));
    EXPECT_FALSE(near(image.pixelColor(6, 15), full(PanelStyle::green()), 60));
}

TEST(PeakMeterView, MutedMeterShowsTheVeilAndNoBar) {
    test::ensureApplication();
    auto meter = shownMeter();
    const QColor track = rendered(*meter).pixelColor(40, 6);
    meter->setLevel(1.0f);
    meter->setMuted(true);
    EXPECT_EQ(meter->barRect().width(), 0);
    QColor veiled = rendered(*meter).pixelColor(40, 6);
    EXPECT_GT(veiled.red() - veiled.green(), track.red() - track.green() + 40) << "a red veil over the track";

    meter->setLevel(0.5f);
    EXPECT_EQ(meter->barRect().width(), 0) << "levels draw nothing while muted";
    meter->setMuted(false);
    EXPECT_GT(meter->barRect().width(), 100);
    EXPECT_TRUE(near(rendered(*meter).pixelColor(40, 6), full(PanelStyle::green()))) << "the veil is gone";
}

TEST(PeakMeterView, HiddenMeterKeepsItsValueAndCatchesUpWhenShown) {
    test::ensureApplication();
    LevelMeter meter;
    meter.resize(meter.sizeHint());
    meter.setLevel(1.0f);
    EXPECT_FLOAT_EQ(meter.displayLinear(), 1.0f);
    EXPECT_EQ(meter.reach(), -1) << "nothing is placed while hidden";
    meter.show();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(meter.barRect().width(), 139);
}
