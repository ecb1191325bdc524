#include "KorvessaCore/Audio/EchoGate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using korvessa::EchoGate;

namespace {

// One 10 ms step: reference of the given power, microphone of the given power.
float step(EchoGate& gate, float refPower, float micPower) {
    gate.addReference(refPower, 480);
    std::vector<float> mic(480, std::sqrt(micPower));
    gate.process(mic);
    return gate.currentGain();
}

} // namespace

TEST(EchoGate, ClosesOnEchoAloneAfterTwoSecondsAndOpensForTalk) {
    EchoGate gate;
    // Echo alone, 20 dB under the reference: the first 2 s never close the gate.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(step(gate, 0.01f, 0.0001f), 1.0f) << i;
    float g = 1;
    for (int i = 0; i < 3; ++i) g = step(gate, 0.01f, 0.0001f);
    EXPECT_LT(g, 1.0f);
    EXPECT_GT(g, 0.125f);  // closing takes several blocks
    for (int i = 0; i < 30; ++i) g = step(gate, 0.01f, 0.0001f);
    EXPECT_NEAR(g, 0.125f, 0.001f);
    // Talk far above the echo opens it, half the distance per block…
    float before = g;
    g = step(gate, 0.01f, 0.05f);
    EXPECT_NEAR(g, before + (1 - before) * 0.5f, 1e-4f);
    // …and holds it for 0.3 s of echo alone.
    for (int i = 0; i < 29; ++i) g = step(gate, 0.01f, 0.0001f);
    EXPECT_GT(g, 0.99f);
}

TEST(EchoGate, NoReferenceRecoversAndBadBlocksAreIgnored) {
    EchoGate gate;
    std::vector<float> empty;
    gate.process(empty);
    std::vector<float> nan(480, std::numeric_limits<float>::quiet_NaN());
    gate.process(nan);
    EXPECT_TRUE(std::isnan(nan[0]));
    auto stats = gate.takeStats();
    EXPECT_EQ(stats.gain, 1.0f);
    EXPECT_EQ(stats.talking, 0.0f);
    EXPECT_EQ(stats.couplingDB, -120.0f);
    for (int i = 0; i < 240; ++i) step(gate, 0.01f, 0.0001f);
    float closed = gate.currentGain();
    ASSERT_LT(closed, 0.2f);
    // With the reference gone the gain returns towards 1 at half the distance per block
    // (the reference power still decays below the threshold first).
    for (int i = 0; i < 300; ++i) step(gate, 0, 0.0001f);
    EXPECT_GT(gate.currentGain(), 0.999f);
    EXPECT_GT(gate.takeStats().couplingDB, -25.0f);
}
