// The virtual microphone's sample clock.

#include "KorvessaAudio/DeviceClock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvessa::test {
namespace {

using audio::DeviceClock;

struct Cycle {
    std::optional<std::uint64_t> ticks;
    std::uint32_t frames;
    std::uint64_t expected;
};

TEST(DeviceClockTest, FollowsTheGraphClockAndFallsBackToDeliveredFrames) {
    const struct {
        const char* name;
        std::vector<Cycle> cycles;
    } cases[] = {
        {"steady quanta", {{100000, 512, 0}, {100512, 512, 512}, {101024, 512, 1024}}},
        {"a skipped cycle moves the clock on", {{100000, 512, 0}, {101024, 512, 1024}, {101536, 512, 1536}}},
        {"the graph clock went backwards", {{100000, 512, 0}, {50, 512, 512}, {562, 512, 1024}}},
        {"another driver's clock: a jump of more than a second",
         {{100000, 256, 0}, {100000 + 48001, 512, 256}, {100000 + 48513, 512, 768}}},
        {"a jump of exactly a second is real time", {{100000, 256, 0}, {148000, 512, 48000}}},
        {"no graph clock", {{std::nullopt, 480, 0}, {std::nullopt, 512, 480}, {1000, 512, 992}, {1512, 512, 1504}}},
        {"a clock that does not move", {{7000, 512, 0}, {7000, 512, 512}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceClock clock;
        for (const auto& cycle : c.cycles) EXPECT_EQ(clock.cycle(cycle.ticks, cycle.frames), cycle.expected);
    }
}

TEST(DeviceClockTest, RestartStartsAgainAtZero) {
    DeviceClock clock;
    clock.cycle(1000, 512);
    EXPECT_EQ(clock.cycle(1512, 512), 512u);
    clock.restart();
    EXPECT_EQ(clock.cycle(900000, 512), 0u);
    EXPECT_EQ(clock.cycle(900512, 512), 512u);
}

TEST(DeviceClockTest, ConvertsGraphTicksToFramesAt48k) {
    EXPECT_EQ(DeviceClock::ticksAt48k(123456789, 1, 48000), 123456789u);
    EXPECT_EQ(DeviceClock::ticksAt48k(44100, 1, 44100), 48000u);
    EXPECT_EQ(DeviceClock::ticksAt48k(96000, 1, 96000), 48000u);
    EXPECT_EQ(DeviceClock::ticksAt48k(1ull << 62, 1, 96000), 1ull << 61) << "no overflow on large positions";
    EXPECT_EQ(DeviceClock::ticksAt48k(5, 0, 48000), std::nullopt);
    EXPECT_EQ(DeviceClock::ticksAt48k(5, 1, 0), std::nullopt);
}

} // namespace
} // namespace korvessa::test
