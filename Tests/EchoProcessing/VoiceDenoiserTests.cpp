#include "EchoProcessing/VoiceDenoiser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using korvessa::VoiceDenoiser;

// Steady hiss in 16-bit scale: after the suppressor has learnt it, much less comes out.
TEST(VoiceDenoiser, LowersSteadyNoise) {
    auto denoiser = VoiceDenoiser::create();
    ASSERT_TRUE(denoiser);
    std::mt19937 rng(3);
    std::normal_distribution<float> hiss(0.0f, 300.0f);
    double in = 0, out = 0;
    std::vector<float> frame(480), result(480);
    for (int f = 0; f < 300; ++f) {
        for (auto& x : frame) x = hiss(rng);
        denoiser->processFrame(result.data(), frame.data());
        if (f >= 200) {
            for (int i = 0; i < 480; ++i) {
                in += static_cast<double>(frame[static_cast<std::size_t>(i)]) * frame[static_cast<std::size_t>(i)];
                out += static_cast<double>(result[static_cast<std::size_t>(i)]) * result[static_cast<std::size_t>(i)];
            }
        }
    }
    EXPECT_GT(10 * std::log10(in / out), 6.0);
}
