#include "KorvessaCore/Audio/EchoCanceller.hpp"
#include "KorvessaCore/Audio/EchoDump.hpp"

#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using korvessa::EchoCanceller;
using korvessa::EchoDump;

namespace {

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

// Runs the canceller over white-noise far-end sound heard through a known echo path.
// Returns the echo reduction in dB over the last two seconds of `seconds`.
double reductionDB(EchoCanceller& canceller, int seconds) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const std::size_t pad = 4096, total = static_cast<std::size_t>(seconds) * 48000;
    std::vector<float> ref(total + pad, 0.0f), mic(total), out;
    for (std::size_t t = pad; t < ref.size(); ++t) ref[t] = noise(rng);
    // The room: 100 samples of travel, a strong first reflection and a weak late one.
    for (std::size_t t = 0; t < total; ++t) {
        std::size_t r = t + pad;
        mic[t] = 0.6f * ref[r - 100] - 0.3f * ref[r - 130] + 0.1f * ref[r - 400];
    }
    out.reserve(total);
    for (std::size_t at = 0; at < total; at += 480) {
        canceller.pushReference(ref.data() + pad + at, 480);
        std::vector<float> block(mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + 480));
        canceller.process(block.data(), 480);
        out.insert(out.end(), block.begin(), block.end());
    }
    std::size_t from = total - 2 * 48000;
    return 10 * std::log10(energy(mic, from, total) / std::max(energy(out, from, total), 1e-20));
}

} // namespace

// Our own frequency-domain canceller on a synthetic echo of a known path: after ten seconds
// the echo is down by more than 25 dB.
TEST(EchoCanceller, BlockFilterReducesASyntheticEcho) {
    EchoCanceller canceller(48, false);
    ASSERT_FALSE(canceller.usesProcessor());
    canceller.setOn(true);
    double db = reductionDB(canceller, 10);
    std::printf("block filter: %.1f dB\n", db);
    EXPECT_GT(db, 25.0);
    EXPECT_GT(canceller.erleDB(), 10.0f);
    EXPECT_EQ(canceller.peakDelayMs(), 0.0f);  // the path lies within the first partition
}

TEST(EchoCanceller, BlockFilterLatencyAndPassThrough) {
    EchoCanceller canceller(48, false);
    std::vector<float> block(300, 0.5f);
    canceller.process(block.data(), 300);  // off: untouched
    EXPECT_EQ(block, std::vector<float>(300, 0.5f));
    canceller.setOn(true);
    std::vector<float> input(2048), out;
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.001f * static_cast<float>(i % 97);
    for (std::size_t at = 0; at < input.size(); at += 128) {
        std::vector<float> b(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + 128));
        canceller.process(b.data(), 128);
        out.insert(out.end(), b.begin(), b.end());
    }
    // No reference yet: 255 samples late, otherwise exactly the microphone.
    for (std::size_t i = 0; i < 255; ++i) ASSERT_EQ(out[i], 0.0f);
    for (std::size_t i = 255; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], input[i - 255]) << i;

    // A NaN block resets the filter and comes out as it went in.
    std::vector<float> bad(256, 0.2f);
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    canceller.process(bad.data(), 256);
    std::vector<float> next(256, 0.0f);
    canceller.process(next.data(), 256);
    // 255 samples of latency: bad[0] ended the previous call, bad[1] starts this one.
    EXPECT_FLOAT_EQ(next[0], 0.2f);
    EXPECT_TRUE(std::isnan(next[2]));
    EXPECT_FLOAT_EQ(next[3], 0.2f);
}

