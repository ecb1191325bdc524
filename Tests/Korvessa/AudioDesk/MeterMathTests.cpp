#include "Korvessa/AudioDesk/MeterMath.hpp"

#include <gtest/gtest.h>

namespace MeterMath = korvessa::MeterMath;

TEST(MeterMath, DecibelTextAndFaderLaw) {
    struct Case {
        double volume;
        const char* text;
        double position;
    };
    const Case cases[] = {
        {1.0, "0.0 dB", 1.0}, {2.0, "+6.0 dB", MeterMath::faderMax()}, {0.0, "-inf dB", 0.0},
        {0.5, "-6.0 dB", std::cbrt(0.5)}, {1.004, "0.0 dB", std::cbrt(1.004)}, {5.0, "+14.0 dB", std::cbrt(5.0)},
        {0.125, "-18.1 dB", 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeterMath::decibelText(c.volume), c.text) << c.volume;
        EXPECT_NEAR(MeterMath::faderPosition(c.volume), c.position, 1e-9);
    }
    EXPECT_DOUBLE_EQ(MeterMath::volumeAt(0.5), 0.125);
    EXPECT_DOUBLE_EQ(MeterMath::scrolledVolume(2.0, 5), 2.0);  // the top stays the top
    EXPECT_DOUBLE_EQ(MeterMath::scrolledVolume(0.0, -5), 0.0);
}

TEST(MeterMath, BallisticsAndScale) {
    float d = MeterMath::nextDisplay(0, 1.0f);
    EXPECT_FLOAT_EQ(d, 1.0f);
    d = MeterMath::nextDisplay(d, 0);
    EXPECT_FLOAT_EQ(d, 0.78f);
    d = MeterMath::nextDisplay(d, 0);
    EXPECT_FLOAT_EQ(d, 0.6084f);
    EXPECT_FLOAT_EQ(MeterMath::nextDisplay(0.5f, 0.45f), 0.45f);  // a small fall is taken as it is
    EXPECT_EQ(MeterMath::drawnLength(1.0f, 140, false), 140);
    EXPECT_EQ(MeterMath::drawnLength(2.0f, 140, false), 140);
    EXPECT_EQ(MeterMath::drawnLength(0.001f, 140, false), 0);
    EXPECT_EQ(MeterMath::drawnLength(0.00105f, 140, false), 0);
    EXPECT_GT(MeterMath::drawnLength(0.0011f, 140, false), 0);
    EXPECT_EQ(MeterMath::drawnLength(1.0f, 140, true), 0);
}
