#pragma once
// Plays the user's own microphone voice to the default output, held back by the whole
// microphone delay (the studio's own plus the live portrait's): an 8-second delay line fed by
// the audio desk's voice tap and drained by a PipeWire playback stream. A block at a new rate
// restarts the stream at that rate. The stream's real-time callback takes no lock: one producer
// (push) and one consumer (render) share the line through atomics, and the line is only made or
// freed while no stream plays it.
// The delay is kept against the clock, not against what was pushed or played: a block the tap
// hands over late, or a cycle the output missed on a busy machine, would otherwise move the
// voice for the rest of the run.

#include "Platform/LifetimeGuard.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvessa {

class PortraitMicMonitor {
public:
    // `delayMs`: the delay to play with, in milliseconds, asked on the microphone thread with
    // each block; none: no delay.
    explicit PortraitMicMonitor(std::function<double()> delayMs = {});
    ~PortraitMicMonitor();

    void setEnabled(bool on);
    // Microphone thread: one block of mono samples, handed over at `nowNanos` (host clock).
    void push(std::span<const float> samples, double rate);
    void push(std::span<const float> samples, double rate, std::int64_t nowNanos);
    // Main thread: silent, the delay line freed.
    void stop();

    // The audio thread's step at `nowNanos` (host clock): n samples into `out` (silence where
    // there is nothing to play).
    void render(float* out, std::size_t n);
    void render(float* out, std::size_t n, std::int64_t nowNanos);
    double rate() const;
    // Whether a PipeWire stream plays (tests).
    bool playing() const;
    // Main thread: starts the output at the given rate (what a new rate queues).
    void start(double rate);
    // Without PipeWire (tests of the delay line).
    bool useOutput = true;

    struct Output;

private:
    void stopOutput();

    // Held by start and stop while they remake the line; push skips a block rather than wait.
    std::mutex lock_;
    std::unique_ptr<std::atomic<float>[]> ring_;
    std::size_t length_ = 0;
    std::atomic<std::int64_t> written_ {0};
    // When the line's first sample was spoken, on the host clock: the earliest that the blocks
    // of about the last second put it (a block handed over late says nothing of when its voice
    // was spoken; a gap in the feed or a drifting microphone clock moves it within a second).
    // kNoOrigin until the first block.
    static constexpr std::int64_t kNoOrigin = INT64_MIN;
    std::atomic<std::int64_t> origin_ {kNoOrigin};
    // The producer's own: the earliest origin of each quarter second, the newest at `quarter_`.
    std::int64_t quarterMin_[4] = {};
    std::int64_t quarterBegan_ = 0;
    int quarter_ = -1;
    std::atomic<double> rate_ {0};
    const std::function<double()> delayMs_;
    std::atomic<double> delay_ {0};
    std::atomic<bool> enabled_ {false};
    bool starting_ = false;  // under lock_
    // The consumer's own.
    std::int64_t readPos_ = 0;
    bool primed_ = false;
    std::int64_t lastDesired_ = -1;
    std::unique_ptr<Output> output_;  // main thread
    LifetimeGuard lifetime_;
};

} // namespace korvessa
