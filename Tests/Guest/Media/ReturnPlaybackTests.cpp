// The return sound's jitter buffer on a driven render: priming, catch-up, cut-back, overflow,
// fades, muting and a render that finds the ring busy.

#include "Media/ReturnPlayback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <future>
#include <vector>

using namespace korvessa;

// Allocations made on this thread while `countingAllocations` is set (the render must make none).
namespace {
thread_local bool countingAllocations = false;
thread_local int allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (countingAllocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow pair too (std::stable_sort's buffer): otherwise another allocator's block reaches free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countingAllocations) ++allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int kFramesPerMs = 48;

// Interleaved frames whose left sample is `value(frame)` and right its negative.
template <class F>
std::vector<float> frames(int count, int first, F value) {
    std::vector<float> out(2 * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[2 * i] = value(first + i);
        out[2 * i + 1] = -value(first + i);
    }
    return out;
}

float constant(int) { return 0.5f; }
float ramp(int frame) { return static_cast<float>(frame) * 1e-4f; }

struct Driven {
    double now = 100;
    std::vector<std::string> reports;
    std::vector<int> playedCalls;
    ReturnPlayback buffer {[this] { return now; }};
    std::vector<float> left, right;
    int fed = 0;

    Driven() {
        buffer.setOnReport([this](const std::string& line) { reports.push_back(line); });
        buffer.setOnPlayed([this](const float*, const float*, int n) { playedCalls.push_back(n); });
    }
    template <class F>
    void feed(int count, F value) {
        auto block = frames(count, fed, value);
        fed += count;
        buffer.play(block.data(), count);
    }
    void render(int n) {
        left.assign(static_cast<std::size_t>(n), 9.0f);
        right.assign(static_cast<std::size_t>(n), 9.0f);
        buffer.render(left.data(), right.data(), n);
    }
};

} // namespace

TEST(ReturnPlayback, StartsOnlyAt80MsAndFadesIn) {
    Driven d;
    d.feed(80 * kFramesPerMs - 1, constant);
    d.render(128);
    for (float v : d.left) EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(d.buffer.state().primed);
    d.feed(1, constant);
    d.render(128);
    for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(d.left[k], 0.5f * (k + 1) / 64) << k;
    for (int k = 64; k < 128; ++k) {
        EXPECT_FLOAT_EQ(d.left[k], 0.5f) << k;
        EXPECT_FLOAT_EQ(d.right[k], -0.5f) << k;
    }
    EXPECT_TRUE(d.buffer.state().primed);
    EXPECT_EQ(d.buffer.state().filled, ReturnPlayback::targetSamples - 2 * 128);
}

TEST(ReturnPlayback, CutsBackToTheNewest80MsPast250Ms) {
    struct Case {
        int frames;
        int filled;
        int trims;
        int firstKeptFrame;
        double step;  // 250 ms held plays at the 2 % cap
    };
    const Case cases[] = {
        {250 * kFramesPerMs, 24000, 0, 0, 1.02},                              // exactly 250 ms: all kept
        {250 * kFramesPerMs + 1, 7680, 1, 250 * kFramesPerMs + 1 - 3840, 1.0},  // one frame more: newest 80 ms
        {1200 * kFramesPerMs, 7680, 1, 1200 * kFramesPerMs - 3840, 1.0},     // over a second in one block
    };
    for (const Case& c : cases) {
        Driven d;
        d.feed(c.frames, ramp);
        const auto s = d.buffer.state();
        EXPECT_EQ(s.filled, c.filled) << c.frames;
        EXPECT_EQ(s.trims, c.trims) << c.frames;
        EXPECT_TRUE(s.blendPending == (c.trims > 0)) << c.frames;
        // After the 64-frame fade-in the kept sound plays from its first frame on.
        d.render(100);
        EXPECT_NEAR(d.left[80], ramp(c.firstKeptFrame) + 80 * c.step * 1e-4, 2e-6) << c.frames;
    }
}

TEST(ReturnPlayback, PlaysFasterAboveTargetPlus40Ms) {
    // 150 ms buffered: excess 6720 samples, step 1 + min(6720 / 96000 * 0.2 + 0.004, 0.02) = 1.018.
    Driven d;
    d.feed(150 * kFramesPerMs, ramp);
    d.render(480);
    for (int k = 64; k < 480; ++k) EXPECT_NEAR(d.left[k], ramp(0) + k * 1.018f * 1e-4f, 2e-6) << k;
    auto s = d.buffer.state();
    EXPECT_EQ(s.filled, 14400 - 2 * 488);  // p ends at 488.64
    EXPECT_NEAR(s.readFraction, 0.64, 1e-6);
    EXPECT_EQ(s.caughtUp, 8);

    // 110 ms and no catch-up under way: played at normal speed.
    Driven normal;
    normal.feed(110 * kFramesPerMs, ramp);
    normal.render(480);
    for (int k = 64; k < 480; ++k) EXPECT_FLOAT_EQ(normal.left[k], ramp(k)) << k;
    s = normal.buffer.state();
    EXPECT_EQ(s.filled, 110 * 96 - 960);
    EXPECT_EQ(s.readFraction, 0);
    EXPECT_EQ(s.caughtUp, 0);
}

TEST(ReturnPlayback, CatchUpCarriesOnUntilTheExcessIsGone) {
    Driven d;
    d.feed(121 * kFramesPerMs, ramp);  // 41 ms over the target
    int renders = 0;
    while (d.buffer.state().filled > ReturnPlayback::targetSamples && renders < 200) {
        d.render(48);
        ++renders;
        ASSERT_TRUE(d.buffer.state().primed);
    }
    ASSERT_LT(renders, 200);
    // Back at the target, the next call copies at normal speed: catch-up stopped by itself.
    d.render(48);
    const auto s = d.buffer.state();
    EXPECT_TRUE(s.primed);
    EXPECT_EQ(s.readFraction, 0);
    EXPECT_EQ(s.underruns, 0);
    EXPECT_GT(s.caughtUp, 0);
}

TEST(ReturnPlayback, ADryStreamFadesOutAndRestartsWithAFadeIn) {
    Driven d;
    d.feed(80 * kFramesPerMs, constant);
    d.render(3840 + 160);  // 3840 frames in hand
    for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(d.left[3840 - 64 + k], 0.5f * (1 - (k + 1) / 64.0f)) << k;
    for (int k = 3840; k < 4000; ++k) EXPECT_EQ(d.left[k], 0.0f);
    auto s = d.buffer.state();
    EXPECT_FALSE(s.primed);
    EXPECT_EQ(s.underruns, 1);

    d.render(256);  // later calls: silence
    for (float v : d.left) EXPECT_EQ(v, 0.0f);
    d.feed(40 * kFramesPerMs, constant);  // not yet 80 ms
    d.render(256);
    for (float v : d.left) EXPECT_EQ(v, 0.0f);
    d.feed(40 * kFramesPerMs, constant);
    d.render(32);  // fewer than 64 frames: the fade spans the call
    for (int k = 0; k < 32; ++k) EXPECT_FLOAT_EQ(d.left[k], 0.5f * (k + 1) / 32) << k;
}

TEST(ReturnPlayback, ACallThatRunsDryWithNothingRampsFromTheLastValue) {
    Driven d;
    d.feed(80 * kFramesPerMs, constant);
    d.render(3840);  // exactly empties the ring, last value 0.5
    d.render(100);
    for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(d.left[k], 0.5f * (1 - (k + 1) / 64.0f)) << k;
    for (int k = 64; k < 100; ++k) EXPECT_EQ(d.left[k], 0.0f);
    EXPECT_EQ(d.buffer.state().lastLeft, 0.0f);
}

TEST(ReturnPlayback, MutedSpeakersPlaySilenceAndDrainTheRing) {
    Driven d;
    d.feed(100 * kFramesPerMs, constant);
    d.buffer.outputMuted = true;
    d.render(480);
    for (float v : d.left) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(d.buffer.state().filled, 100 * 96 - 960);
    EXPECT_TRUE(d.playedCalls.empty());  // the echo reference hears nothing of it
    d.render(4800);
    EXPECT_EQ(d.buffer.state().filled, 0);

    d.buffer.outputMuted = false;
    d.feed(80 * kFramesPerMs, constant);
    d.render(128);
    EXPECT_FLOAT_EQ(d.left[0], 0.5f / 64);  // starts unprimed, with a fade-in
    EXPECT_FLOAT_EQ(d.left[100], 0.5f);
    EXPECT_EQ(d.playedCalls, std::vector<int>({128}));
}

TEST(ReturnPlayback, ZeroFramesChangeNothing) {
    Driven d;
    d.feed(100 * kFramesPerMs, constant);
    d.render(200);
    const auto before = d.buffer.state();
    const auto calls = d.playedCalls.size();
    d.buffer.render(d.left.data(), d.right.data(), 0);
    const auto after = d.buffer.state();
    EXPECT_EQ(after.filled, before.filled);
    EXPECT_EQ(after.lastLeft, before.lastLeft);
    EXPECT_EQ(d.playedCalls.size(), calls);
}

TEST(ReturnPlayback, StatisticsAtMostEveryFiveSeconds) {
    Driven d;
    d.feed(960, constant);
    d.now = 104.9;
    d.feed(960, constant);
    EXPECT_TRUE(d.reports.empty());
    d.now = 105.0;
    d.feed(960, constant);
    ASSERT_EQ(d.reports.size(), 1u);
    EXPECT_EQ(d.reports[0], "Korvessa Guest: return sound 2880 frames in 5s, 0 dry spells, 40 ms held, 0 ms caught up, 0 cut back");
    EXPECT_EQ(d.buffer.state().playedFrames, 0);
}

TEST(ReturnPlayback, RenderNeverWaitsForTheRingLock) {
    Driven d;
    d.feed(100 * kFramesPerMs, constant);
    d.render(480);
    auto held = d.buffer.holdRingForTesting();
    std::vector<float> left(256, 9), right(256, 9);
    auto done = std::async(std::launch::async, [&] { d.buffer.render(left.data(), right.data(), 256); });
    // A render that waited for the lock would still be waiting when it is let go.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    held.unlock();
    for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(left[k], 0.5f * (1 - (k + 1) / 64.0f)) << k;
    for (int k = 64; k < 256; ++k) EXPECT_EQ(left[k], 0.0f);
    // The missed call counts as a dry spell and the sound comes back with a fade-in.
    d.render(128);
    const auto s = d.buffer.state();
    EXPECT_EQ(s.underruns, 1);
    EXPECT_FLOAT_EQ(d.left[0], 0.5f / 64);
}

TEST(ReturnPlayback, RenderAllocatesNothing) {
    Driven d;
    int played = 0;
    d.buffer.setOnPlayed([&](const float*, const float*, int) { ++played; });
    std::vector<float> left(1024), right(1024);
    auto render = [&](int n) {
        countingAllocations = true;
        d.buffer.render(left.data(), right.data(), n);
        countingAllocations = false;
    };
    render(256);                       // unprimed
    d.feed(200 * kFramesPerMs, ramp);  // primes and catches up
    for (int i = 0; i < 10; ++i) render(480);
    d.feed(10 * kFramesPerMs, ramp);
    render(1024);  // runs dry
    render(128);   // silence
    d.buffer.outputMuted = true;
    render(128);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(played, 13);
}
