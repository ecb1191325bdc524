#pragma once
// A thread of its own for work that waits a long time (polling until something is gone), so
// the wait never holds a thread that others need for short calls. Work runs in turn; the thread
// ends when none is left and starts again with the next. Destroying the owner wakes the work
// that waits at once (its pause() answers false), drops the work not yet begun and joins the
// thread: nothing outlives the owner.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvessa {

class WaitingThread {
public:
    WaitingThread() = default;
    ~WaitingThread();
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;

    void start(std::function<void()> work);
    // From the work: sleeps for `step`; false, at once, when the owner is going.
    bool pause(std::chrono::milliseconds step);

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace korvessa
