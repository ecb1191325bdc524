#pragma once
// Paces a received video track's access units by their RTP timestamps, so that pictures that
// waited for a repair and then came in a burst still go on at the rate they were taken. The
// delay covers the arrival jitter seen lately and the time the repairs of the path take; on a
// clean path it is a few milliseconds, on a lossy one about a repair's round trip.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvessa::janus {

// When each unit is due, on the caller's clock (ns); free of threads so it can be driven by hand.
class PlayoutClock {
public:
    // A unit with this timestamp (90 kHz) arrived at `now`; `repairNs` is what repairs need now.
    std::int64_t due(std::uint32_t timestamp, std::int64_t now, std::int64_t repairNs);
    std::int64_t delayNs() const { return delay_; }

private:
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

class VideoPlayout {
public:
    using Deliver = std::function<void(const std::vector<std::uint8_t>& unit, std::uint32_t timestamp)>;
    // Deliveries run on a thread of the playout's own.
    explicit VideoPlayout(Deliver deliver);
    ~VideoPlayout();
    VideoPlayout(const VideoPlayout&) = delete;
    VideoPlayout& operator=(const VideoPlayout&) = delete;

    // Any thread, one at a time; `now` on the steady clock (ns).
    void push(std::vector<std::uint8_t> unit, std::uint32_t timestamp, std::int64_t now, std::int64_t repairNs);
    // No delivery once it has returned (from inside a delivery: none after that one).
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korvessa::janus
