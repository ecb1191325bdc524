#include "KorvessaCore/Audio/AudioMath.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace AudioMath = korvessa::AudioMath;

TEST(AudioMath, SoftClipCurve) {
    struct Case {
        float in, out, tolerance;
    };
    const Case cases[] = {
        {1.0f, 0.9595f, 1e-4f}, {0.95f, 0.9362f, 1e-4f}, {2.0f, 0.999995f, 2e-6f},
        {-1.0f, -0.9595f, 1e-4f}, {0.5f, 0.5f, 0}, {0.89f, 0.89f, 0},
    };
    for (const auto& c : cases) {
        std::vector<float> block = {c.in, 0.1f};
        AudioMath::softClip(block);
        EXPECT_NEAR(block[0], c.out, c.tolerance) << c.in;
        EXPECT_EQ(block[1], 0.1f);
    }
    // A block whose peak is the knee is left exactly as it was.
    std::vector<float> knee = {0.89f, -0.3f, 0.7f};
    auto copy = knee;
    AudioMath::softClip(knee);
    EXPECT_EQ(knee, copy);
}

TEST(AudioMath, ResamplersGiveFloorOfScaledLength) {
    std::vector<float> stereo(441 * 2, 0.25f), mono(441, 0.5f);
    EXPECT_EQ(AudioMath::resampleStereo(stereo, 44100, 48000).size(), 960u);
    EXPECT_EQ(AudioMath::resampleMono(mono, 44100, 48000).size(), 480u);
    EXPECT_TRUE(AudioMath::resampleStereo({}, 44100, 48000).empty());
    // Linear interpolation between neighbours, each channel on its own.
    std::vector<float> ramp = {0, 10, 2, 20};
    auto up = AudioMath::resampleStereo(ramp, 1, 2);
    ASSERT_EQ(up.size(), 8u);
    EXPECT_FLOAT_EQ(up[2], 1.0f);
    EXPECT_FLOAT_EQ(up[3], 15.0f);
    EXPECT_FLOAT_EQ(up[6], 2.0f);  // the last input frame holds
}

TEST(AudioMath, CopiesCaptureBuffersToStereo) {
    std::vector<std::int16_t> monoInt(480, 16384);
    std::vector<float> out(960, -1);
    AudioMath::copyInterleaved({monoInt.data(), monoInt.size() * 2, 1}, 480, false, out);
    for (float x : out) ASSERT_FLOAT_EQ(x, 0.5f);

    std::vector<float> left(480, 0.1f), right(400, 0.2f);
    std::vector<AudioMath::RawBuffer> planes = {{left.data(), left.size() * 4, 1}, {right.data(), right.size() * 4, 1}};
    std::vector<float> planar(960, 0);
    AudioMath::copyPlanar(planes, 480, true, planar);
    EXPECT_FLOAT_EQ(planar[0], 0.1f);
    EXPECT_FLOAT_EQ(planar[799], 0.2f);
    EXPECT_FLOAT_EQ(planar[800], 0.0f);  // only the shorter plane's frames are copied

    std::vector<float> fourChannels = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> two(4, 0);
    AudioMath::copyInterleaved({fourChannels.data(), 32, 4}, 2, true, two);
    EXPECT_EQ(two, (std::vector<float> {1, 2, 5, 6}));
}
