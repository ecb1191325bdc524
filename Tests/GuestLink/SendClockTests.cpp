// A send track's media clock placed on the pipeline's running time, read back as the payloader
// does (running time to RTP ticks, rounded down).

#include "GuestLink/Rtc/SendClock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvessa::rtc {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

std::uint64_t payloaderTicks(std::uint64_t ns, std::uint64_t rate) { return (unsigned __int128)ns * rate / 1'000'000'000; }

struct Frame {
    std::uint32_t timestamp;
    std::uint64_t sentAt;  // running time, ms
};

struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<Frame> frames;
    std::vector<std::int64_t> steps;  // RTP steps the payloader makes from frame to frame
};

TEST(SendClock, RtpStepsFollowTheSendersClockThroughJumpsAndStalls) {
    const std::vector<Case> cases = {
        {"sound handed over unevenly", 48000, {{0, 1000}, {960, 1013}, {1920, 1047}, {2880, 1052}, {3840, 1081}}, {960, 960, 960, 960}},
        {"pictures at 30 a second", 90000, {{7, 333}, {3007, 366}, {6007, 400}, {9007, 433}}, {3000, 3000, 3000}},
        {"over the wrap", 48000, {{4294966336u, 5}, {0, 25}, {960, 45}}, {960, 960}},
        {"a restart goes on by the last step", 48000, {{96000, 10}, {96960, 30}, {0, 50}, {960, 70}}, {960, 960, 960}},
        {"a leap ahead of time goes on by the last step", 90000, {{0, 10}, {3000, 43}, {900000000, 76}, {900003000, 110}}, {3000, 3000, 3000}},
        {"a pause that time also took is kept", 90000, {{0, 10}, {3000, 43}, {273000, 3043}}, {3000, 270000}},
        {"a stall moves up to now", 48000, {{0, 100}, {960, 120}, {1920, 2620}, {2880, 2640}}, {960, 120000, 960}},
        {"the same time twice", 90000, {{3000, 10}, {3000, 11}, {6000, 43}}, {0, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendClock clock(c.rate);
        std::vector<std::uint64_t> times;
        for (const Frame& frame : c.frames)
            times.push_back(clock.place(frame.timestamp, frame.sentAt * kMs + 123457));
        // The first frame goes out at the moment it is sent.
        EXPECT_LE(times.front(), c.frames.front().sentAt * kMs + 123457);
        EXPECT_GT(times.front() + kMs, c.frames.front().sentAt * kMs + 123457);
        std::vector<std::int64_t> steps;
        for (std::size_t i = 1; i < times.size(); ++i)
            steps.push_back(std::int64_t(payloaderTicks(times[i], c.rate)) - std::int64_t(payloaderTicks(times[i - 1], c.rate)));
        EXPECT_EQ(steps, c.steps);
    }
}

} // namespace
} // namespace korvessa::rtc
