/*
 * Checks the sample arithmetic of live translation with small inputs whose results can be worked
 * out by hand. Sound on its way to the service is thinned to 16 kHz 16-bit mono, and playback is
 * brought to 48 kHz stereo; both conversions keep their position in a variable of the caller, so
 * consecutive blocks join without a gap. Speech coming back is doubled into 48 kHz stereo. The
 * remaining tests cover the frame counts for the held original and the backlog, and the language
 * table.
 */
#include "KorvessaCore/Translation/TranslateAudio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace korvessa;

TEST(TranslateAudio, SamplesBecome16BitWithTheirOwnScaleOnEachSide) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Input is limited to -1..1, then scaled and cut towards zero: 0.99999 × 32767 = 32766.67
    // gives 32766, and -0.00002 × 32768 = -0.66 gives 0.
    const std::vector<Case> cases {{1.5f, 32767}, {1.0f, 32767}, {0.5f, 16383}, {0.0f, 0},   {-0.5f, -16384},
                                   {-1.0f, -32768}, {-1.5f, -32768}, {0.99999f, 32766}, {-0.00002f, 0}};
    for (const auto& c : cases) {
        double step = 0;
        const std::vector<float> block {c.in};
        // At 16000 the stride is 1, so the one sample comes straight through.
        const auto out = TranslateAudio::downsample(block, 16000, step);
        ASSERT_EQ(out.size(), 1u) << c.in;
        EXPECT_EQ(out[0], c.out) << c.in;
    }
}

TEST(TranslateAudio, DecimationCarriesItsStrideAcrossBlocks) {
    struct Case {
        double rate;
        std::size_t block;  // 10 ms
    };
    for (const auto& c : std::vector<Case> {{48000, 480}, {44100, 441}, {24000, 240}, {16000, 160}}) {
        SCOPED_TRACE(c.rate);
        std::vector<float> ramp(c.block * 100);
        std::iota(ramp.begin(), ramp.end(), 0.0f);
        // A rising ramp from 0 to just under 1, so the value of an output tells which input it was
        // taken from.
        for (auto& v : ramp) v = v / static_cast<float>(ramp.size());
        double step = 0;
        std::vector<std::int16_t> all;
        for (std::size_t at = 0; at < ramp.size(); at += c.block) {
            // The same step goes through all 100 blocks; it holds where the next pick falls in the
            // block to come.
            const auto out = TranslateAudio::downsample(std::span(ramp).subspan(at, c.block), c.rate, step);
            all.insert(all.end(), out.begin(), out.end());
        }
        // One second in, one second out, each output the input picked at its own position.
        EXPECT_NEAR(static_cast<double>(all.size()), 16000.0, 1.0);
        const double stride = c.rate / 16000;
        for (std::size_t k = 0; k < all.size(); k += 997) {
            // At 44.1 kHz the stride is 2.75625, so output 997 sits at 2747.98 and takes input
            // 2747. The small addition keeps a product that should be whole from rounding down to
            // the index before.
            const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(k) * stride + 1e-6));
            EXPECT_NEAR(all[k], static_cast<int>(ramp[index] * 32767), 1) << k;
        }
    }
    double step = 0;
    EXPECT_TRUE(TranslateAudio::downsample({}, 48000, step).empty());
    const std::vector<float> one {0.5f};
    // A rate of zero gives no output instead of a stride of zero.
    EXPECT_TRUE(TranslateAudio::downsample(one, 0, step).empty());
}

TEST(TranslateAudio, PlaybackReaches48kStereoAndServiceSpeechIsDoubled) {
    double cursor = 0;
    const std::vector<float> same {0.1f, 0.2f, 0.3f, 0.4f};
    // A rate within a fraction of 48000 counts as equal: the block is returned as it is and the
    // cursor isn't touched.
    EXPECT_EQ(TranslateAudio::resampleStereo(same, 48000.5, cursor), same);
    EXPECT_EQ(cursor, 0);

    // 24 kHz: every second frame interpolated, within the block only; the rest carried.
    const std::vector<float> half {0, 10, 1, 20, 2, 30};
    EXPECT_EQ(TranslateAudio::resampleStereo(half, 24000, cursor),
              (std::vector<float> {0, 10, 0.5f, 15, 1, 20, 1.5f, 25}));
    EXPECT_EQ(cursor, 0);
    cursor = 1.5;
    // The stride is 2. Position 1.5 lies midway between (1, 20) and (2, 30) and gives (1.5, 25);
    // the next, 3.5, is beyond the three frames, so 0.5 is carried over.
    EXPECT_EQ(TranslateAudio::resampleStereo(half, 96000, cursor), (std::vector<float> {1.5f, 25}));
    EXPECT_EQ(cursor, 0.5);
    cursor = 2.5;
    // Position 2.5 has no following frame to interpolate with, so nothing comes out, and the
    // cursor goes to 0 instead of below it.
    EXPECT_TRUE(TranslateAudio::resampleStereo(half, 24000, cursor).empty());
    EXPECT_EQ(cursor, 0);
    EXPECT_TRUE(TranslateAudio::resampleStereo(std::vector<float> {1, 2}, 24000, cursor).empty());

    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    const std::string bytes {"\x00\x40\x00\x80\x01", 5};  // 16384, -32768 and a stray byte
    EXPECT_EQ(TranslateAudio::pcm16MonoToStereo48k(bytes),
              (std::vector<float> {0.5f, 0.5f, 0.5f, 0.5f, -1, -1, -1, -1}));
    EXPECT_TRUE(TranslateAudio::pcm16MonoToStereo48k(std::string(1, '\x01')).empty());
}

TEST(TranslateAudio, TheHeldOriginalRunsTheVideoDelayBehindAndTheBacklogIsCapped) {
    struct Due {
        std::size_t held;
        double delay;
        std::size_t due;
    };
    // Due is what is held beyond delay × 48000 frames, and not less than zero: 96480 - 96000 =
    // 480. A negative delay counts as none.
    for (const auto& c : std::vector<Due> {{500, 0, 500}, {500, -1, 500}, {96000, 2, 0}, {96480, 2, 480},
                                           {480, 0.01, 0}, {960, 0.01, 480}})
        EXPECT_EQ(TranslateAudio::originalFramesDue(c.held, c.delay), c.due) << c.held << " " << c.delay;
    struct Cap {
        double delay;
        std::size_t frames;
    };
    // The cap is (delay + 0.75) × 48000 but at least 60000: a delay of 0.3 would give 50400 and is
    // raised.
    for (const auto& c : std::vector<Cap> {{2, 132000}, {0, 60000}, {0.3, 60000}, {10, 516000}})
        EXPECT_EQ(TranslateAudio::playbackBacklogFrames(c.delay), c.frames) << c.delay;
}

TEST(TranslateAudio, LanguagesAreFourteenInMenuOrderAndUnknownCodesStandForThemselves) {
    ASSERT_EQ(TranslateAudio::languages().size(), 14u);
    EXPECT_STREQ(TranslateAudio::languages().front().code, "tr");
    EXPECT_STREQ(TranslateAudio::languages().back().code, "it");
    EXPECT_EQ(TranslateAudio::title("uk"), "Українська");
    // The lookup is case-sensitive, so "EN" is treated as an unknown code.
    EXPECT_EQ(TranslateAudio::title("EN"), "EN");
    EXPECT_EQ(TranslateAudio::title("xx"), "xx");
}
