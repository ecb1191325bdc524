/*
 * Decides how much bitrate, which long edge and which frame pacing the program picture gets, and
 * what quality to ask of the guest's camera. ProgramBudgetState and ProgramPacer keep state
 * between calls. The playback and guest quality rules keep none: they take their timestamps as
 * input and return the updated ones for the next call. Times are in seconds, must share one clock,
 * and 0 marks one that is not set.
 */
#include "GuestLink/Link/HostBudget.hpp"
#include "GuestLink/Link/CameraBudget.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

std::int32_t NominalKbps(int edge, int fps) {
    const double e = edge < 1 ? 1920 : edge;
    const double f = fps < 1 ? 30 : fps;
    // The height is taken as 9/16 of the edge (9 x 0.0625), at 0.07 bit per pixel. An edge of 1280
    // at 30 fps is 921,600 pixels and gives 1935 kbps.
    return static_cast<std::int32_t>(std::trunc(e * e * 9 * 0.0625 * f * 0.07 / 1000));
}

std::int32_t NominalKbpsClamped(int edge, int fps) {
    return std::clamp(NominalKbps(edge, fps), 300, 20000);
}

std::vector<int> ProgramTierLadder(int maxEdge) {
    std::vector<int> ladder;
    // The fixed edges come first, so tiers 0 to 4 mean the same edge whatever maxEdge is; an edge
    // not among them is appended as tier 5.
    for (int edge : {640, 960, 1280, 1920, 2560, maxEdge > 0 ? maxEdge : 1920})
        if (std::find(ladder.begin(), ladder.end(), edge) == ladder.end())
            ladder.push_back(edge);
    return ladder;
}

bool ProgramSuspendedAt(std::int64_t budget) {
    // The second test is the stricter one: 128,000 leaves 112,000 - 48,000 = 64,000 and is still
    // suspended. The program runs from 132,571 bit/s upwards.
    const std::int64_t room = budget - budget / 8;
    return budget < 128'000 || room - 48'000 < 68'000;
}

std::int32_t ProgramEncoderCap(int width, int height, int fps, std::int32_t maxProgramBitrate) {
    const std::int32_t cap = NominalCameraBitrate(width, height, fps, false);
    return maxProgramBitrate > 0 ? std::min(cap, maxProgramBitrate) : cap;
}

std::int32_t ProgramEncoderTarget(std::int32_t budgetBps, std::int32_t capBps) {
    const std::int64_t target = std::int64_t(budgetBps) * 9 / 10;
    return static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(target, capBps), 24'000));
}

ProgramBudgetState::Outcome ProgramBudgetState::apply(std::uint32_t b, bool raise, std::int32_t cap, std::int32_t ceiling,
                                                      int maxEdge, int fps, double now) {
    Outcome out;
    if (b > 100'000'000)
        return out;
    // Without `raise` only a real reduction goes through. A call turned away here or above changes
    // no state, so it does not advance the tier wait below either.
    if (!raise && budgetBps > 0 && std::int64_t(b) >= budgetBps)
        return out;
    if (cap > 0)
        b = std::min<std::uint32_t>(b, std::uint32_t(cap));
    if (ceiling > 0)
        b = std::min<std::uint32_t>(b, std::uint32_t(ceiling));
    out.applied = true;
    out.oldBudgetBps = budgetBps;
    out.oldTier = tier;
    if (budgetBps > 0 && std::int64_t(b) < budgetBps)
        downAt = now;
    budgetBps = static_cast<std::int32_t>(b);

    const bool pause = ProgramSuspendedAt(b);
    out.suspendChanged = pause != suspended;
    suspended = pause;

    const int f = fps < 1 ? 30 : fps;
    const std::vector<int> ladder = ProgramTierLadder(maxEdge);
    int candidate = 0;
    // Picks the last rung whose nominal rate fits within 110 % of the budget, or rung 0 when none
    // does. At 30 fps, 1,800,000 allows 1,980,000, which covers 1280 (1,935,000) but not 1920
    // (4,354,000).
    for (std::size_t i = 0; i < ladder.size(); ++i)
        if (std::int64_t(NominalKbpsClamped(ladder[i], f)) * 1000 <= std::int64_t(b) * 11 / 10)
            candidate = int(i);
    const int previous = tier;
    // Going down takes effect at once; going up needs a higher candidate to hold for 5 seconds of
    // applied calls, and then moves straight to the latest candidate. Dropping back to the current
    // rung cancels the wait.
    if (candidate < previous) {
        tier = candidate;
        tierCandidateAt = 0;
    } else if (candidate == previous) {
        tierCandidateAt = 0;
    } else if (tierCandidateAt == 0) {
        tierCandidateAt = now;
    } else if (now - tierCandidateAt >= 5) {
        tier = candidate;
        tierCandidateAt = 0;
    }
    tier = std::clamp(tier, 0, int(ladder.size()) - 1);
    adaptiveEdge = ladder[std::size_t(tier)];
    adaptiveFPS = f;
    if (tier != previous)
        settleAt = now + 4;
    return out;
}

