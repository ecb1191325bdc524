#pragma once
// Paces a received stream by its RTP timestamps, so that what waited for a repair and then came
// in a burst still goes on at the rate it was taken. The delay covers the arrival jitter seen
// lately and the time the repairs of the path take: on a clean path a few milliseconds, on a
// lossy one about a repair's round trip.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvessa::janus {

// When each unit of one stream is due, on the caller's clock (ns); free of threads so it can be
// driven by hand. One caller at a time.
class PlayoutClock {
public:
    // `rate`: the stream's RTP clock (90 kHz for video, 48 kHz for Opus).
    explicit PlayoutClock(int rate = 90'000) : rate_(rate) {}
    // A unit with this timestamp arrived at `now`; `repairNs` is what repairs need now.
    std::int64_t due(std::uint32_t timestamp, std::int64_t now, std::int64_t repairNs);
    // How long a unit is held beyond the quickest transit seen lately.
    std::int64_t delayNs() const { return delay_; }

private:
    const int rate_;
    bool started_ = false;
    std::uint32_t lastTimestamp_ = 0;
    std::int64_t extended_ = 0;
    std::int64_t windowAt_ = 0;
    // The least transit (now less the timestamp's time) and the most lateness beyond it, in
    // this window of five seconds and the one before.
    std::int64_t least_[2] = {0, 0};
    std::int64_t latest_[2] = {0, 0};
    std::int64_t delay_ = 0;
};

// Hands units on at their due times, on a thread of its own: in the order they were pushed, or
// with `bySequence` in RTP sequence order (a packet that overtook an earlier one waits behind it;
// one that comes after a later one went is passed on at once, for its receiver to judge). A unit
// pushed `marked` is handed on marked.
class Playout {
public:
    using Deliver = std::function<void(const std::vector<std::uint8_t>& unit, std::uint32_t timestamp, std::uint16_t sequence, bool marked)>;
    // Beyond `mostHeld` units the earliest goes at once, whatever its time.
    Playout(Deliver deliver, bool bySequence, std::size_t mostHeld);
    ~Playout();
    Playout(const Playout&) = delete;
    Playout& operator=(const Playout&) = delete;

    // Any thread, one at a time; `due` on the steady clock (ns).
    void push(std::vector<std::uint8_t> unit, std::uint32_t timestamp, std::uint16_t sequence, std::int64_t due, bool marked = false);
    // No delivery once it has returned (from inside a delivery: none after that one).
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korvessa::janus
