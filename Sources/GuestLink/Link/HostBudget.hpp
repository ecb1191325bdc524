#pragma once
// The host link's rate rules, free of locks and clocks so that they can be driven by hand:
// the program's bitrate budget with its tier ladder, suspension and hysteresis, the budget at
// the join and from a speed test, the step the guests' playback reports ask for, and the
// camera quality governor for one guest. Times are seconds on any steady clock.

#include <cstdint>
#include <vector>

namespace korvessa {

// kbit/s of a 16:9 picture with this long edge at this rate at 0.07 bit per pixel, truncated
// (an edge below 1 counts as 1920, a rate below 1 as 30).
std::int32_t NominalKbps(int edge, int fps);
// The same within 300..20000.
std::int32_t NominalKbpsClamped(int edge, int fps);

// Long edges of the program tiers: 640, 960, 1280, 1920, 2560 and the largest edge allowed
// (1920 when 0 or less), each once, in that order (not sorted).
std::vector<int> ProgramTierLadder(int maxEdge);
// Too little budget for video beside the return mixes.
bool ProgramSuspendedAt(std::int64_t budgetBps);
// The bitrate the encoder gets: 90 % of the budget, within the encoder cap, at least 24 kbit/s.
std::int32_t ProgramEncoderTarget(std::int32_t budgetBps, std::int32_t capBps);
// The encoder cap for a picture of this size and rate, lowered to `maxProgramBitrate` when set.
std::int32_t ProgramEncoderCap(int width, int height, int fps, std::int32_t maxProgramBitrate);

struct ProgramBudgetState {
    std::int32_t budgetBps = 0;
    int tier = 3;
    double tierCandidateAt = 0;  // 0: no higher tier waiting
    std::int32_t adaptiveEdge = 0, adaptiveFPS = 0;
    bool suspended = false;
    double downAt = 0;    // the budget was last lowered
    double settleAt = 0;  // no playback feedback before this

    struct Outcome {
        bool applied = false;
        std::int32_t oldBudgetBps = 0;
        int oldTier = 0;
        bool suspendChanged = false;
    };
    // A budget from an estimate, a seed, a limit or the playback feedback. A lowering call
    // never raises; budgets above 100 Mbit/s are ignored; the cap and ceiling (0: none) bound
    // it. A higher tier takes effect once it has qualified for 5 s, a lower one at once.
    Outcome apply(std::uint32_t budgetBps, bool raise, std::int32_t capBps, std::int32_t ceilingBps, int maxEdge, int fps,
                  double now);
};

// The ceiling at the join, kbit/s: the nominal of the largest picture, within 80 % of the
// speed test and the bitrate limit when set, at least 500.
std::int32_t JoinCeilingKbps(int maxEdge, int fps, std::int32_t initialBitrate, std::int32_t maxProgramBitrate);

struct ProgramSeed {
    std::int32_t ceilingBps = 0;
    std::int32_t startKbps = 0;
};
// From a speed test's upload (bit/s, above 0).
ProgramSeed SeedFromSpeedTest(std::int64_t uploadBps, int maxEdge, int fps);

struct PlaybackStep {
    std::int32_t budgetBps = 0;  // before the final bounds
    double goodSince = 0;
};
// The step the slowest guest's program frame rate asks for: a cut at 21 or less (a quarter
// under 12), a hold at 22..26, a raise of 250 kbit/s after 2.5 s at 27 or more and 8 s after
// any lowering.
PlaybackStep ProgramPlaybackStep(int slowestFps, std::int32_t budgetBps, std::int32_t maxBps, double goodSince,
                                 double downAt, double now);

// The rate the slowest guest plays at, as the playback step reads it: measured against the
// pictures the studio actually sent (`sentFPS`, 0 unknown), on the scale of the program's `fps`.
// A guest that plays every picture of a studio that sends fewer than `fps` (a busy machine)
// plays at full rate: its link is not what holds the program back.
int PlayedFPS(int slowestFps, double sentFPS, int fps);

// Which of the program's finished pictures go to the guests at `fps`: one per interval on
// average, each taken up to 40 % of an interval early, with at most one owed from before. A
// program drawn at that rate loses none to the jitter of its frame completion, nor when two
// pictures finish together after a late one (a gap measured from the last picture sent would
// drop both kinds); a faster program is thinned evenly; after a stall two pictures go, not the
// backlog.
struct ProgramPacer {
    double due = 0;  // 0: nothing sent yet
    bool admit(double now, int fps);
};

// One guest camera governor pass.
struct GuestQualityInput {
    double decodedFPS = 0, rtpFPS = 0;
    // Losses a second the receiver could not repair.
    double lossesPerSecond = 0;
    double reportedUpBps = 0, receivedBps = 0;
    std::int32_t cameraEdge = 0, cameraFPS = 0;  // the guest's own wish; 0: the link's
    std::int32_t linkEdge = 1920, linkFPS = 30;
    std::int32_t wishEdge = 0, wishKbps = 0;     // the quality wish in force
    double liveSince = 0, goodSince = 0, lowSince = 0;
    double qualityChangedAt = 0, settleUntil = 0, qualityDownAt = 0;
};
struct GuestQualityDecision {
    bool skipped = false;
    bool keyFrameFirst = false;  // pictures arrive but do not decode
    double goodSince = 0, lowSince = 0;
    bool change = false;
    std::int32_t edge = 0, kbps = 0;
    bool reduction = false;
    bool keyFrameAfter = false;
    std::int32_t uplinkKbps = 0, nominalKbps = 0;
};
// Pictures that come slowly, or a path that loses what repairs cannot bring back (one loss in
// five seconds or more), lower the budget; only a smooth, whole stream raises it.
GuestQualityDecision GovernGuestQuality(const GuestQualityInput& in, double now);

} // namespace korvessa
