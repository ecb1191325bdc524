#pragma once
// The receive side of a subscribed video track: releases RTP packets in sequence order, holds
// early ones, asks for missing ones with Generic NACKs, gives up on a gap that stays open too
// long (raising `keyframeWanted`) and drops late and duplicate packets. Driven by arriving
// packets only: there is no timer.
//
// How long a gap may stay open follows how long repairs take on this path: every packet that
// fills a gap, or comes after its gap was given up, is a repair's measured round trip (the
// sender's path included, which a gateway in between repairs on its own). The wait covers the
// longest of the last ten seconds' with some room, within 301 ms and 1 s; asking again is spread
// over the wait, so a slow path is not flooded with requests for what is already on its way.
//
// A path that reorders (jitter on the way) fills gaps by itself: a packet that comes before it
// was asked for shows how late a packet may be and still come. A gap is first asked for only
// after half as long again as the latest of the last ten seconds' (so the first ask creeps up
// to a jittery path's tail, and stays at 20 ms on a path that does not reorder), and is waited
// for at least 281 ms after that first ask.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace korvessa {

// One message of the receive chain: an RTP or RTCP packet, or a control message of the chain
// (never taken for RTP).
struct LinkMessage {
    std::vector<std::uint8_t> bytes;
    bool control = false;
};
using LinkMessagePtr = std::shared_ptr<LinkMessage>;

class RtpReorder {
public:
    using Send = std::function<void(LinkMessagePtr)>;
    struct Gap {
        std::int64_t firstSeen = 0;
        std::int64_t lastAsked = 0;
        std::int32_t asks = 0;
    };

    RtpReorder() = default;
    // Tests: a fixed drop rate instead of the process's.
    explicit RtpReorder(int dropPercent) : dropOverride_(dropPercent) {}

    // One batch: on return `messages` holds what to hand on, in order; NACKs go to `send`.
    void incoming(std::vector<LinkMessagePtr>& messages, const Send& send);
    // The same on a given monotonic clock in nanoseconds.
    void incoming(std::vector<LinkMessagePtr>& messages, const Send& send, std::int64_t now);

    // The test drop rate from "KORVESSA_LINK_DROP_PCT", 0..90, read once per process.
    static int DropPercent();
    static int DropPercentFromText(const char* text);  // null: unset

    // Raised when a gap is given up; the subscriber clears it with one exchange.
    std::atomic<bool> keyframeWanted{false};
    // Raised once for a gap still open after nine in ten of the last ten seconds' repairs had
    // come (half its wait until ten repairs are known): a repair that has not come by then
    // seldom comes, and a key frame asked for now is on its way should the gap be given up.
    std::atomic<bool> keyframeAdvised{false};
    // How long a gap is waited for at `now` (ns).
    std::int64_t waitNs(std::int64_t now) const;
    // How long after a gap was noticed it is first asked for at `now` (ns).
    std::int64_t firstAskNs(std::int64_t now) const;
    // What the repairs of the last ten seconds needed (the wait without its 301 ms floor), 0
    // when there were none: how long a picture must be held back to come out whole (ns).
    std::int64_t repairWaitNs(std::int64_t now) const;

    // What the path did since the last call: packets due, how many of them had to be asked for
    // (repaired afterwards or not), and the middle of the last ten seconds' times from a gap to
    // its repair, about one round trip to whoever resent the packet (0: no repairs).
    struct Path {
        std::uint32_t due = 0, missing = 0;
        std::int64_t repairNs = 0;
        bool operator==(const Path&) const = default;
    };
    Path takePath(std::int64_t now);

private:
    void release(std::vector<LinkMessagePtr>& out);
    // When each of a kind of event came lately, and how long it took.
    using Timings = std::vector<std::pair<std::int64_t, std::int64_t>>;
    static void remember(Timings& list, std::int64_t took, std::int64_t now);
    void repaired(std::int64_t took, std::int64_t now);
    void filled(const Gap& gap, std::int64_t now);
    void countMissing(std::uint16_t number);
    int dropPercent() const { return dropOverride_ >= 0 ? dropOverride_ : DropPercent(); }

    const int dropOverride_ = -1;
    std::mutex mutex_;
    bool started_ = false;
    std::uint16_t expected_ = 0;
    std::uint32_t ssrc_ = 0;
    std::map<std::uint16_t, LinkMessagePtr> held_;
    std::map<std::uint16_t, Gap> gaps_;
    std::int64_t lastLog_ = 0;
    // Gaps given up lately, by number: when each was noticed.
    std::map<std::uint16_t, std::int64_t> givenUpAt_;
    // Repairs lately: when, and how long each took.
    Timings repairs_;
    std::atomic<std::int64_t> waitNs_{300'999'999};
    std::atomic<std::int64_t> holdNs_{0};
    std::atomic<std::int64_t> lastRepairAt_{0};
    std::uint32_t packets_ = 0, outOfOrder_ = 0, askedAgain_ = 0, givenUp_ = 0, late_ = 0;
    std::uint32_t due_ = 0, missing_ = 0;  // since takePath()
    std::uint16_t newestSeen_ = 0, countedUpTo_ = 0;
    // Repairs of packets that were asked for: when, and how long each took.
    Timings resent_;
    // Gaps filled before they were asked for: when, and how long after they were noticed.
    Timings cameLate_;
    std::int64_t advisedFor_ = -1;  // when the gap last advised for was noticed
    // Repairs of packets asked for that came while waited for: when, and how long each took.
    Timings inWait_;
    std::int64_t medianResent(std::int64_t now) const;
    // How old the oldest gap may grow before a key frame is advised.
    std::int64_t adviseNs(std::int64_t now, std::int64_t giveUpNs, std::int64_t typicalRepair) const;
};

// RTCP feedback the receiver sends: a Generic NACK naming `missing` (in order, PID plus a
// bitmask of the 16 numbers after it per entry) and a receiver estimated maximum bit rate.
std::vector<std::uint8_t> BuildGenericNack(std::uint32_t mediaSsrc, const std::vector<std::uint16_t>& missing);
std::vector<std::uint8_t> BuildRemb(std::uint32_t mediaSsrc, std::uint32_t bitsPerSecond);
// A picture loss indication for `mediaSsrc`.
std::vector<std::uint8_t> BuildPli(std::uint32_t mediaSsrc);

} // namespace korvessa
