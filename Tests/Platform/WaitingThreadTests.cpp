#include "Platform/WaitingThread.hpp"

#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

int threadCount() {
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

} // namespace

TEST(WaitingThread, RunsWorkInTurnOffTheCallersThreadAndLeavesNoThreadWhenIdle) {
    const int before = threadCount();
    WaitingThread waits;
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    const auto work = [&](int n) {
        return [&, n] {
            std::lock_guard guard(lock);
            order.push_back(n);
            ranOn.push_back(std::this_thread::get_id());
        };
    };
    const auto ran = [&](std::size_t count) {
        return [&, count] {
            std::lock_guard guard(lock);
            return order.size() == count;
        };
    };
    std::atomic<bool> go {false};
    waits.start([&] {  // the next ones queue behind a wait
        while (!go && waits.pause(5ms)) {}
    });
    waits.start(work(1));
    waits.start(work(2));
    go = true;
    ASSERT_TRUE(test::eventually(ran(2), 10s));
    EXPECT_TRUE(test::eventually([&] { return threadCount() <= before; }, 10s,
                                 [&] { return std::to_string(threadCount()) + " threads, " + std::to_string(before) + " before"; }));
    // Work after an idle spell gets a thread again.
    waits.start(work(3));
    ASSERT_TRUE(test::eventually(ran(3), 10s));
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(ranOn[0], ranOn[1]) << "work waiting in turn shares one thread";
    for (const auto& id : ranOn) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(WaitingThread, GoingWakesTheWaitAtOnceAndDropsWhatWasNotBegun) {
    auto waits = std::make_unique<WaitingThread>();
    std::atomic<bool> waiting {false}, toldToStop {false}, nextRan {false};
    waits->start([&waiting, &toldToStop, w = waits.get()] {
        waiting = true;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until)
            if (!w->pause(100ms)) {
                toldToStop = true;
                return;
            }
    });
    waits->start([&nextRan] { nextRan = true; });
    ASSERT_TRUE(test::eventually([&] { return waiting.load(); }, 10s));
    const auto start = std::chrono::steady_clock::now();
    waits.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the owner waited out a 60 s wait";
    EXPECT_TRUE(toldToStop);
    EXPECT_FALSE(nextRan);
}
