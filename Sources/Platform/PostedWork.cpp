#include "Platform/PostedWork.hpp"

#include <future>

namespace korvessa {

void PostedWork::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(work));
    }
    has_.store(true, std::memory_order_release);
    wake_.notify();
}

void PostedWork::postAndWait(const std::function<void()>& work, std::thread::id owner) {
    if (std::this_thread::get_id() == owner) return work();
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool PostedWork::run() {
    if (!has_.exchange(false, std::memory_order_acq_rel)) return false;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(lock_);
        work.swap(posted_);
    }
    for (auto& task : work) task();
    return true;
}

} // namespace korvessa