TEST(EchoCanceller, ReferenceBacklogAndLevels) {
    EchoCanceller canceller(48, false);
    auto empty = canceller.takeLevels();
    EXPECT_EQ(empty.micIn, -120.0f);
    EXPECT_EQ(empty.micOut, -120.0f);
    EXPECT_EQ(empty.reference, -120.0f);
    EXPECT_EQ(empty.gate, 1.0f);
    EXPECT_EQ(empty.talking, 0.0f);
    EXPECT_EQ(empty.coupling, -120.0f);

    std::vector<float> ref(2000, 0.1f);
    canceller.pushReference(ref.data(), 2000);  // ignored while off
    canceller.setOn(true);
    canceller.pushReference(ref.data(), 600);
    std::vector<float> mic(256, 0.0f);
    canceller.process(mic.data(), 256);  // primes 512 behind the newest
    EXPECT_EQ(canceller.skips(), 0);
    canceller.pushReference(ref.data(), 2000);  // now far ahead of the microphone
    canceller.process(mic.data(), 256);
    EXPECT_EQ(canceller.skips(), 1);
    EXPECT_GT(canceller.takeLevels().reference, -21.0f);
}

// The processor path holds the microphone back by 1440 samples before the processor's own
// 479: with a silent far end, frames pass through exactly, 1919 samples late.
TEST(EchoCanceller, ProcessorPathDelay) {
    EchoCanceller canceller(48);
    ASSERT_TRUE(canceller.usesProcessor());
    canceller.setOn(true);
    std::vector<float> input(480 * 200), out;
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.2f * std::sin(0.003f * static_cast<float>(i));
    for (std::size_t at = 0; at < input.size(); at += 480) {
        std::vector<float> b(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + 480));
        canceller.process(b.data(), 480);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (std::size_t i = 0; i < 1919; ++i) ASSERT_EQ(out[i], 0.0f);
    for (std::size_t i = 120 * 480; i < out.size(); ++i) ASSERT_EQ(out[i], input[i - 1919]) << i;
}

// A rebuilt audio path starts the canceller afresh: nothing of the microphone held before the
// reset comes out after it, and the canceller stays on.
TEST(EchoCanceller, AResetLetsNothingHeldFromBeforeThrough) {
    for (bool processor : {false, true}) {
        EchoCanceller canceller(48, processor);
        ASSERT_EQ(canceller.usesProcessor(), processor);
        canceller.setOn(true);
        std::vector<float> block(480);
        for (std::size_t at = 0; at < 480 * 50; at += 480) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.05f * static_cast<float>(at + i));
            canceller.process(block.data(), 480);
        }
        canceller.reset();
        EXPECT_TRUE(canceller.isOn());
        for (int b = 0; b < 10; ++b) {
            std::vector<float> quiet(480, 0.0f);
            canceller.process(quiet.data(), 480);
            for (std::size_t i = 0; i < quiet.size(); ++i)
                ASSERT_EQ(quiet[i], 0.0f) << (processor ? "processor" : "block filter") << ", block " << b << ", sample " << i;
        }
    }
}

TEST(EchoDump, WritesPrivateRecordsForFortySeconds) {
    static std::int64_t now = 0;
    auto path = korvessa::Paths::runtimeFilePath(EchoDump::fileName);
    EchoDump dump(true, path, [] { return now; });
    std::vector<float> block = {0.5f, -0.25f};
    now = 1'000'000'000;
    dump.write(EchoDump::reference, block);
    now += 40'000'000'000;
    dump.write(EchoDump::microphone, block);
    now += 1;
    dump.write(EchoDump::microphone, block);  // past 40 s: nothing more
    dump.flush();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 2 * (13 + 8));
    std::string bytes;
    ASSERT_TRUE(korvessa::Paths::readFile(path, bytes));
    EXPECT_EQ(bytes[0], 0);
    std::uint32_t count;
    std::memcpy(&count, bytes.data() + 9, 4);
    EXPECT_EQ(count, 2u);
    float first;
    std::memcpy(&first, bytes.data() + 13, 4);
    EXPECT_EQ(first, 0.5f);
    EXPECT_EQ(bytes[21], 1);

    EchoDump off(false, path);
    off.write(EchoDump::reference, block);
}
