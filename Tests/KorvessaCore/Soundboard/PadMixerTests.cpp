// The soundboard's mix core: fades, loops, re-fired and held pads, gains, the tick's cap, and
// the decode's cut at 180 s.

#include "KorvessaCore/Soundboard/PadMixer.hpp"
#include "KorvessaCore/Soundboard/SoundDecode.hpp"

#include "SoundFiles.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace korvessa {
namespace {

// Every frame of a constant sound is `level` on both sides.
PadSamples constant(std::int64_t frames, float level = 1.0f) {
    return std::make_shared<const std::vector<float>>(static_cast<std::size_t>(frames) * 2, level);
}

float left(std::span<const float> block, std::int64_t frame) { return block[2 * frame]; }

TEST(PadMixer, AStoppedVoiceFadesLinearlyOver1440FramesAndLeaves) {
    PadMixer mixer;
    mixer.trigger("a", constant(48000), PadMode::oneShot, 1.0f);
    mixer.mix(100);
    mixer.stop("a");
    EXPECT_TRUE(mixer.playing().empty()) << "a fading voice no longer counts as playing";
    bool changed = false;
    const auto block = mixer.mix(2000, &changed);
    EXPECT_FLOAT_EQ(left(block, 0), 1.0f);  // the fade's first frame is at full gain
    EXPECT_FLOAT_EQ(left(block, 720), 0.5f);
    EXPECT_FLOAT_EQ(left(block, 1439), 1.0f / 1440);
    EXPECT_EQ(left(block, 1440), 0.0f);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(mixer.empty());
}

TEST(PadMixer, ModesAndGainsShapeTheMix) {
    struct Case {
        const char* name;
        PadMode mode;
        int triggers;               // fired this many times, 100 frames apart
        float gain;                 // trigger gain times pad volume
        std::int64_t length;        // frames of the sound
        std::int64_t mixFrames;     // then mixed in one block
        float levelAtEnd;           // the block's last frame
        std::size_t voicesLeft;
        bool playing;
    };
    const Case cases[] = {
        // A one-shot plays to its end and leaves.
        {"oneShot plays out", PadMode::oneShot, 1, 1.0f, 1000, 1000, 1.0f, 0, false},
        // Fired again: the old voice fades while the new one plays from the top (both sound).
        {"oneShot refired", PadMode::oneShot, 2, 1.0f, 48000, 1000, 1.0f + (1440.0f - 999) / 1440, 2, true},
        {"hold refired", PadMode::hold, 2, 1.0f, 48000, 3000, 1.0f, 1, true},
        // A loop wraps; fired a second time it switches off; a third time it starts again.
        {"loop wraps", PadMode::loop, 1, 1.0f, 300, 1000, 1.0f, 1, true},
        {"loop off", PadMode::loop, 2, 1.0f, 300, 3000, 0.0f, 0, false},
        {"loop on again", PadMode::loop, 3, 1.0f, 300, 3000, 1.0f, 1, true},
        // Trigger gain 0.5 on a pad at volume 0.5: a quarter.
        {"gains multiply", PadMode::oneShot, 1, 0.25f, 48000, 10, 0.25f, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PadMixer mixer;
        for (int i = 0; i < c.triggers; ++i) {
            if (i == 2) mixer.mix(2000);  // the loop's fade has ended before the third press
            mixer.trigger("p", constant(c.length), c.mode, c.gain);
            if (i + 1 < c.triggers) mixer.mix(100);
        }
        const auto block = mixer.mix(c.mixFrames);
        EXPECT_NEAR(left(block, c.mixFrames - 1), c.levelAtEnd, 1e-4);
        EXPECT_EQ(mixer.voiceCount(), c.voicesLeft);
        EXPECT_EQ(mixer.playing().count("p") == 1, c.playing);
    }
}

TEST(PadMixer, StopAllFadesEveryVoiceAndProgressFollowsTheNewestVoice) {
    PadMixer mixer;
    for (const char* id : {"a", "b", "c"}) mixer.trigger(id, constant(48000), PadMode::loop, 1.0f);
    mixer.mix(24000);
    EXPECT_DOUBLE_EQ(mixer.progress().at("a"), 0.5);
    mixer.stopAll();
    EXPECT_TRUE(mixer.playing().empty());
    const auto fading = mixer.mix(10);
    EXPECT_FLOAT_EQ(left(fading, 0), 3.0f) << "the blocks of the fade still carry sound";
    mixer.mix(2000);
    EXPECT_TRUE(mixer.empty());
    EXPECT_TRUE(mixer.progress().empty());
}

TEST(PadMixer, AStalledPumpMixesAtMost4800FramesAndWritesTheRestOff) {
    // 300 ms held up: 14,400 frames owed, one tick of 4800, and the count moves on by 14,400.
    const std::int64_t owed = PadMixer::owedFrames(0.300, 0);
    EXPECT_EQ(owed, 14400);
    PadMixer mixer;
    mixer.trigger("a", constant(48000), PadMode::oneShot, 1.0f);
    const auto block = mixer.mix(std::min(owed, PadMixer::maxTickFrames));
    EXPECT_EQ(block.size(), 9600u);
    EXPECT_DOUBLE_EQ(mixer.progress().at("a"), 0.1) << "the voice skips none of its own samples";
    EXPECT_EQ(PadMixer::owedFrames(0.300, owed), 0);
    EXPECT_EQ(PadMixer::owedFrames(0.305, owed), 240);
}

TEST(SoundDecode, SoundsBecome48kStereoAndLongOnesAreCutAt180Seconds) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto dir = test::makeTempDir("decode");
    const auto mono = test::makeTone(dir / "mono.wav", 440, 1.0, 0.5, 44100, 1);
    const auto longer = test::makeTone(dir / "long.flac", 220, 200.0, 0.25, 48000, 2);
    ASSERT_FALSE(mono.empty());
    ASSERT_FALSE(longer.empty());

    const auto a = decodeSound(mono);
    ASSERT_TRUE(a);
    EXPECT_NEAR(static_cast<double>(a->samples.size()) / 2, 48000, 64) << "resampled to 48 kHz";
    EXPECT_FALSE(a->trimmed);
    float peakL = 0, peakR = 0;
    for (std::size_t i = 0; i + 1 < a->samples.size(); i += 2) {
        peakL = std::max(peakL, std::abs(a->samples[i]));
        peakR = std::max(peakR, std::abs(a->samples[i + 1]));
    }
    EXPECT_NEAR(peakL, peakR, 0.01) << "mono on both sides";
    EXPECT_NEAR(peakL, 0.5f, 0.02f) << "at its own level";

    const auto b = decodeSound(longer);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples.size(), maxPadSamples);
    EXPECT_TRUE(b->trimmed);

    std::ofstream(dir / "fake.mp3") << "not a sound";
    EXPECT_FALSE(decodeSound(dir / "fake.mp3"));
    EXPECT_FALSE(opensAsAudio(dir / "fake.mp3"));
    EXPECT_TRUE(opensAsAudio(mono));
}

} // namespace
} // namespace korvessa
