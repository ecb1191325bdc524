#include "EchoProcessing/kvapm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

struct HandleDeleter {
    void operator()(KVAPM* h) const { kvapm_destroy(h); }
};
using Handle = std::unique_ptr<KVAPM, HandleDeleter>;

Handle make() {
    Handle h(kvapm_create());
    EXPECT_TRUE(h);
    return h;
}

std::vector<float> ramp(std::size_t n, float scale = 0.3f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i)) + 0.001f;
    return v;
}

double energy(const float* x, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

} // namespace

TEST(Kvapm, NullHandleAndBadArgumentsDoNothing) {
    float block[4] = {1, 2, 3, 4};
    kvapm_render(nullptr, block, 4);
    kvapm_capture(nullptr, block, 4);
    kvapm_reset(nullptr);
    kvapm_destroy(nullptr);
    EXPECT_EQ(kvapm_erle(nullptr), 0.0f);
    EXPECT_EQ(kvapm_delay_ms(nullptr), -1);
    auto h = make();
    kvapm_capture(h.get(), nullptr, 4);
    kvapm_capture(h.get(), block, 0);
    EXPECT_EQ(block[0], 1.0f);
}

TEST(Kvapm, FirstCallsReturnTheQueuedSilence) {
    auto h = make();
    std::vector<float> small(100, 0.5f);
    kvapm_capture(h.get(), small.data(), 100);
    for (float x : small) EXPECT_EQ(x, 0.0f);

    auto fresh = make();
    std::vector<float> frame(480, 0.25f);
    kvapm_capture(fresh.get(), frame.data(), 480);
    for (int i = 0; i < 479; ++i) ASSERT_EQ(frame[static_cast<std::size_t>(i)], 0.0f) << i;
}

// With a silent far end the processor is bypassed after 100 frames: from then on every
// sample comes back exactly, 479 samples late, whatever the call lengths.
TEST(Kvapm, RoundTripsFramesWith479SamplesDelay) {
    auto h = make();
    const std::size_t total = 480 * 160;
    auto input = ramp(total);
    std::vector<float> output;
    const int sizes[] = {480, 100, 733, 1, 960, 257};
    std::size_t at = 0;
    for (int k = 0; at < total; ++k) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes[k % 6]), total - at);
        std::vector<float> block(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
        kvapm_capture(h.get(), block.data(), static_cast<std::int32_t>(n));
        output.insert(output.end(), block.begin(), block.end());
        at += n;
    }
    ASSERT_EQ(output.size(), total);
    for (std::size_t i = 0; i < 479; ++i) ASSERT_EQ(output[i], 0.0f);
    // Frame 101 onwards (input sample 48000) passes untouched.
    for (std::size_t i = 101 * 480 + 479; i < total; ++i) ASSERT_EQ(output[i], input[i - 479]) << i;
}

TEST(Kvapm, StatisticsAreEmptyBefore200Frames) {
    auto h = make();
    std::vector<float> frame(480, 0.1f);
    for (int i = 0; i < 150; ++i) {
        kvapm_render(h.get(), frame.data(), 480);
        kvapm_capture(h.get(), frame.data(), 480);
    }
    EXPECT_EQ(kvapm_erle(h.get()), 0.0f);
    EXPECT_EQ(kvapm_delay_ms(h.get()), -1);
}

// The far end plays white noise; the microphone hears it through a known echo path
// (5 ms late, 0.5 and -0.2 taps). The library finds the delay by itself, which takes it
// about 15 s; over the last 2 s of 20 the echo is down by more than 15 dB (about 21 dB).
TEST(Kvapm, ReducesASyntheticEcho) {
    auto h = make();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const int frames = 2000;
    std::vector<float> history(480 * frames + 1000, 0.0f);
    double inTail = 0, outTail = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> ref(480), mic(480);
        for (int i = 0; i < 480; ++i) ref[static_cast<std::size_t>(i)] = noise(rng);
        std::size_t base = static_cast<std::size_t>(f) * 480 + 1000;
        std::copy(ref.begin(), ref.end(), history.begin() + static_cast<std::ptrdiff_t>(base));
        for (int i = 0; i < 480; ++i) {
            std::size_t t = base + static_cast<std::size_t>(i);
            mic[static_cast<std::size_t>(i)] = 0.5f * history[t - 240] - 0.2f * history[t - 250];
        }
        kvapm_render(h.get(), ref.data(), 480);
        double in = energy(mic.data(), 480);
        kvapm_capture(h.get(), mic.data(), 480);
        if (f >= frames - 200) {
            inTail += in;
            outTail += energy(mic.data(), 480);
        }
    }
    double reductionDB = 10 * std::log10(inTail / std::max(outTail, 1e-20));
    EXPECT_GT(reductionDB, 15.0) << reductionDB;
    std::printf("echo processor: %.1f dB\n", reductionDB);
}
