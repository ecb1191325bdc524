#include "Korvessa/Recordings/SoundSpeedUp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvessa;

namespace {

std::vector<float> tone(double frequency, std::size_t frames, float level) {
    std::vector<float> out(2 * frames);
    for (std::size_t k = 0; k < frames; ++k)
        out[2 * k] = out[2 * k + 1] = level * static_cast<float>(std::sin(2 * M_PI * frequency * k / 48000.0));
    return out;
}

// Upward zero crossings per second of the left channel, from frame `from` for `frames` frames.
double pitch(const std::vector<float>& stereo, std::size_t from, std::size_t frames) {
    int rising = 0;
    for (std::size_t k = from + 1; k < from + frames; ++k)
        if (stereo[2 * (k - 1)] < 0 && stereo[2 * k] >= 0) ++rising;
    return rising * 48000.0 / static_cast<double>(frames);
}

double rms(const std::vector<float>& stereo, std::size_t from, std::size_t frames) {
    double sum = 0;
    for (std::size_t k = from; k < from + frames; ++k) sum += double(stereo[2 * k]) * stereo[2 * k];
    return std::sqrt(sum / static_cast<double>(frames));
}

} // namespace

// Two seconds at double speed last about one second and keep their pitch and level, whether
// the sound comes in one piece or in the decoder's small blocks.
TEST(SoundSpeedUp, DoubleSpeedHalvesTheTimeAndKeepsThePitch) {
    for (double frequency : {220.0, 440.0, 1000.0}) {
        const auto in = tone(frequency, 2 * 48000, 0.5f);
        SoundSpeedUp whole(2.0), pieces(2.0);
        std::vector<float> a, b;
        whole.process(in, a);
        for (std::size_t at = 0; at < in.size(); at += 2 * 1024)
            pieces.process(std::span<const float>(in).subspan(at, std::min<std::size_t>(2 * 1024, in.size() - at)), b);
        EXPECT_EQ(a, b) << frequency;
        const std::size_t frames = a.size() / 2;
        EXPECT_NEAR(static_cast<double>(frames), 48000.0, 2.0 * SoundSpeedUp::grain) << frequency;
        // Away from the start (the first grain fades in), the tone is as it was.
        const std::size_t from = SoundSpeedUp::grain, span = 24000;
        ASSERT_GT(frames, from + span);
        EXPECT_NEAR(pitch(a, from, span), frequency, frequency * 0.03) << frequency;
        EXPECT_NEAR(rms(a, from, span), 0.5 / std::sqrt(2.0), 0.05) << frequency;
        for (std::size_t k = 0; k < frames; ++k) ASSERT_EQ(a[2 * k], a[2 * k + 1]) << k;
    }
    // After a reset it starts afresh, as after a seek.
    SoundSpeedUp speedUp(2.0);
    std::vector<float> first, again;
    const auto in = tone(440, 48000, 0.5f);
    speedUp.process(in, first);
    speedUp.reset();
    speedUp.process(in, again);
    EXPECT_EQ(first, again);
}
