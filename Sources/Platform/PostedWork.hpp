#pragma once
// Work handed to one thread that otherwise runs without locks (a sound pump): a poster takes
// the list's lock, the thread takes it only when something was posted, never to look, and is
// woken through its WakeSignal.

#include "Platform/WakeSignal.hpp"

#include <atomic>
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

} // namespace korvessa
