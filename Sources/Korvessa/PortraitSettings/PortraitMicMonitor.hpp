#pragma once
// Plays the user's own microphone voice to the default output, held back by the whole
// microphone delay (the studio's own plus the live portrait's): an 8-second delay line fed by
// the audio desk's voice tap and drained by a PipeWire playback stream. A block at a new rate
// restarts the stream at that rate.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvessa {

class PortraitMicMonitor {
public:
    PortraitMicMonitor();
    ~PortraitMicMonitor();

    // The delay to play with, in milliseconds; read on the audio thread.
    std::function<double()> delayMs = [] { return 0.0; };

    void setEnabled(bool on);
    // Microphone thread: one block of mono samples.
    void push(std::span<const float> samples, double rate);
    // Main thread: silent, the delay line freed.
    void stop();

    // The audio thread's step: n samples into `out` (silence where there is nothing to play).
    void render(float* out, std::size_t n);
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

    mutable std::mutex lock_;
    std::vector<float> ring_;
    std::int64_t written_ = 0;
    std::int64_t readPos_ = 0;
    bool primed_ = false;
    std::int64_t lastDesired_ = -1;
    double rate_ = 0;
    bool starting_ = false;
    bool enabled_ = false;
    std::unique_ptr<Output> output_;  // main thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvessa
