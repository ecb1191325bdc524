// When a received stream asks for a key frame: once for the losses before its key frame, again
// at once for a loss after it or when the key frame came broken, again when it does not come at
// all, and never sooner than 400 ms after the last (held, not dropped).

#include "GuestLink/Peer/Depacketizer.hpp"
#include "GuestLink/Peer/KeyframeRequests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa::janus {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

TEST(KeyframeRequests, AskOnceForTheLossesBeforeTheKeyFrameAndAgainForALossAfterIt) {
    enum class Event { need, needThenKey, advise, key, broken, packet };
    struct Step {
        std::int64_t at;  // ms
        Event event;
        bool sent;  // a request goes out with the packet that comes at this time
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    using enum Event;
    const Case cases[] = {
        {"a loss asks at once", {{1000, need, true}}},
        {"losses before the key frame asked for are covered by it",
         {{1000, need, true}, {1300, need, false}, {1500, packet, false}, {1600, key, false}, {3000, packet, false}}},
        {"a loss after the key frame came asks again at once", {{1000, need, true}, {1450, key, false}, {1500, need, true}}},
        {"a loss right after the key frame is held until 400 ms have passed, not dropped",
         {{1000, need, true}, {1300, key, false}, {1350, need, false}, {1390, packet, false}, {1401, packet, true},
          {1450, packet, false}}},
        {"an advised request covers the give-up after it",
         {{1000, advise, true}, {1100, need, false}, {1400, key, false}, {2500, packet, false}}},
        {"an advised request for a gap later repaired waits for nothing",
         {{1000, advise, true}, {3000, packet, false}, {5000, packet, false}}},
        {"a key frame right after a gap may lack what was lost: asked again",
         {{1000, need, true}, {1500, broken, true}, {1900, key, false}, {4000, packet, false}}},
        {"a request whose key frame never comes is made again after half as long again as the first answer",
         {{1000, need, true}, {2040, packet, false}, {2051, packet, true}, {3000, packet, false}, {3102, packet, true}}},
        {"a key frame that comes with nothing waiting changes nothing", {{1000, key, false}, {1100, need, true}}},
        {"a loss told once the key frame should have come asks again: it may have been in what was lost",
         {{1000, need, true}, {1650, need, false}, {1710, need, true}, {1800, key, false}, {4000, packet, false}}},
        {"a key frame that comes out right after that loss still covers it",
         {{1000, need, true}, {1710, needThenKey, false}, {4000, packet, false}}},
    };
    for (const Case& c : cases) {
        KeyframeRequests requests;
        for (const Step& step : c.steps) {
            const std::int64_t now = step.at * kNsPerMs;
            switch (step.event) {
            case need: requests.need(now); break;
            case needThenKey:
                requests.need(now);
                requests.keyFrame(now);
                break;
            case advise: requests.advise(); break;
            case key: requests.keyFrame(now); break;
            case broken: requests.brokenKeyFrame(now); break;
            case packet: break;
            }
            EXPECT_EQ(requests.due(now), step.sent) << c.what << ", at " << step.at << " ms";
        }
    }
}

// How long a request is given follows how long key frames lately took: half as long again,
// within 0.6 s and 2.5 s.
TEST(KeyframeRequests, ARequestIsGivenHalfAsLongAgainAsKeyFramesLatelyTook) {
    KeyframeRequests requests;
    EXPECT_EQ(requests.waitNs(), 1050 * kNsPerMs);
    requests.need(1000 * kNsPerMs);
    ASSERT_TRUE(requests.due(1000 * kNsPerMs));
    requests.keyFrame(1200 * kNsPerMs);
    EXPECT_EQ(requests.waitNs(), KeyframeRequests::kLeastWaitNs);
    requests.need(2000 * kNsPerMs);
    ASSERT_TRUE(requests.due(2000 * kNsPerMs));
    requests.keyFrame(3200 * kNsPerMs);
    EXPECT_EQ(requests.waitNs(), 1800 * kNsPerMs);
    requests.need(5000 * kNsPerMs);
    ASSERT_TRUE(requests.due(5000 * kNsPerMs));
    EXPECT_FALSE(requests.due(6700 * kNsPerMs));
    EXPECT_TRUE(requests.due(6801 * kNsPerMs));
    requests.keyFrame(9000 * kNsPerMs);
    EXPECT_EQ(requests.waitNs(), KeyframeRequests::kMostWaitNs);
}

TEST(Depacketizer, KeyUnitsAreIdrSlicesAndIrapPictures) {
    struct Case {
        std::vector<std::uint8_t> unit;
        VideoCodec codec;
        bool key;
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9}, VideoCodec::H264, true},
        {{0, 0, 0, 1, 0x41, 9, 9, 9}, VideoCodec::H264, false},
        {{0, 0, 0, 1, 0x67, 0x65, 0x65}, VideoCodec::H264, false},  // 0x65 only inside a unit
        {{0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x26, 1, 9}, VideoCodec::H265, true},  // VPS, then IDR_W_RADL
        {{0, 0, 0, 1, 0x2A, 1, 9}, VideoCodec::H265, true},                     // CRA
        {{0, 0, 0, 1, 0x02, 1, 9}, VideoCodec::H265, false},                    // TRAIL_R
        {{}, VideoCodec::H264, false},
        {{0, 0, 0, 1}, VideoCodec::H264, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsKeyUnit(c.unit, c.codec), c.key) << ::testing::PrintToString(c.unit);
}

} // namespace
} // namespace korvessa::janus
