#include "Platform/WaitingThread.hpp"

namespace korvessa {

WaitingThread::~WaitingThread() {
    std::thread last;
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        queue_.clear();
        last = std::move(thread_);
    }
    wake_.notify_all();
    if (last.joinable()) last.join();
}

void WaitingThread::start(std::function<void()> work) {
    std::thread finished;
    {
        std::lock_guard guard(lock_);
        if (ending_) return;
        queue_.push_back(std::move(work));
        if (running_) return;
        // The last thread said it was done under the lock; it only has to return.
        finished = std::move(thread_);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    if (finished.joinable()) finished.join();
}

bool WaitingThread::pause(std::chrono::milliseconds step) {
    std::unique_lock guard(lock_);
    return !wake_.wait_for(guard, step, [this] { return ending_; });
}

void WaitingThread::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard guard(lock_);
            if (ending_ || queue_.empty()) {
                running_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

} // namespace korvessa
