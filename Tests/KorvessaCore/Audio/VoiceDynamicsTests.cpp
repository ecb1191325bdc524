#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/VoiceDynamics.hpp"

#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvessa;

namespace {

std::vector<float> sineAtRms(float rms, int n, double& phase) {
    std::vector<float> block(static_cast<std::size_t>(n));
    for (auto& x : block) {
        x = static_cast<float>(rms * std::sqrt(2.0) * std::sin(phase));
        phase += 0.05;
    }
    return block;
}

} // namespace

TEST(VoiceLeveler, SettlesWithinItsLimits) {
    struct Case {
        float rms, gain;
    };
    const Case cases[] = {{0.05f, 2.0f}, {0.01f, 4.0f}, {0.4f, 0.5f}};
    for (const auto& c : cases) {
        VoiceLeveler leveler;
        double phase = 0;
        for (int i = 0; i < 2000; ++i) {
            auto block = sineAtRms(c.rms, 480, phase);
            leveler.process(block, 48000);
        }
        EXPECT_NEAR(leveler.gain, c.gain, 0.02f) << c.rms;
    }
}

TEST(VoiceLeveler, PeakGuardAndSilenceFreeze) {
    VoiceLeveler leveler;
    leveler.gain = 3.0f;
    leveler.level = 0.02f;
    std::vector<float> block(480, 0.0f);
    block[10] = 0.5f;  // desired at most 0.95 / 0.5 = 1.9
    leveler.process(block, 48000);
    float expected = 3.0f + (1.9f - 3.0f) * static_cast<float>(1 - std::exp(-0.01 / 0.03));
    EXPECT_NEAR(leveler.gain, expected, 1e-4f);

    VoiceLeveler quiet;
    quiet.level = 0.05f;
    std::vector<float> hush(480, 0.003f);
    quiet.process(hush, 48000);
    EXPECT_EQ(quiet.level, 0.05f);  // pauses do not pump the gain
}

TEST(MusicDucker, DucksHoldsAndRecovers) {
    MusicDucker ducker;
    double phase = 0;
    float gain = 1;
    for (int i = 0; i < 100; ++i) gain = ducker.step(sineAtRms(0.05f, 480, phase), -12, true);
    EXPECT_NEAR(gain, std::pow(10.0f, -12.0f / 20.0f), 0.001f);
    std::vector<float> silence(480, 0.0f);
    for (int i = 0; i < 59; ++i) gain = ducker.step(silence, -12, true);  // held for 0.6 s
    EXPECT_NEAR(gain, 0.251f, 0.001f);
    for (int i = 0; i < 100; ++i) gain = ducker.step(silence, -12, true);
    EXPECT_GT(gain, 0.7f);
    // Not active (microphone muted): speech does not duck.
    MusicDucker muted;
    EXPECT_EQ(muted.step(sineAtRms(0.05f, 480, phase), -12, false), 1.0f);
}

TEST(VoiceDynamicsSettings, DefaultsAndBadValues) {
    auto& d = UserDefaults::standard();
    d.remove(VoiceDynamicsSettings::duckDBKey);
    EXPECT_EQ(VoiceDynamicsSettings::duckDB(), -12.0f);
    d.set(VoiceDynamicsSettings::duckDBKey, "deep");
    EXPECT_EQ(VoiceDynamicsSettings::duckDB(), -12.0f);
    d.set(VoiceDynamicsSettings::duckDBKey, -18.0);
    EXPECT_EQ(VoiceDynamicsSettings::duckDB(), -18.0f);
    d.set(VoiceDynamicsSettings::levelsKey, "yes");
    EXPECT_FALSE(VoiceDynamicsSettings::levels());
    d.set(VoiceDynamicsSettings::ducksKey, true);
    EXPECT_TRUE(VoiceDynamicsSettings::ducks());
}