std::int32_t JoinCeilingKbps(int maxEdge, int fps, std::int32_t initialBitrate, std::int32_t maxProgramBitrate) {
    std::int32_t c = NominalKbpsClamped(maxEdge, fps);
    // Dividing by 1250 takes 80 % and converts to kbps: 2,000,000 gives 1600. The 500 at the end
    // wins over smaller limits.
    if (initialBitrate > 0)
        c = std::min(c, initialBitrate / 1250);
    if (maxProgramBitrate > 0)
        c = std::min(c, maxProgramBitrate / 1000);
    return std::max(c, 500);
}

ProgramSeed SeedFromSpeedTest(std::int64_t b, int maxEdge, int fps) {
    ProgramSeed seed;
    // 64-bit: a gigabit speed test would wrap 4 x b in 32 bits.
    const std::int64_t n = std::max(NominalKbps(maxEdge, fps), 300);
    const std::int64_t u = 4 * b / 5000;
    // `u` is 80 % of the speed test in kbps. The first branch begins where `u` reaches 301, so the
    // ceiling never falls below 300,000; a test of 1,000,000 gives 800,000 if the nominal rate is
    // higher.
    seed.ceilingBps = 4 * b > 1'505'000 ? static_cast<std::int32_t>(std::min({n, u, std::int64_t(20000)}) * 1000) : 300'000;
    seed.startKbps = b < 250'000 ? static_cast<std::int32_t>(b / 2000) : 500;
    return seed;
}

