// The receiver report blocks kept to name the stream of a compound of feedback.

#include "GuestLink/Rtc/ReportBlocks.hpp"

#include <gtest/gtest.h>

namespace korvessa::rtc {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t at32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// A receiver report from 0x1111 with a block for each of `ssrcs` (last SR 0x12345678 and a delay
// since it of 0x8000, half a second, unless `lsr` is 0), then a picture loss indication.
std::vector<std::uint8_t> compound(const std::vector<std::uint32_t>& ssrcs, std::uint32_t lsr = 0x12345678) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0x80 | ssrcs.size()), 201, 0,
                                  static_cast<std::uint8_t>(1 + 6 * ssrcs.size())};
    put32(out, 0x1111);
    for (const std::uint32_t ssrc : ssrcs) {
        put32(out, ssrc);
        put32(out, 0x02000007);  // 2/256 lost lately, 7 in all
        put32(out, 0x00010203);
        put32(out, 40);
        put32(out, lsr);
        put32(out, lsr ? 0x8000 : 0);
    }
    for (const std::uint8_t byte : {0x81, 206, 0, 2})
        out.push_back(byte);
    put32(out, 1);
    put32(out, 0xB1DE0);
    return out;
}

TEST(ReportBlocks, AFeedbackCompoundWithoutItsStreamsBlockGetsTheLastOneKeptWithItsDelayMovedOn) {
    constexpr std::uint32_t sound = 0xA0D10, video = 0xB1DE0;
    ReportBlocks blocks;
    const auto regular = compound({sound, video});
    blocks.keep(regular.data(), regular.size(), 1'000'000'000);

    // Early feedback with no block: the video's goes in, a quarter of a second later.
    auto early = compound({});
    ASSERT_TRUE(blocks.name(early, video, 1'250'000'000));
    ASSERT_EQ(early.size(), compound({}).size() + 24);
    EXPECT_EQ(early[0], 0x81);
    EXPECT_EQ(early[3], 7);
    EXPECT_EQ(at32(early, 8), video);
    EXPECT_EQ(at32(early, 12), 0x02000007u);
    EXPECT_EQ(at32(early, 24), 0x12345678u);
    EXPECT_EQ(at32(early, 28), 0x8000u + 0x4000u);
    EXPECT_EQ(at32(early, 36), 1u) << "the feedback follows the report untouched";

    // A report that names it already, or a stream never reported, stays as it is.
    for (auto [ssrcs, asked] : {std::pair{std::vector<std::uint32_t>{sound, video}, video}, std::pair{std::vector<std::uint32_t>{}, 0x5u}}) {
        auto same = compound(ssrcs);
        EXPECT_FALSE(blocks.name(same, asked, 2'000'000'000));
        EXPECT_EQ(same, compound(ssrcs));
    }
    // A report naming only the sound gets the video's in front of it.
    auto soundOnly = compound({sound});
    ASSERT_TRUE(blocks.name(soundOnly, video, 1'000'000'000));
    EXPECT_EQ(soundOnly[0], 0x82);
    EXPECT_EQ(at32(soundOnly, 8), video);
    EXPECT_EQ(at32(soundOnly, 32), sound);

    // Without a sender report heard the delay stays 0.
    ReportBlocks none;
    const auto unsent = compound({video}, 0);
    none.keep(unsent.data(), unsent.size(), 0);
    auto later = compound({});
    ASSERT_TRUE(none.name(later, video, 3'000'000'000));
    EXPECT_EQ(at32(later, 28), 0u);
}

} // namespace
} // namespace korvessa::rtc
