#include "GuestLink/OpusCodec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvessa {
namespace {

TEST(OpusCodec, SettingsAreLimitedAfterCreationOnly) {
    auto encoder = KVOpusEncoder::create(2, 540000);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->bitrate(), 540000);  // not limited at creation
    EXPECT_EQ(encoder->packetLossPercent(), 5);
    struct Case {
        int asked;
        int applied;
    };
    for (const auto& c : {Case{1000, 6000}, Case{1000000, 510000}, Case{64000, 64000}}) {
        encoder->setBitrate(c.asked);
        EXPECT_EQ(encoder->bitrate(), c.applied) << c.asked;
    }
    for (const auto& c : {Case{-5, 0}, Case{250, 100}, Case{12, 12}}) {
        encoder->setFEC(true, c.asked);
        EXPECT_EQ(encoder->packetLossPercent(), c.applied) << c.asked;
    }
    EXPECT_FALSE(KVOpusEncoder::create(3, 64000));
    EXPECT_FALSE(KVOpusDecoder::create(0));
}

// A stereo 440 Hz tone through the codec comes out at its pitch and level, and a lost packet
// is concealed with a full 20 ms.
TEST(OpusCodec, AToneKeepsItsPitchAndALostPacketIsConcealed) {
    auto encoder = KVOpusEncoder::create(2, 64000);
    auto decoder = KVOpusDecoder::create(2);
    ASSERT_TRUE(encoder && decoder);

    std::vector<float> block(KVOpusEncoder::kFrames * 2);
    std::vector<float> decoded;
    std::vector<float> out(5760 * 2);
    std::int64_t frame = 0;
    for (int packet = 0; packet < 50; ++packet) {
        for (int i = 0; i < KVOpusEncoder::kFrames; ++i, ++frame) {
            const float value = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(frame) / 48000.0));
            block[2 * i] = value;
            block[2 * i + 1] = value;
        }
        const auto bytes = encoder->encode(block);
        ASSERT_TRUE(bytes);
        ASSERT_LE(bytes->size(), 1500u);
        const int frames = decoder->decode(bytes->data(), bytes->size(), out);
        ASSERT_EQ(frames, KVOpusEncoder::kFrames);
        decoded.insert(decoded.end(), out.begin(), out.begin() + 2 * frames);
    }

    // Pitch by zero crossings and level by RMS over the last 0.8 s of the left channel.
    int crossings = 0;
    double energy = 0;
    const std::size_t first = 48000 / 5;
    const std::size_t frames = decoded.size() / 2;
    for (std::size_t i = first + 1; i < frames; ++i) {
        crossings += (decoded[2 * (i - 1)] < 0) != (decoded[2 * i] < 0);
        energy += double(decoded[2 * i]) * decoded[2 * i];
    }
    const double seconds = double(frames - first - 1) / 48000.0;
    EXPECT_NEAR(crossings / (2 * seconds), 440.0, 5.0);
    EXPECT_NEAR(std::sqrt(energy / double(frames - first - 1)), 0.5 / std::sqrt(2.0), 0.05);

    EXPECT_EQ(decoder->conceal(out, 960), 960);
    EXPECT_LT(decoder->conceal(out, 5761), 0) << "more frames than the buffer holds";

    // Fewer than 960 frames is refused, not read past its end.
    EXPECT_FALSE(encoder->encode(std::span<const float>(block).first(960)));
    EXPECT_LT(decoder->decode(nullptr, 0, out), 0);
}

} // namespace
} // namespace korvessa