PlaybackStep ProgramPlaybackStep(int s, std::int32_t w, std::int32_t max, double goodSince, double downAt, double now) {
    PlaybackStep step;
    std::int64_t a = w;
    if (s <= 21) {
        // Below 12 the cut is a quarter of the budget but at least 250,000: from 2,000,000, `s` of
        // 10 leaves 1,500,000 and `s` of 20 leaves 1,750,000. The result stays at or above
        // 300,000.
        const std::int64_t cut = s < 12 ? std::max<std::int64_t>(w / 4, 250'000) : 250'000;
        a = w > cut ? w - cut : 300'000;
        a = std::max<std::int64_t>(std::min<std::int64_t>(a, w), 300'000);
        step.goodSince = 0;
    } else if (s <= 26) {
        step.goodSince = 0;
    } else {
        const double g = goodSince != 0 ? goodSince : now;
        if (now - g >= 2.5 && now - downAt >= 8) {
            a = std::min<std::int64_t>(std::int64_t(w) + 250'000, max);
            // Restarting the good period here spaces the raises, so each one needs another 2.5
            // good seconds.
            step.goodSince = now;
        } else {
            step.goodSince = g;
        }
    }
    step.budgetBps = static_cast<std::int32_t>(a);
    return step;
}

int PlayedFPS(int slowest, double sent, int fps) {
    const int f = fps < 1 ? 30 : fps;
    if (sent < 1 || sent >= f)
        return slowest;
    // Scales the played rate to what it would be had the full rate been sent: 14 played of 15 sent
    // at 30 fps counts as 28. Unscaled, a sender running slowly would look like poor playback.
    return std::min(f, static_cast<int>(std::lround(slowest * f / sent)));
}

bool ProgramPacer::admit(double now, int fps) {
    const double interval = 1.0 / std::max(fps, 1);
    if (due <= 0) {
        due = now + interval;
        return true;
    }
    // Pictures up to 0.4 of an interval early are let through, which absorbs jitter. At 30 fps
    // that is about 13 ms, so every second picture of a 60 fps source, 17 ms early, is still held
    // back.
    if (now < due - 0.4 * interval)
        return false;
    // At most one picture owed from before: the two of a pair the compositor finished together
    // both go, the backlog after a stall does not.
    due = std::max(due, now - interval) + interval;
    return true;
}

GuestQualityDecision GovernGuestQuality(const GuestQualityInput& in, double now) {
    GuestQualityDecision out;
    const double d = in.decodedFPS, g = in.rtpFPS;
    out.goodSince = in.goodSince;
    out.lowSince = in.lowSince;
    // A skipped pass carries goodSince and lowSince over unchanged, so periods already running are
    // not lost.
    if (now - in.liveSince < 4 || now < in.settleUntil || g < 0.5 || (d < 6 && in.reportedUpBps > 0 && in.reportedUpBps < 200'000)) {
        out.skipped = true;
        return out;
    }
    // Packets arrive at a picture rate that decoding does not reach, so a key frame is requested
    // before any quality change.
    out.keyFrameFirst = d < 6 && g > 5;

    const std::int32_t ch = in.cameraEdge > 0 ? in.cameraEdge : in.linkEdge;
    const std::int32_t fps = in.cameraFPS > 0 ? in.cameraFPS : in.linkFPS;
    const std::int32_t l = in.wishEdge, o = in.wishKbps;
    // `u` is the wished edge or else the camera's, `w` the same limited to what the camera
    // delivers, `f` the wished bitrate or 500, and `k` the uplink, 0 when unknown.
    const std::int32_t u = l > 0 ? l : ch;
    const std::int32_t w = std::min(u, ch);
    const std::int32_t e = NominalKbpsClamped(w, fps);
    const std::int32_t f = o > 0 ? o : 500;
    const std::int32_t k = in.reportedUpBps > 0 ? std::int32_t(in.reportedUpBps / 1000)
                         : in.receivedBps > 0   ? std::int32_t(in.receivedBps / 1000)
                                                : 0;
    out.uplinkKbps = k;
    out.nominalKbps = e;
    std::vector<std::int32_t> ladder;
    if (ch >= 321)
        for (std::int32_t edge : {ch, std::min(ch, 2560), std::min(ch, 1920), std::min(ch, 1280), std::min(ch, 960), std::min(ch, 640)})
            if (std::find(ladder.begin(), ladder.end(), edge) == ladder.end())
                ladder.push_back(edge);

    std::int32_t newEdge = w, newKbps = f;
    bool change = false;
    const auto stepDown = [&] {
        if (now - in.qualityChangedAt < 2)
            return;
        std::int32_t c = std::max(f, 550) - 250;
        if (d < 12)
            c = std::min(c, f > 401 ? 3 * f / 4 : 300);
        if (k >= 1)
            c = std::min(c, k > 401 ? 3 * k / 4 : 300);
        const std::int32_t floor = std::max(2 * e / 5, 300);
        // Bitrate is cut first, down to 40 % of nominal; below that the edge drops a rung instead.
        // For 1280 at 30 fps the floor is 774: 2000 kbps at 20 decoded fps goes to 1750, while 900
        // at 10 fps would need 650 and so moves to 960, keeping 900. Edges of 640 or less only
        // lose bitrate.
        if (floor <= c && c < f - 50) {
            change = true;
            newKbps = c;
        } else if (w < 641) {
            if (c < f - 50) {
                change = true;
                newKbps = c;
            }
        } else {
            // The ladder runs from large to small, so the first smaller edge is the next rung
            // down.
            for (std::int32_t edge : ladder)
                if (edge < w) {
                    newEdge = edge;
                    break;
                }
            newKbps = std::min({std::max(NominalKbps(newEdge, fps), 300), f, 20000});
            change = true;
        }
    };
    const bool lossy = in.lossesPerSecond >= 0.2;
    if (d < 18 || lossy) {
        out.lowSince = 0;
        out.goodSince = 0;
        stepDown();
    } else if (d < 26) {
        out.goodSince = 0;
        if (in.lowSince == 0) {
            out.lowSince = now;
        } else {
            out.lowSince = in.lowSince;
            if (now - in.lowSince >= 4)
                stepDown();
        }
    } else if (d < 27) {
        // Between 26 and 27 a good period neither starts nor ends, so a brief dip does not cost
        // the progress towards a raise.
        out.lowSince = 0;
    } else if (in.lossesPerSecond > 0) {
        // Whole enough to keep, not to raise.
        out.lowSince = 0;
        out.goodSince = 0;
    } else {
        out.lowSince = 0;
        const double s = in.goodSince != 0 ? in.goodSince : now;
        out.goodSince = s;
        if (now - s >= 2.5 && now - in.qualityDownAt >= 8 && now - in.qualityChangedAt >= 2) {
            // Bitrate climbs to the nominal rate first, 250 kbps at a time; only when it is within
            // 50 of that does the edge grow.
            if (f < e - 50) {
                newKbps = std::min(f + 250, e);
                change = true;
                out.goodSince = now;
            } else if (u < ch) {
                for (std::int32_t edge : ladder)
                    if (edge > w) {
                        newEdge = edge;
                        break;
                    }
                newKbps = std::min({std::max(NominalKbpsClamped(newEdge, fps), 300), f + 250, 20000});
                change = true;
                out.goodSince = now;
            }
        }
    }
    if (!change)
        return out;
    newKbps = std::max(newKbps, 300);
    // Repeating the wish already in force is no change, so the caller is not told to send it
    // again.
    if (newEdge == l && newKbps == o)
        return out;
    out.change = true;
    out.edge = newEdge;
    out.kbps = newKbps;
    out.reduction = newEdge < u || (o > 0 && newKbps < o);
    // With no edge wished before, `l` is 0 and every change asks for a key frame.
    out.keyFrameAfter = d < 6 || newEdge != l || out.reduction;
    return out;
}

} // namespace korvessa
