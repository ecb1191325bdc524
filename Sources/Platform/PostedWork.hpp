#pragma once
// Work handed to one thread that otherwise runs without locks (a sound pump): a poster takes
// the list's lock, the thread takes it only when something was posted, never to look, and is
// woken through its WakeSignal.

#include "Platform/WakeSignal.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvessa {

class PostedWork {
public:
    explicit PostedWork(WakeSignal& wake) : wake_(wake) {}
    PostedWork(const PostedWork&) = delete;
    PostedWork& operator=(const PostedWork&) = delete;

    // Any thread.
    void post(std::function<void()> work);
    // Any thread: returns once `work` ran on `owner` (at once when called there).
    void postAndWait(const std::function<void()>& work, std::thread::id owner);
    // The owner: runs what was posted, in order; false when nothing was.
    bool run();

private:
    WakeSignal& wake_;
    std::mutex lock_;
    std::vector<std::function<void()>> posted_;  // under lock_
    std::atomic<bool> has_ {false};
};

// A sound pump's loop: posted work first; then, while `active()`, `tick()` every `period` from
// the moment it became active, missed ticks skipped (the tick owes the frames, not the loop);
// idle, it sleeps until something is posted. Returns once `closing()` after posted work.
template <typename Closing, typename Active, typename Tick>
void runPacedPump(PostedWork& posted, WakeSignal& wake, std::chrono::steady_clock::duration period, Closing closing,
                  Active active, Tick tick) {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (true) {
        posted.run();
        if (closing()) return;
        if (!active()) {
            wake.waitUntil(Clock::now() + std::chrono::hours(1));
            next = Clock::now();
            continue;
        }
        const auto now = Clock::now();
        if (now >= next) {
            tick();
            next += period;
            if (next <= now) next = now + period;
        }
        if (active()) wake.waitUntil(next);
    }
}

} // namespace korvessa
