#include "KorvessaCore/Audio/LiveInput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using korvessa::LiveInput;

namespace {

std::vector<float> tone(int frames, double& phase, double step = 0.05) {
    std::vector<float> block(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto v = static_cast<float>(0.5 * std::sin(phase));
        block[static_cast<std::size_t>(2 * i)] = block[static_cast<std::size_t>(2 * i + 1)] = v;
        phase += step;
    }
    return block;
}

bool silent(const std::vector<float>& block) {
    for (float x : block)
        if (x != 0) return false;
    return true;
}

} // namespace

TEST(LiveInput, WaitsFor30msThenPlays) {
    LiveInput input;
    double phase = 0;
    input.push(tone(480, phase), 48000);
    EXPECT_TRUE(silent(input.pull(480, 0)));
    input.push(tone(480, phase), 48000);
    EXPECT_TRUE(silent(input.pull(480, 0)));  // 20 ms: still waiting
    input.push(tone(480, phase), 48000);
    EXPECT_FALSE(silent(input.pull(480, 0)));
    EXPECT_TRUE(input.isPrimed());
}

// A source fed 0.3 % fast or slow against the mix for a minute of 10 ms blocks: the queue
// neither runs dry nor builds delay. Its fill settles near the 30 ms target and the read
// step follows the source's rate.
TEST(LiveInput, DriftCorrectionHoldsTheFillForAMinute) {
    for (double ratio : {1.003, 0.997}) {
        LiveInput input;
        double phase = 0, owed = 0;
        int silentBlocksAfterStart = 0;
        double maxFill = 0, minFill = 1e9;
        for (int block = 0; block < 6000; ++block) {
            owed += 480 * ratio;
            int frames = static_cast<int>(owed);
            owed -= frames;
            input.push(tone(frames, phase), 48000);
            auto out = input.pull(480, 0);
            if (block > 500) {
                if (silent(out)) ++silentBlocksAfterStart;
                double fill = input.smoothedFill();
                maxFill = std::max(maxFill, fill);
                minFill = std::min(minFill, fill);
            }
        }
        SCOPED_TRACE(ratio);
        EXPECT_EQ(silentBlocksAfterStart, 0);
        // 1440 frames target; a 0.3 % offset settles about 960 frames away from it.
        EXPECT_LT(maxFill, 1440 + 1300);
        EXPECT_GT(minFill, 1440 - 1300);
        EXPECT_NEAR(input.currentStep(), ratio, 0.0006);
    }
}

TEST(LiveInput, FastSourceSettlesAbove) {
    // 0.1 % fast: step 1.001, smoothed fill about 320 frames above the target.
    LiveInput input;
    double phase = 0, owed = 0;
    for (int block = 0; block < 6000; ++block) {
        owed += 480 * 1.001;
        int frames = static_cast<int>(owed);
        owed -= frames;
        input.push(tone(frames, phase), 48000);
        input.pull(480, 0);
    }
    EXPECT_NEAR(input.currentStep(), 1.001, 0.0002);
    EXPECT_NEAR(input.smoothedFill() - 1440, 320, 60);
}

TEST(LiveInput, StallJumpsStopRefillsAndCapsAt5Seconds) {
    LiveInput input;
    double phase = 0;
    input.push(tone(4800, phase), 48000);  // 100 ms piles up while nobody reads
    input.pull(480, 0);
    // 4 * 1440 + 2880 = 8640 frames is the limit; push more than that behind the reader.
    input.push(tone(9600, phase), 48000);
    // The jump lands on the target fill: about 30 ms later the queue runs dry.
    int playing = 0;
    while (!silent(input.pull(480, 0))) ++playing;
    EXPECT_LE(playing, 4);
    // Silent again: waits for 30 ms (plus the extra delay) before playing.
    input.push(tone(960, phase), 48000);
    EXPECT_TRUE(silent(input.pull(480, 20)));
    input.push(tone(1600, phase), 48000);
    EXPECT_FALSE(silent(input.pull(480, 20)));

    LiveInput flood;
    for (int i = 0; i < 7; ++i) flood.push(tone(48000, phase), 48000);
    EXPECT_EQ(flood.bufferedFrames(), 240000u);
}

TEST(LiveInput, ConvertsOtherRatesTo48k) {
    LiveInput input;
    double phase = 0;
    for (int i = 0; i < 100; ++i) input.push(tone(441, phase), 44100);
    EXPECT_NEAR(static_cast<double>(input.bufferedFrames()), 48000, 300);
    LiveInput almost;
    almost.push(tone(480, phase), 47999.5);
    EXPECT_EQ(almost.bufferedFrames(), 480u);
}

// Producers with rings of their own: what they push at once sounds together, with the shared
// ring too; a restart drops what waits in every ring; a ring handed back serves the next claim,
// and none is left once all are taken.
TEST(LiveInput, OwnRingsSoundTogetherAndRestartWithTheShared) {
    LiveInput input;
    std::vector<std::size_t> slots;
    while (auto slot = input.claim()) slots.push_back(*slot);
    ASSERT_EQ(slots.size(), LiveInput::ownRings);
    input.release(slots.back());
    ASSERT_EQ(input.claim(), slots.back());

    const std::vector<float> low(960, 0.1f), high(960, 0.2f), shared(960, 0.05f);
    const auto pushAll = [&] {
        input.pushOwn(slots[0], low);
        input.pushOwn(slots[1], high);
        input.push(shared, 48000);
    };
    for (int i = 0; i < 4; ++i) pushAll();
    std::vector<float> out = input.pull(480, 0);
    for (float x : out) ASSERT_NEAR(x, 0.35f, 1e-5f);

    input.restart();
    EXPECT_TRUE(silent(input.pull(480, 0)));  // what waited is gone: the fill is primed again
    input.pushOwn(slots[1], high);
    EXPECT_TRUE(silent(input.pull(480, 0)));
    for (int i = 0; i < 3; ++i) input.pushOwn(slots[1], high);
    out = input.pull(480, 0);
    for (float x : out) ASSERT_NEAR(x, 0.2f, 1e-5f);
}
