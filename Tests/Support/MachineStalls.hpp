#pragma once
// What the machine itself takes from real-time threads: one thread on each processor this
// process may use, at a real-time priority above the audio mix thread's, wakes every 2 ms and
// notes each wake more than 10 ms late. Nothing a test's program does can hold such a thread
// back (it takes no lock and touches no new memory, and it outranks every thread the program
// runs), so a stall it sees is the machine's: a virtual machine's host that took a processor
// away, or interrupts. Sound that breaks off at such a moment is not the program's fault.
// Without real-time scheduling the probes measure the load instead; they then note nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {

class MachineStalls {
public:
    using Clock = std::chrono::steady_clock;
    struct Stall {
        Clock::time_point at;  // when the late wake came
        double lateMs = 0;
    };

    // Above the audio mix thread's 10, below PipeWire's own data threads.
    static constexpr int kPriority = 11;

    MachineStalls();
    ~MachineStalls();
    MachineStalls(const MachineStalls&) = delete;
    MachineStalls& operator=(const MachineStalls&) = delete;

    // Ends the probes and gathers what they saw.
    void stop();
    // Whether a stall came within `within` of `moment` (after stop()).
    bool near(Clock::time_point moment, std::chrono::milliseconds within) const;
    // "<n> of <m> processors probed in real time, latest wake <ms>, <k> wakes over 10 ms late
    // (latest <ms>)"
    std::string summary() const;

    // When frame `frame` of a 48 kHz recording was heard, given when its 512th frame was.
    static Clock::time_point heard(Clock::time_point frame512, std::int64_t frame) {
        return frame512 + std::chrono::microseconds((frame - 512) * 1'000'000 / 48000);
    }

private:
    struct Probe;
    std::atomic<bool> stopping_ {false};
    std::vector<std::unique_ptr<Probe>> probes_;
    std::vector<Stall> stalls_;
    bool stopped_ = false;
};

} // namespace korvessa::test
