#include "GuestLink/RtpReorder.hpp"

#include "GuestLink/JanusConfig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace korvessa {
namespace {

constexpr std::int64_t ms = 1'000'000;

LinkMessagePtr rtp(std::uint16_t seq) {
    auto m = std::make_shared<LinkMessage>();
    m->bytes = {0x80, 98, std::uint8_t(seq >> 8), std::uint8_t(seq), 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0xAB};
    return m;
}

std::int64_t seqOf(const LinkMessagePtr& m) {
    if (m->control)
        return -1;  // a control message
    if ((m->bytes[1] & 0xE0) == 0xC0)
        return -2;  // RTCP
    return m->bytes[2] << 8 | m->bytes[3];
}

// Feeds one batch at `now` and returns what came out, as sequence numbers.
struct Driver {
    RtpReorder reorder{0};
    std::vector<std::vector<std::uint8_t>> nacks;
    std::vector<std::int64_t> feed(std::vector<LinkMessagePtr> batch, std::int64_t now) {
        // A clock far from zero, as the monotonic clock is.
        reorder.incoming(batch, [this](LinkMessagePtr m) { nacks.push_back(m->bytes); }, now + 1000 * ms);
        std::vector<std::int64_t> out;
        for (const auto& m : batch)
            out.push_back(seqOf(m));
        return out;
    }
    std::vector<std::int64_t> feed(std::uint16_t seq, std::int64_t now) { return feed({rtp(seq)}, now); }
};

using Out = std::vector<std::int64_t>;

TEST(RtpReorder, ReleasesInSequenceAcrossWrapResyncAndLateness) {
    struct Step {
        std::uint16_t seq;
        Out released;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first packet at once, then across the wrap", {{65534, {65534}}, {65535, {65535}}, {0, {0}}, {1, {1}}}},
        {"an early packet waits for its gap", {{10, {10}}, {12, {}}, {11, {11, 12}}}},
        {"a duplicate of a held packet is dropped", {{10, {10}}, {12, {}}, {12, {}}, {11, {11, 12}}}},
        {"a released packet again is late", {{10, {10}}, {11, {11}}, {10, {}}, {12, {12}}}},
        {"3001 ahead restarts there and forgets the held",
         {{10, {10}}, {12, {}}, {3012, {3012}}, {3013, {3013}}}},
        {"3000 ahead is still early", {{10, {10}}, {3011, {}}, {11, {11}}}},
        {"3001 behind restarts there", {{5000, {5000}}, {1999, {1999}}, {2000, {2000}}}},
        {"3000 behind is late", {{5000, {5000}}, {2001, {}}, {5001, {5001}}}},
    };
    for (const auto& c : cases) {
        Driver driver;
        for (const auto& step : c.steps)
            EXPECT_EQ(driver.feed(step.seq, 0), step.released) << c.what << ", packet " << step.seq;
        EXPECT_FALSE(driver.reorder.keyframeWanted) << c.what;
    }
}

TEST(RtpReorder, OtherMessagesKeepTheirPlace) {
    Driver driver;
    auto rtcp = std::make_shared<LinkMessage>(LinkMessage{{0x80, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0}, false});
    auto control = std::make_shared<LinkMessage>(LinkMessage{{0x80, 98, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}, true});
    EXPECT_EQ(driver.feed({rtp(10), rtcp, rtp(12), control, rtp(11)}, 0), (Out{10, -2, -1, 11, 12}));
}

TEST(RtpReorder, AsksForAGapOnScheduleThenGivesUpAndWantsAKeyFrame) {
    Driver driver;
    std::vector<std::string> lines;
    janus::setLog([&](const std::string& line) { lines.push_back(line); });
    driver.feed(10, 0);
    driver.feed(12, 0);  // 11 is missing from now on
    driver.feed(13, 19 * ms);
    EXPECT_TRUE(driver.nacks.empty()) << "asked before 20 ms";
    std::vector<std::int64_t> askedAt;
    std::uint16_t seq = 14;
    for (std::int64_t t = 20 * ms; t <= 300 * ms; t += 5 * ms) {
        const auto before = driver.nacks.size();
        EXPECT_TRUE(driver.feed(seq++, t).empty());
        if (driver.nacks.size() > before)
            askedAt.push_back(t / ms);
    }
    EXPECT_EQ(askedAt, (std::vector<std::int64_t>{20, 50, 80, 110, 140, 170, 200, 230, 260, 290}));
    const std::vector<std::uint8_t> nack11 = {0x81, 205, 0, 3, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 11, 0, 0};
    for (const auto& nack : driver.nacks)
        EXPECT_EQ(nack, nack11);
    EXPECT_FALSE(driver.reorder.keyframeWanted);

    // 301 ms after the gap was seen: skip it and hand on everything held.
    const auto out = driver.feed(seq, 301 * ms);
    ASSERT_EQ(out.size(), std::size_t(seq - 12 + 1));
    EXPECT_EQ(out.front(), 12);
    EXPECT_EQ(out.back(), seq);
    EXPECT_TRUE(driver.reorder.keyframeWanted.exchange(false));
    ++seq;
    EXPECT_EQ(driver.feed(seq, 302 * ms), (Out{seq}));

    // Statistics once per 5 s, counted since the first batch.
    EXPECT_TRUE(lines.empty());
    driver.feed(10, 5000 * ms);
    janus::setLog({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "video packets: 63 in 5s, 60 out of order, 10 asked again, 1 given up, 1 late");
}

TEST(RtpReorder, SeventyMissingAreAskedSixtyFourAtATime) {
    Driver driver;
    driver.feed(0, 0);
    driver.feed(71, 0);  // 1..70 missing
    ASSERT_TRUE(driver.nacks.empty());
    driver.feed(72, 20 * ms);
    ASSERT_EQ(driver.nacks.size(), 1u);
    const std::vector<std::uint8_t> first = {
        0x81, 205, 0, 6, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, //
        0, 1, 0xFF, 0xFF, 0, 18, 0xFF, 0xFF, 0, 35, 0xFF, 0xFF, 0, 52, 0x0F, 0xFF};
    EXPECT_EQ(driver.nacks[0], first);
    driver.feed(73, 21 * ms);  // the first 64 are not due again yet; 65..70 are
    ASSERT_EQ(driver.nacks.size(), 2u);
    EXPECT_EQ(driver.nacks[1], (std::vector<std::uint8_t>{0x81, 205, 0, 3, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 65,
                                                          0x00, 0x1F}));
}

TEST(RtpReorder, TooManyHeldGivesUpAtOnce) {
    Driver driver;
    driver.feed(65000, 0);
    for (int i = 2; i <= 901; ++i)
        ASSERT_TRUE(driver.feed(std::uint16_t(65000 + i), 0).empty());
    EXPECT_FALSE(driver.reorder.keyframeWanted);
    const auto out = driver.feed(std::uint16_t(65000 + 902), 0);  // the 901st held
    ASSERT_EQ(out.size(), 901u);
    EXPECT_EQ(out.front(), 65002);
    EXPECT_EQ(out.back(), std::uint16_t(65902));
    EXPECT_TRUE(driver.reorder.keyframeWanted);
}

TEST(RtpReorder, AGapIsWaitedForAsLongAsThePathsRepairsTake) {
    constexpr std::int64_t clock = 1000 * ms;  // the driver's
    Driver driver;
    // 11 goes missing; its repair comes after 400 ms, when the first wait has given it up.
    driver.feed(10, 0);
    std::uint16_t seq = 12;
    std::int64_t t = 0;
    for (; t <= 305 * ms; t += 5 * ms)
        driver.feed(seq++, t);
    EXPECT_TRUE(driver.reorder.keyframeWanted.exchange(false));
    EXPECT_EQ(driver.reorder.waitNs(clock + t), 300'999'999);
    EXPECT_EQ(driver.reorder.repairWaitNs(clock + t), 0);
    EXPECT_TRUE(driver.feed(11, 400 * ms).empty()) << "late";
    // A quarter more than the repair, and 40 ms.
    EXPECT_EQ(driver.reorder.waitNs(clock + 400 * ms), 540 * ms);
    EXPECT_EQ(driver.reorder.repairWaitNs(clock + 400 * ms), 540 * ms);

    // The next gap waits for its repair of 500 ms, asked for again every 54 ms (a tenth of the wait).
    for (t = 420 * ms; t < 1000 * ms; t += 5 * ms)
        driver.feed(seq++, t);
    const std::uint16_t missing = seq++;
    driver.nacks.clear();
    for (; t < 1500 * ms; t += 5 * ms)
        EXPECT_TRUE(driver.feed(seq++, t).empty()) << t / ms;
    EXPECT_FALSE(driver.reorder.keyframeWanted);
    EXPECT_EQ(driver.nacks.size(), 9u) << "at 20, 75, 130 ... 460 ms";
    for (const auto& nack : driver.nacks)
        EXPECT_EQ(nack[12] << 8 | nack[13], missing);
    const auto out = driver.feed(missing, 1500 * ms);
    ASSERT_EQ(out.size(), std::size_t(std::uint16_t(seq - missing)));
    EXPECT_EQ(out.front(), missing);
    EXPECT_FALSE(driver.reorder.keyframeWanted);
    EXPECT_EQ(driver.reorder.waitNs(clock + 1500 * ms), 665 * ms) << "the longer of the two";
    // Ten seconds without a repair: back to the first wait, and pictures are not held for repairs.
    EXPECT_EQ(driver.reorder.waitNs(clock + 11'501 * ms), 300'999'999);
    EXPECT_EQ(driver.reorder.repairWaitNs(clock + 11'501 * ms), 0);

    // However slow the path, a gap is waited for a second at most.
    Driver slow;
    slow.feed(10, 0);
    seq = 12;
    for (t = 0; t <= 305 * ms; t += 5 * ms)
        slow.feed(seq++, t);
    slow.feed(11, 2500 * ms);
    EXPECT_EQ(slow.reorder.waitNs(clock + 2500 * ms), 1000 * ms);
}

// A path that reorders as jitter does: one packet in three comes after the two behind it, up
// to 90 ms late, a different lateness each time. Once that has been seen, a packet only late is
// not asked for, and a packet really lost is asked for and waited for until its repair, which
// comes only after a round trip to a gateway that resends it from upstream.
TEST(RtpReorder, OnAPathThatReordersOnlyLatePacketsAreNotAskedForAndARepairIsWaitedFor) {
    Driver driver;
    std::vector<std::string> lines;
    janus::setLog([&](const std::string& line) { lines.push_back(line); });
    std::multimap<std::int64_t, std::uint16_t> arrivals;  // when each packet arrives
    constexpr std::uint16_t kFirst = 1000, kLost = 1700;
    constexpr std::int64_t kRepairAfter = 380 * ms;
    for (std::uint16_t seq = kFirst; seq < 1800; ++seq) {
        const std::int64_t sent = (seq - kFirst) * 10 * ms;
        const std::int64_t late = seq % 3 == 0 ? ((seq / 3) * 37 % 90 + 1) * ms : 0;
        if (seq == kLost)
            arrivals.emplace(sent + 10 * ms + kRepairAfter, seq);  // noticed when the next one comes
        else
            arrivals.emplace(sent + late, seq);
    }
    std::vector<std::uint16_t> asked;
    std::uint16_t next = kFirst;
    bool inOrder = true;
    for (const auto& [when, seq] : arrivals) {
        const std::size_t before = driver.nacks.size();
        for (const std::int64_t released : driver.feed(seq, when)) {
            inOrder = inOrder && released == next;
            ++next;
        }
        for (std::size_t n = before; n < driver.nacks.size(); ++n)
            if (when >= 3000 * ms)
                for (std::size_t at = 12; at + 4 <= driver.nacks[n].size(); at += 4) {
                    const auto& nack = driver.nacks[n];
                    const std::uint16_t pid = std::uint16_t(nack[at] << 8 | nack[at + 1]);
                    const std::uint16_t blp = std::uint16_t(nack[at + 2] << 8 | nack[at + 3]);
                    asked.push_back(pid);
                    for (int bit = 0; bit < 16; ++bit)
                        if (blp & (1 << bit))
                            asked.push_back(std::uint16_t(pid + bit + 1));
                }
    }
    janus::setLog({});
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, 1800) << "everything handed on";
    EXPECT_FALSE(driver.reorder.keyframeWanted) << "the lost packet was given up before its repair came";
    ASSERT_FALSE(asked.empty()) << "the lost packet was never asked for";
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](std::uint16_t seq) { return seq == kLost; }))
        << asked.size() << " numbers asked for after the third second, the first " << asked.front();
    // The statistics say so too: a handful asked again, none given up.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(", 0 given up"), std::string::npos) << lines.back();
}

// A gap still open halfway through its wait has seldom a repair to come: a key frame is asked for
// once then, ahead of the give-up, and not for a gap repaired before that.
TEST(RtpReorder, AGapOpenHalfItsWaitAsksForAKeyFrameOnceAheadOfTheGiveUp) {
    Driver driver;
    driver.feed(10, 0);
    driver.feed(12, 0);  // 11 missing, asked for at 50 ms and repaired at 100 ms
    driver.feed(13, 50 * ms);
    driver.feed(11, 100 * ms);
    EXPECT_FALSE(driver.reorder.keyframeAdvised) << "repaired in time";
    ASSERT_EQ(driver.nacks.size(), 1u);
    driver.feed(15, 200 * ms);  // 14 missing, for good
    std::vector<std::int64_t> advisedAt;
    std::uint16_t seq = 16;
    for (std::int64_t t = 205 * ms; !driver.reorder.keyframeWanted; t += 5 * ms) {
        driver.feed(seq++, t);
        if (driver.reorder.keyframeAdvised.exchange(false))
            advisedAt.push_back((t - 200 * ms) / ms);
        ASSERT_LT(t, 2000 * ms);
    }
    // The wait, a quarter more than the 100 ms repair and 40 ms, is at least the first one.
    ASSERT_EQ(advisedAt.size(), 1u);
    EXPECT_EQ(advisedAt[0], 155) << "just over half of 301 ms";
}

// Once repairs are known, a key frame is advised when a gap is older than nine in ten of them
// (and 20 ms), not halfway through the wait nor half as long again as the typical repair: a path
// whose repairs take 300 to 410 ms has its key frame asked for at 420 ms, not at 540.
TEST(RtpReorder, AGapOlderThanNineInTenRepairsAsksForAKeyFrame) {
    Driver driver;
    std::uint16_t seq = 100;
    std::int64_t t = 0;
    driver.feed(seq++, t);
    for (std::int64_t took = 300; took <= 410; took += 10) {
        const std::uint16_t missing = seq++;
        const std::int64_t noticed = t += 5 * ms;
        driver.feed(seq++, t);
        while (t + 5 * ms < noticed + took * ms)
            driver.feed(seq++, t += 5 * ms);
        driver.feed(missing, noticed + took * ms);
        ASSERT_FALSE(driver.reorder.keyframeWanted) << "repaired after " << took << " ms";
        driver.reorder.keyframeAdvised = false;
    }
    const std::int64_t noticed = t += 5 * ms;
    ++seq;  // lost for good
    std::int64_t advisedAt = -1;
    for (; !driver.reorder.keyframeWanted && t < noticed + 2000 * ms; t += 5 * ms) {
        driver.feed(seq++, t);
        if (advisedAt < 0 && driver.reorder.keyframeAdvised.exchange(false))
            advisedAt = (t - noticed) / ms;
    }
    EXPECT_GT(advisedAt, 415);
    EXPECT_LE(advisedAt, 425);
    EXPECT_TRUE(driver.reorder.keyframeWanted);
}

// What the path did, read every so often: packets that had to be asked for count as lost,
// packets only overtaken on the way do not; a repair's time is about the resender's round trip.
TEST(RtpReorder, ThePathsLossAndRepairTimeAreWhatItDidSinceTheLastLook) {
    struct Case {
        const char* what;
        int lostEvery;             // every n-th number below 290 is missing at first (0: none)
        std::int64_t resentAfter;  // and comes again this much later (0: never)
        bool overtaken;            // pairs swapped 1 ms apart
        RtpReorder::Path path;
    };
    const Case cases[] = {
        {"a clean path", 0, 0, false, {200, 0, 0}},
        {"overtaken packets are not lost", 0, 0, true, {200, 0, 0}},
        {"one in ten lost for good", 10, 0, false, {200, 19, 0}},
        {"one in ten lost and resent 300 ms later", 10, 300 * ms, false, {200, 19, 300 * ms}},
        {"one in ten lost and resent 120 ms later", 10, 120 * ms, false, {200, 19, 120 * ms}},
    };
    for (const Case& c : cases) {
        Driver driver;
        std::vector<std::pair<std::int64_t, std::uint16_t>> resends;
        std::int64_t t = 0;
        for (std::uint16_t seq = 100; seq < 300; ++seq, t += 5 * ms) {
            for (auto it = resends.begin(); it != resends.end();)
                if (it->first <= t) {
                    driver.feed(it->second, it->first);
                    it = resends.erase(it);
                } else {
                    ++it;
                }
            if (c.lostEvery && seq % c.lostEvery == 5 && seq < 290) {
                if (c.resentAfter) resends.emplace_back(t + c.resentAfter, seq);
                continue;
            }
            if (c.overtaken && seq % 2 == 1 && seq < 290) {
                driver.feed(std::uint16_t(seq + 1), t);
                driver.feed(seq, t + ms);
                ++seq;
                continue;
            }
            driver.feed(seq, t);
        }
        const RtpReorder::Path path = driver.reorder.takePath(1000 * ms + t);
        EXPECT_EQ(path.due, c.path.due) << c.what;
        EXPECT_EQ(path.missing, c.path.missing) << c.what;
        EXPECT_NEAR(double(path.repairNs), double(c.path.repairNs), double(5 * ms)) << c.what;
        // Read again at once: nothing new was due.
        const RtpReorder::Path again = driver.reorder.takePath(1000 * ms + t);
        EXPECT_EQ(std::pair(again.due, again.missing), std::pair(0u, 0u)) << c.what;
    }
}

TEST(RtpReorder, TheTestDropRateIsReadLikeANumberAndFollowsTheSequenceNumber) {
    struct Case {
        const char* text;
        int percent;
    };
    for (const auto& c : {Case{nullptr, 0}, Case{"5", 5}, Case{"12%", 12}, Case{"100", 90}, Case{"abc", 0},
                          Case{"-5", 0}, Case{"", 0}}) {
        EXPECT_EQ(RtpReorder::DropPercentFromText(c.text), c.percent) << (c.text ? c.text : "(unset)");
    }
    // Which numbers are dropped depends on the number alone, so a resend is dropped too.
    int dropped = 0;
    for (std::uint32_t seq = 0; seq < 1000; ++seq) {
        const bool drops = (seq * 0x9E3779B1u) % 100u < 30u;
        for (int attempt = 0; attempt < 2; ++attempt) {
            RtpReorder reorder(30);
            std::vector<LinkMessagePtr> batch{rtp(std::uint16_t(seq))};
            reorder.incoming(batch, {}, 0);
            EXPECT_EQ(batch.empty(), drops) << seq;
        }
        dropped += drops;
    }
    EXPECT_GT(dropped, 200);
    EXPECT_LT(dropped, 400);
}

} // namespace
} // namespace korvessa
