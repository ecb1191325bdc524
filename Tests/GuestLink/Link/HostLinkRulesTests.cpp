// The host link's rate rules driven by hand (program budget, tiers, suspension, seed, playback
// feedback, the guest camera governor, key-frame requests), and a host link whose gateway cannot
// be reached.

#include "GuestLink/Link/CameraBudget.hpp"
#include "GuestLink/Link/HostBudget.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/Link/KeyFrameAsk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Each table below pins one pure rate function, and later tests lean on the same figures: 4354
// kbit/s returns as the budget ceiling, 1935 and 483 in the camera governor. A change to a formula
// shows here first, with the failing row named by the trace.
TEST(HostLinkRules, NominalBitrateCeilingsAndEncoderTargets) {
    struct Nominal {
        int edge, fps;
        std::int32_t raw, clamped;
    };
    // The raw figures fit edge x edge x 9/16 pixels, times fps, times 0.07 bit, with the fraction
    // cut: 1920 at 30 gives 4354.56, so 4354. An edge and rate of 0 count as 1920 at 30. The clamp
    // to 300..20000 shows only in the last two rows, where 120 is lifted and 139345 is cut.
    for (const Nominal& c : {Nominal{640, 30, 483, 483}, Nominal{960, 30, 1088, 1088}, Nominal{1280, 30, 1935, 1935},
                             Nominal{1920, 30, 4354, 4354}, Nominal{2560, 30, 7741, 7741}, Nominal{0, 0, 4354, 4354},
                             Nominal{320, 30, 120, 300}, Nominal{7680, 60, 139345, 20000}}) {
        SCOPED_TRACE(std::to_string(c.edge) + "@" + std::to_string(c.fps));
        EXPECT_EQ(NominalKbps(c.edge, c.fps), c.raw);
        EXPECT_EQ(NominalKbpsClamped(c.edge, c.fps), c.clamped);
    }

    // Speed test and limit are in bit/s and the ceiling in kbit/s; 0 means that input is absent.
    struct Join {
        const char* what;
        int maxEdge, fps;
        std::int32_t initial, limit, ceilingKbps;
    };
    // The speed test counts for four fifths: 3'000'000 gives 2400, below the nominal 4354. 400'000
    // would give 320 and a 640 px picture 483, and both are lifted to the floor of 500.
    for (const Join& c : {Join{"no speed test, no limit", 1920, 30, 0, 0, 4354}, Join{"a slow speed test", 1920, 30, 400'000, 0, 500},
                          Join{"a speed test", 1920, 30, 3'000'000, 0, 2400}, Join{"a bitrate limit", 1920, 30, 0, 2'000'000, 2000},
                          Join{"a small picture", 640, 30, 0, 0, 500}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JoinCeilingKbps(c.maxEdge, c.fps, c.initial, c.limit), c.ceilingKbps);
    }

    // The ceiling is four fifths of the upload, between 300'000 and the nominal rate: 2'000'000
    // gives 1'600'000, while 300'000 would give 240'000 and is lifted. The start rate is chosen
    // separately, so it can be above the ceiling (500 kbit/s over 300'000); applying it to the
    // budget is what brings it down.
    struct Seed {
        std::int64_t upload;
        std::int32_t ceilingBps, startKbps;
    };
    // A gigabit upload must not wrap: 4 x 1.2e9 does not fit in 32 bits.
    for (const Seed& c : {Seed{300'000, 300'000, 500}, Seed{200'000, 300'000, 100}, Seed{2'000'000, 1'600'000, 500},
                          Seed{1'200'000'000, 4'354'000, 500}}) {
        SCOPED_TRACE(c.upload);
        const ProgramSeed seed = SeedFromSpeedTest(c.upload, 1920, 30);
        EXPECT_EQ(seed.ceilingBps, c.ceilingBps);
        EXPECT_EQ(seed.startKbps, c.startKbps);
    }

    // The encoder gets nine tenths of the budget, so 500'000 becomes 450'000. The result stays
    // between 24'000 and the cap in the second argument: 10'000 would give 9'000, and 10'000'000
    // would give 9'000'000.
    EXPECT_EQ(ProgramEncoderTarget(500'000, 2'000'000), 450'000);
    EXPECT_EQ(ProgramEncoderTarget(10'000, 2'000'000), 24'000);
    EXPECT_EQ(ProgramEncoderTarget(10'000'000, 4'000'000), 4'000'000);
    // The last argument is a bitrate limit, where 0 means none. Without one the cap depends on the
    // picture size.
    EXPECT_EQ(ProgramEncoderCap(1920, 1080, 30, 0), 4'000'000);
    EXPECT_EQ(ProgramEncoderCap(1920, 1080, 60, 1'000'000), 1'000'000);
    EXPECT_EQ(ProgramEncoderCap(640, 360, 30, 0), 2'000'000);

    // The program's picture at each tier edge, vertical ones too.
    struct Size {
        int width, height, edge, outWidth, outHeight;
    };
    // The edge bounds the longer side, so a vertical picture has its height set to 640. Sizes come
    // out even: 1080 x 1080 / 1920 is 607.5 and becomes 606. A picture already inside the edge
    // keeps its size and is not enlarged.
    for (const Size& c : {Size{1920, 1080, 640, 640, 360}, Size{1920, 1080, 960, 960, 540}, Size{1920, 1080, 1080, 1080, 606},
                          Size{1080, 1920, 640, 360, 640}, Size{100, 50, 640, 100, 50}}) {
        int width = 0, height = 0;
        ScaledCameraSize(c.width, c.height, c.edge, width, height);
        EXPECT_EQ(std::pair(width, height), std::pair(c.outWidth, c.outHeight)) << c.width << "x" << c.height << " at " << c.edge;
    }
}

// The budget state is fed hand-made times, so the waits are tested to a tenth of a second without
// sleeping.
TEST(HostLinkRules, TheProgramBudgetSuspendsLowersAtOnceAndRaisesTiersAfterFiveSeconds) {
    // The switch lies exactly between 132'570 and 132'571 bit/s, so a change in rounding inside
    // the rule would fail here.
    for (auto [budget, suspended] : {std::pair{132'570, true}, {132'571, false}, {127'999, true}, {100'000, true}, {500'000, false}})
        EXPECT_EQ(ProgramSuspendedAt(budget), suspended) << budget;
    // A picture ceiling that is not a standard edge is appended at the end, not sorted in: 1080
    // gets index 5, after 2560. A tier is therefore an index and not an order of size. 1920 is in
    // the list already and is not added twice.
    EXPECT_EQ(ProgramTierLadder(1920), (std::vector<int>{640, 960, 1280, 1920, 2560}));
    EXPECT_EQ(ProgramTierLadder(1080), (std::vector<int>{640, 960, 1280, 1920, 2560, 1080}));
    EXPECT_EQ(ProgramTierLadder(0), (std::vector<int>{640, 960, 1280, 1920, 2560}));

    // The join: 500 kbit/s under a ceiling of 4354, tier 0 at once (640 px at 30).
    ProgramBudgetState state;
    auto outcome = state.apply(500'000, true, 0, 4'354'000, 1920, 30, 100);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(state.budgetBps, 500'000);
    EXPECT_EQ(state.tier, 0);
    EXPECT_EQ(state.adaptiveEdge, 640);
    EXPECT_EQ(state.adaptiveFPS, 30);
    EXPECT_FALSE(state.suspended);
    // Four seconds after the budget was applied at 100.
    EXPECT_EQ(state.settleAt, 104);

    // One call of apply and the state expected after it. The flag `raise` tells a caller that may
    // lift the budget from an estimate that may only lower it.
    struct Step {
        const char* what;
        std::uint32_t bps;
        bool raise;
        std::int32_t ceiling;
        double at;
        std::int32_t budget;
        int tier;
        bool suspended;
    };
    // The rows run in order on one state, which carries over from the join above. The wait for
    // tier 2 starts at 102, when the budget reaches 2'000'000, so at 106.9 it has lasted 4.9 s.
    // The dip at 107 cancels it, the wait restarts at 108, and exactly 5 s is enough at 113.
    // Moving or dropping a row changes what the later ones mean.
    const Step steps[] = {
        {"an estimate above the budget does not raise it", 900'000, false, 4'354'000, 101, 500'000, 0, false},
        {"a budget above 100 Mbit/s is ignored", 150'000'000, true, 4'354'000, 101, 500'000, 0, false},
        {"the ceiling bounds a raise", 9'000'000, true, 2'000'000, 102, 2'000'000, 0, false},
        {"tier 2 qualifies, for 4.9 s", 2'000'000, true, 2'000'000, 106.9, 2'000'000, 0, false},
        {"and stops qualifying", 600'000, true, 2'000'000, 107, 600'000, 0, false},
        {"qualifies again: a fresh wait", 2'000'000, true, 2'000'000, 108, 2'000'000, 0, false},
        {"5 s later it takes effect", 2'000'000, true, 2'000'000, 113, 2'000'000, 2, false},
        {"a lowering estimate drops the tier at once", 1'000'000, false, 2'000'000, 114, 1'000'000, 1, false},
        {"a budget too small for video suspends", 100'000, false, 2'000'000, 115, 100'000, 0, true},
        {"and a larger one resumes", 600'000, true, 2'000'000, 116, 600'000, 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        state.apply(s.bps, s.raise, 0, s.ceiling, 1920, 30, s.at);
        EXPECT_EQ(state.budgetBps, s.budget);
        EXPECT_EQ(state.tier, s.tier);
        EXPECT_EQ(state.suspended, s.suspended);
    }
    // The raise at 116 leaves the time of the last lowering alone.
    EXPECT_EQ(state.downAt, 115);

    // A picture ceiling of 1080 px: with a large budget the last ladder entry wins.
    ProgramBudgetState large;
    // Two calls are needed: the first starts the wait for the higher tier, and the second, exactly
    // 5 s later, completes it.
    large.apply(20'000'000, true, 0, 0, 1080, 30, 100);
    large.apply(20'000'000, true, 0, 0, 1080, 30, 105);
    EXPECT_EQ(large.tier, 5);
    EXPECT_EQ(large.adaptiveEdge, 1080);

    // A seed of 200 kbit/s: start 100 kbit/s under the 300 kbit/s ceiling suspends the program;
    // one of 300 kbit/s clamps the start of 500 to the ceiling.
    ProgramBudgetState seeded;
    seeded.apply(100'000, true, 0, 300'000, 1920, 30, 0);
    EXPECT_TRUE(seeded.suspended);
    // 300'000 is above the suspension threshold, so the program resumes in the same call that
    // clamps the budget.
    seeded.apply(500'000, true, 0, 300'000, 1920, 30, 1);
    EXPECT_EQ(seeded.budgetBps, 300'000);
    EXPECT_FALSE(seeded.suspended);
}

TEST(HostLinkRules, PlaybackFeedbackCutsHoldsAndRaises) {
    constexpr double now = 1000;
    // `goodSince` is when the guest began to play at full rate, with 0 for no such stretch, and
    // `downAt` is the last lowering. Both are inputs, so every row stands alone.
    struct Case {
        const char* what;
        int slowest;
        std::int32_t budget;
        double goodSince, downAt;
        std::int32_t next;
        double goodAfter;
    };
    // A raise needs 2.5 s of good playback and 8 s since the last lowering, both inclusive. It
    // sets the good stretch back to now, so each further 250 kbit/s has to be earned again. A
    // raise held back by a recent lowering keeps its stretch (now - 3), and 24 fps ends the
    // stretch without cutting.
    const Case cases[] = {
        {"10 fps cuts a quarter", 10, 2'000'000, 0, 0, 1'500'000, 0},
        {"10 fps cuts at least 250", 10, 800'000, 0, 0, 550'000, 0},
        {"15 fps cuts 250", 15, 2'000'000, 0, 0, 1'750'000, 0},
        {"never below 300", 15, 400'000, 0, 0, 300'000, 0},
        {"a budget under the step", 15, 200'000, 0, 0, 300'000, 0},
        {"24 fps holds", 24, 2'000'000, now - 10, 0, 2'000'000, 0},
        {"30 fps starts the good stretch", 30, 2'000'000, 0, 0, 2'000'000, now},
        {"30 fps for 2.5 s raises", 30, 2'000'000, now - 2.5, now - 8, 2'250'000, now},
        {"but not within 8 s of a lowering", 30, 2'000'000, now - 3, now - 7, 2'000'000, now - 3},
        {"up to the max", 30, 4'200'000, now - 3, 0, 4'354'000, now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlaybackStep step = ProgramPlaybackStep(c.slowest, c.budget, 4'354'000, c.goodSince, c.downAt, now);
        // The bounds are applied here, so the step itself may go past them: 400'000 less 250'000
        // is 150'000 and counts as 300'000, and 4'200'000 plus 250'000 counts as 4'354'000.
        EXPECT_EQ(std::max(std::min(4'354'000, step.budgetBps), 300'000), c.next);
        EXPECT_EQ(step.goodSince, c.goodAfter);
    }
}

// A guest that plays every picture a busy studio manages to send plays at full rate; one that
// plays fewer than were sent is as slow as its share of them.
TEST(HostLinkRules, PlaybackIsMeasuredAgainstThePicturesSent) {
    // The share is played / sent x 30: 20 of 20.4 gives 29.4, so 29. It is capped at the full rate
    // (22 of 21.5) and does not fall below the count played: 30 of 31 would give 29.03 but stays
    // 30. With nothing sent there is no share, and the played count stands.
    const struct {
        int played;
        double sent;
        int expected;
    } cases[] = {
        {20, 20.4, 29}, {20, 0, 20}, {27, 30, 27}, {15, 30, 15}, {10, 20, 15}, {30, 31, 30}, {22, 21.5, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayedFPS(c.played, c.sent, 30), c.expected) << c.played << " of " << c.sent;
}

// The program's pictures as the compositor finishes them: `rate` a second, each up to `jitter`
// seconds off its slot (a fixed pseudo-random sequence), for 20 s.
std::vector<double> finishTimes(double rate, double jitter) {
    std::vector<double> times;
    std::uint32_t seed = 12345;
    for (int i = 0; i < int(20 * rate); ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform
        // and run.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), which the last step stretches to [-1,
        // 1) times the jitter.
        times.push_back(100 + i / rate + jitter * (double(seed >> 8) / double(1u << 24) * 2 - 1));
    }
    // The pacer is to see times that do not run backwards. Sorting matters once the jitter exceeds
    // half a slot; at 30 a second and 10 ms, neighbours stay at least 13 ms apart anyway.
    std::sort(times.begin(), times.end());
    return times;
}

TEST(HostLinkRules, TheProgramPacerKeepsTheGuestsRateThroughJitterAndThinsAFasterProgram) {
    struct Case {
        const char* what;
        double rate, jitter;
        int fps;
        double sentLow, sentHigh;  // pictures sent a second
    };
    // Over 20 s one picture is 0.05 a second, so 29.9 to 30.05 allows 598 to 601 pictures. The
    // lower bounds are looser where jitter or thinning may cost a few more.
    const Case cases[] = {
        {"30 fps, steady", 30, 0, 30, 29.9, 30.05},
        {"30 fps finished up to 6 ms off their slots", 30, 0.006, 30, 29.9, 30.05},
        {"30 fps finished up to 10 ms off their slots", 30, 0.010, 30, 29.5, 30.05},
        {"29.97 fps into 30", 29.97, 0.004, 30, 29.85, 30.0},
        {"60 fps thinned to 30", 60, 0.002, 30, 29.5, 30.05},
        {"30 fps thinned to 24", 30, 0.004, 24, 23.5, 24.05},
        {"30 fps thinned to 15", 30, 0.004, 15, 14.8, 15.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pacer for each case, since it remembers earlier pictures.
        ProgramPacer pacer;
        std::vector<double> sent;
        for (double t : finishTimes(c.rate, c.jitter))
            if (pacer.admit(t, c.fps))
                sent.push_back(t);
        // With fewer than two pictures the loop below would find no gap, and the spacing check
        // would pass on its starting value of 1.
        ASSERT_GE(sent.size(), 2u);
        const double rate = double(sent.size()) / 20;
        EXPECT_GE(rate, c.sentLow);
        EXPECT_LE(rate, c.sentHigh);
        double closest = 1;
        for (std::size_t i = 1; i < sent.size(); ++i)
            closest = std::min(closest, sent[i] - sent[i - 1]);
        // At 30 fps this is 10 ms. The average rate alone would not notice pictures sent in
        // clumps.
        EXPECT_GE(closest, 0.3 / c.fps) << "two pictures sent close together";
    }

    // Pictures finished in pairs, 1 ms apart every two slots (a late frame and the next one
    // together): all of them go.
    ProgramPacer paired;
    int pairs = 0;
    for (int i = 0; i < 300; ++i)
        pairs += paired.admit(100 + i * 2 / 30.0, 30) + paired.admit(100 + i * 2 / 30.0 + 0.001, 30);
    // 600 pictures are offered at an average of exactly 30 a second, so at most two may be
    // refused.
    EXPECT_GE(pairs, 598);

    // After a stall the backlog comes in a burst: two pictures of it go, then the cadence.
    ProgramPacer pacer;
    int sent = 0;
    for (int i = 0; i < 30; ++i)
        sent += pacer.admit(10 + i / 30.0, 30);
    for (int i = 0; i < 8; ++i)
        sent += pacer.admit(12 + i * 0.001, 30);
    // The 30 steady pictures and two of the eight in the burst.
    EXPECT_EQ(sent, 32);
    // The burst does not shift the rhythm: half a slot after its start is still too early, a whole
    // slot is on time.
    EXPECT_FALSE(pacer.admit(12 + 0.5 / 30, 30));
    EXPECT_TRUE(pacer.admit(12 + 1.0 / 30, 30));
}

TEST(HostLinkRules, TheCameraGovernorStepsDownByBitrateThenEdgeAndBackUp) {
    constexpr double now = 1000;
    // A guest whose waiting periods have all run out: live for 60 s, last changed and last lowered
    // 30 s ago. Each case then moves only the fields it is about, so a failure points to one rule.
    const auto guest = [](double decoded, std::int32_t edge, std::int32_t kbps) {
        GuestQualityInput in;
        in.decodedFPS = decoded;
        in.rtpFPS = 30;
        in.wishEdge = edge;
        in.wishKbps = kbps;
        in.liveSince = now - 60;
        in.qualityChangedAt = now - 30;
        in.qualityDownAt = now - 30;
        return in;
    };
    // `skipped` means the pass did not judge the guest at all. That differs from judging it and
    // leaving the quality alone, where both flags are false.
    struct Case {
        const char* what;
        GuestQualityInput in;
        bool skipped, change;
        std::int32_t edge, kbps;
        bool reduction, key;
    };
    std::vector<Case> cases;
    {
        auto in = guest(10, 1920, 2000);
        in.reportedUpBps = 1'000'000;
        // 1935 is the nominal rate of 1280 px at 30 fps, not a cut of the old 2000.
        cases.push_back({"10 fps under a 1000 kbit/s uplink: below the floor, an edge step", in, false, true, 1280, 1935, true, true});
    }
    {
        auto in = guest(30, 1280, 1935);
        in.goodSince = now - 2.5;
        in.qualityDownAt = now - 8;
        // The raise adds 250 to 1935, and both waits are met exactly. A key frame is wanted
        // although nothing was reduced, because the picture size changes.
        cases.push_back({"30 fps at the nominal: back to the full edge", in, false, true, 1920, 2185, false, true});
    }
    {
        auto in = guest(30, 1920, 1000);
        in.goodSince = now - 3;
        // The same edge and a higher rate: the one kind of change here that asks for no key frame.
        cases.push_back({"30 fps under the nominal: 250 more", in, false, true, 1920, 1250, false, false});
    }
    {
        auto in = guest(30, 1920, 1000);
        in.goodSince = now - 3;
        in.qualityDownAt = now - 7;
        cases.push_back({"not within 8 s of a reduction", in, false, false, 0, 0, false, false});
    }
    {
        auto in = guest(20, 1920, 4000);
        in.lowSince = now - 4;
        cases.push_back({"20 fps for 4 s: a bitrate step", in, false, true, 1920, 3750, true, true});
    }
    {
        auto in = guest(20, 1920, 4000);
        cases.push_back({"20 fps for the first time: only noted", in, false, false, 0, 0, false, false});
    }
    {
        auto in = guest(10, 640, 483);
        // 483 less 250 would be 233, so the floor of 300 holds. The edge stays at 640.
        cases.push_back({"a small picture steps its bitrate", in, false, true, 640, 300, true, true});
    }
    {
        auto in = guest(10, 1920, 2000);
        in.qualityChangedAt = now - 1;
        cases.push_back({"within 2 s of a change", in, false, false, 0, 0, false, false});
    }
    {
        auto in = guest(10, 1920, 2000);
        in.liveSince = now - 3;
        cases.push_back({"live for less than 4 s", in, true, false, 0, 0, false, false});
    }
    {
        auto in = guest(10, 1920, 2000);
        in.settleUntil = now + 1;
        cases.push_back({"settling", in, true, false, 0, 0, false, false});
    }
    {
        auto in = guest(3, 1920, 2000);
        in.reportedUpBps = 150'000;
        cases.push_back({"a stalled guest on a tiny uplink", in, true, false, 0, 0, false, false});
    }
    {
        auto in = guest(3, 1920, 2000);
        in.rtpFPS = 0.4;
        cases.push_back({"nothing arrives", in, true, false, 0, 0, false, false});
    }
    {
        auto in = guest(30, 640, 1000);
        in.lossesPerSecond = 0.5;
        // The frame rate is perfect and no low stretch has been running: losses alone cause the
        // step, and at once.
        cases.push_back({"30 fps with a loss every 2 s left unrepaired: a bitrate step", in, false, true, 640, 750, true, true});
    }
    {
        auto in = guest(30, 640, 1000);
        in.lossesPerSecond = 0.2;
        cases.push_back({"a loss every 5 s is enough to step down", in, false, true, 640, 750, true, true});
    }
    {
        auto in = guest(30, 1920, 1000);
        in.goodSince = now - 3;
        in.lossesPerSecond = 0.1;
        // Without the losses this is the case above that goes from 1000 to 1250.
        cases.push_back({"30 fps with fewer losses: held, not raised", in, false, false, 0, 0, false, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GuestQualityDecision d = GovernGuestQuality(c.in, now);
        EXPECT_EQ(d.skipped, c.skipped);
        EXPECT_EQ(d.change, c.change);
        // Rows without a change carry zeros for edge and rate, which are placeholders and not
        // expectations.
        if (!c.change)
            continue;
        EXPECT_EQ(d.edge, c.edge);
        EXPECT_EQ(d.kbps, c.kbps);
        EXPECT_EQ(d.reduction, c.reduction);
        EXPECT_EQ(d.keyFrameAfter, c.key);
    }

    // Pictures arrive but do not decode: a key frame first.
    auto stalled = guest(3, 1920, 2000);
    stalled.rtpFPS = 20;
    EXPECT_TRUE(GovernGuestQuality(stalled, now).keyFrameFirst);
    // The low stretch starts at the first slow pass and survives until 4 s have passed.
    EXPECT_EQ(GovernGuestQuality(guest(20, 1920, 4000), now).lowSince, now);
    // 26.5 fps is fast enough not to start a low stretch.
    EXPECT_EQ(GovernGuestQuality(guest(26.5, 1920, 4000), now).lowSince, 0);
}

// A request that is granted restarts the clock; a refused one does not. The calls below therefore
// depend on their order, and each wait is counted from the last granted request.
TEST(HostLinkRules, OneKeyFrameRequestIsInFlightUntilAKeyFrameComesOrItSeemsLost) {
    KeyFrameAsk ask;
    EXPECT_TRUE(ask.shouldAsk(10.0, true));
    // Before any answer, a round trip on a slow path is allowed for it.
    EXPECT_FALSE(ask.shouldAsk(10.2, true)) << "a further loss before the key frame could have come";
    EXPECT_FALSE(ask.shouldAsk(10.25, false)) << "a picture still waiting";
    // 0.31 s after the request at 10.0.
    EXPECT_TRUE(ask.shouldAsk(10.31, true)) << "a loss after the key frame should have come: it may have been lost";
    EXPECT_FALSE(ask.shouldAsk(10.8, false));
    // 0.61 s after the request at 10.31. With no new loss reported, the wait is twice as long.
    EXPECT_TRUE(ask.shouldAsk(10.92, false)) << "nothing for twice the answer time";
    // Answered after 0.1 s: the next request waits 0.1 s for a further loss, 0.5 s (the least) otherwise.
    ask.arrived(11.02);
    // Measured from the latest request, at 10.92, and not from the first.
    EXPECT_NEAR(ask.took, 0.1, 1e-9);
    EXPECT_TRUE(ask.shouldAsk(20.0, false));
    EXPECT_FALSE(ask.shouldAsk(20.09, true));
    EXPECT_TRUE(ask.shouldAsk(20.11, true));
    // 0.49 s after the request at 20.11, just under the least wait.
    EXPECT_FALSE(ask.shouldAsk(20.6, false));
    EXPECT_TRUE(ask.shouldAsk(20.62, false));
    // A slow path: twice its answer time, up to 2.5 s.
    ask.arrived(22.62);
    // The answer took 2 s, from 20.62 to 22.62. Twice that would be 4 s, so the upper bound
    // applies.
    EXPECT_DOUBLE_EQ(ask.wait(), KeyFrameAsk::kMostWait);
    // A key frame that comes with none asked for changes nothing.
    ask.arrived(23.0);
    EXPECT_NEAR(ask.took, 2.0, 1e-9);
}

// Keeps every reported state in order, so a state reported twice would show in the final
// comparison. The mutex is needed because the test reads the list while the link may be reporting.
struct HostStates : KVHostLinkDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<KVLinkState> states;
    void onState(KVLinkState state) override {
        {
            std::lock_guard lock(mutex);
            states.push_back(state);
        }
        // Notified after the lock is released, so the woken test does not run straight into a held
        // mutex.
        changed.notify_all();
    }
};

TEST(HostLinkRules, AnUnreachableGatewayIsALostLinkReportedOnce) {
    KVLinkRoom room;
    room.ws = "ws://127.0.0.1:1/";
    room.token = "secret-token";
    room.room = "1234";
    auto delegate = std::make_shared<HostStates>();
    auto link = KVHostLink::create(room);
    link->setDelegate(delegate);
    EXPECT_EQ(link->state(), 0);
    link->start();
    {
        std::unique_lock lock(delegate->mutex);
        // The condition is checked before waiting, so a state reported before this line is not
        // missed. The long limit costs time only when the test fails.
        ASSERT_TRUE(delegate->changed.wait_for(lock, 60s, [&] { return !delegate->states.empty(); }));
    }
    EXPECT_EQ(link->state(), 2);
    // Without a program publisher pictures are dropped and per-guest wishes find nobody.
    link->submitProgram(PixelBuffer::create(640, 360, PixelFormat::bgra), MediaTime{0, 30});
    link->setMonitor(1, 1, "nobody");
    EXPECT_EQ(link->returnDisplay("nobody"), "");
    EXPECT_EQ(link->programBudgetBps(), 0);
    link->stop();
    // A second stop must do nothing, and neither stop may add a state to the list checked below.
    link->stop();
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->states, std::vector<KVLinkState>{KVLinkState::Lost});
}

} // namespace
} // namespace korvessa
