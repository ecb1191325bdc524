#include "Platform/HostClock.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

TEST(MediaTime, ComparesAndRescalesAcrossTimescales) {
    EXPECT_EQ((MediaTime{1, 30}), (MediaTime{2, 60}));
    EXPECT_LT((MediaTime{1, 30}), (MediaTime{1001, 30000}));
    EXPECT_GT((MediaTime{48000, 48000}), (MediaTime{999, 1000}));
    EXPECT_EQ((MediaTime{1001, 30000}).convertScale(90000).value, 3003);
    EXPECT_EQ((MediaTime{1, 3}).convertScale(1000).value, 333);
    // Days of nanoseconds times a large timescale do not overflow.
    const MediaTime longTime = MediaTime::fromNanos(86400LL * 30 * 1000000000LL);
    EXPECT_EQ(longTime.convertScale(90000).value, 86400LL * 30 * 90000);
    EXPECT_FALSE(MediaTime::invalid().isValid());
    EXPECT_FALSE((MediaTime::invalid() < MediaTime{1, 1}));
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")).isValid());
}

TEST(HostClock, IsMonotonic) {
    const auto a = HostClock::nowNanos();
    const auto b = HostClock::nowNanos();
    EXPECT_LE(a, b);
    EXPECT_NEAR(HostClock::nowSeconds(), static_cast<double>(HostClock::nowNanos()) / 1e9, 0.1);
}
