#include "Platform/DispatchQueue.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

TEST(DispatchQueue, RunsTasksInOrderOnOneThread) {
    DispatchQueue queue("korvessa.test.order");
    std::mutex m;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 500; ++i)
        queue.async([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            EXPECT_TRUE(queue.isCurrent());
            EXPECT_EQ(DispatchQueue::current(), &queue);
        });
    queue.sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, DelayedTasksRunByDueTimeAndNotEarly) {
    DispatchQueue queue("korvessa.test.delay");
    std::mutex m;
    std::vector<int> order;
    const auto start = DispatchQueue::Clock::now();
    std::promise<DispatchQueue::Clock::time_point> lastRan;
    queue.asyncAfter(60ms, [&] {
        std::lock_guard lock(m);
        order.push_back(3);
        lastRan.set_value(DispatchQueue::Clock::now());
    });
    queue.asyncAfter(20ms, [&] { std::lock_guard lock(m); order.push_back(1); });
    queue.asyncAfter(40ms, [&] { std::lock_guard lock(m); order.push_back(2); });
    queue.async([&] { std::lock_guard lock(m); order.push_back(0); });
    auto ranAt = lastRan.get_future().get();
    EXPECT_GE(ranAt - start, 60ms);
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DispatchQueue, SyncFromOwnQueueRunsInline) {
    DispatchQueue queue("korvessa.test.sync");
    int value = 0;
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(DispatchQueue, DestructionRunsQueuedWorkButDropsDelayedWork) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue queue("korvessa.test.teardown");
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
        queue.asyncAfter(10s, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(delayedRan.load());
}

// An owner whose last reference a task on the owner's own queue lets go: the queue ends on its
// own thread, still runs what it held, and its loop touches nothing of it afterwards.
TEST(DispatchQueue, AQueueReleasedByItsOwnTaskRunsWhatItHeldAndEndsSafely) {
    struct Owner {
        DispatchQueue queue {"korvessa.test.ownrelease"};
    };
    std::promise<std::thread::id> releasedOn, lastRanOn;
    std::atomic<int> ran {0};
    {
        auto owner = std::make_shared<Owner>();
        DispatchQueue& queue = owner->queue;
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        queue.async([started] { started.wait(); });
        queue.async([owner = std::move(owner), &releasedOn]() mutable {
            // Its captures go right after it returns, on the queue's thread.
            releasedOn.set_value(std::this_thread::get_id());
        });
        for (int i = 0; i < 5; ++i) queue.async([&ran] { ++ran; });
        queue.async([&lastRanOn] { lastRanOn.set_value(std::this_thread::get_id()); });
        go.set_value();
    }
    auto released = releasedOn.get_future();
    auto last = lastRanOn.get_future();
    ASSERT_EQ(last.wait_for(10s), std::future_status::ready) << "the queued work was dropped";
    EXPECT_EQ(last.get(), released.get());
    EXPECT_EQ(ran.load(), 5);
}

// The end of main: what the queues were given still runs, nothing more does, and the wait is
// bounded by the limit. Run in a child: it closes every queue of the process.
TEST(DispatchQueueDeathTest, FinishAllRunsWhatWasGivenThenTakesNoMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DispatchQueue queue("korvessa.test.finish");
            std::atomic<int> ran {0};
            queue.async([&] {
                std::this_thread::sleep_for(100ms);  // running when finishAll comes
                ran += 1;
            });
            queue.async([&] { ran += 10; });  // waiting then: it still runs
            queue.asyncAfter(150ms, [&] { ran += 100; });
            const bool idle = DispatchQueue::finishAll(5s);
            const int atFinish = ran.load();
            queue.async([&] { ran += 1000; });
            // A sync still runs, on the queue's own thread (what it touches may live there).
            bool onQueue = false;
            queue.sync([&] { onQueue = queue.isCurrent(); });
            std::this_thread::sleep_for(300ms);
            std::exit(idle && atFinish == 11 && ran.load() == 11 && onQueue ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DispatchQueueDeathTest, DroppedWorkThatEndsAQueueDoesNotHangFinishAll) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(5);  // a hang ends the child with SIGALRM
            DispatchQueue queue("korvessa.test.finish-owner");
            auto owned = std::make_shared<DispatchQueue>("korvessa.test.finish-owned");
            queue.asyncAfter(10s, [owned = std::move(owned)] {});  // its last owner
            std::exit(DispatchQueue::finishAll(1s) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Set as a queue's thread ends, after everything it ran (its thread-local values go last).
std::atomic<bool> queueThreadGone {false};
struct Farewell {
    bool armed = false;
    ~Farewell() {
        if (armed) queueThreadGone = true;
    }
};
thread_local Farewell farewell;

// A queue released by its own task while finishAll waits (a window's work ending as the studio
// quits): it runs what it held and its thread ends before finishAll returns, long before the limit.
TEST(DispatchQueueDeathTest, AQueueEndedByItsOwnTaskDuringFinishAllEndsWholeBeforeIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct Owner {
                DispatchQueue queue {"korvessa.test.finish-self"};
            };
            auto owner = std::make_shared<Owner>();
            std::atomic<bool> started {false};
            std::atomic<bool> ran {false};
            owner->queue.async([owner, &started] {
                farewell.armed = true;
                started = true;
                std::this_thread::sleep_for(200ms);  // running when finishAll comes
            });
            owner->queue.async([&ran] { ran = true; });
            owner.reset();
            if (!test::eventually([&] { return started.load(); }, 30s, test::Waiting {1ms})) std::exit(2);
            const auto before = std::chrono::steady_clock::now();
            const bool idle = DispatchQueue::finishAll(5s);
            const auto waited = std::chrono::steady_clock::now() - before;
            std::exit(idle && ran && queueThreadGone && waited < 2s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DispatchQueueDeathTest, FinishAllGivesUpOnATaskThatOutlastsTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DispatchQueue queue("korvessa.test.finish-slow");
            std::atomic<bool> started {false};
            queue.async([&] {
                started = true;
                std::this_thread::sleep_for(2s);
            });
            if (!test::eventually([&] { return started.load(); }, 30s, test::Waiting {1ms})) std::exit(2);
            const auto before = std::chrono::steady_clock::now();
            const bool idle = DispatchQueue::finishAll(100ms);
            const auto waited = std::chrono::steady_clock::now() - before;
            std::exit(!idle && waited >= 100ms && waited < 1s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A peer's pipeline torn down on a thread of its own as the program ends: finishAll returns once
// the work and what it held are gone, and gives up on work that outlasts the limit.
TEST(DispatchQueueDeathTest, FinishAllWaitsForDetachedWorkAndWhatItHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct Held {
                std::atomic<bool>& gone;
                ~Held() {
                    std::this_thread::sleep_for(100ms);
                    gone = true;
                }
            };
            std::atomic<bool> ran {false};
            std::atomic<bool> gone {false};
            auto held = std::make_shared<Held>(Held {gone});
            DispatchQueue::runDetached([held = std::move(held), &ran] {
                std::this_thread::sleep_for(200ms);
                ran = true;
            });
            const bool early = DispatchQueue::finishAll(50ms);
            const int runningEarly = DispatchQueue::detachedRunning();
            const bool idle = DispatchQueue::finishAll(5s);
            std::exit(!early && runningEarly == 1 && idle && ran && gone && DispatchQueue::detachedRunning() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A test program that aborts, as the C library does on a damaged heap at exit, says in which
// thread and where on its standard error.
TEST(TestProgramDeathTest, AnAbortShowsItsThreadAndBacktrace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers report crashes themselves";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread([] {
                ::prctl(PR_SET_NAME, "korvessa.abort");
                std::abort();
            }).join();
        },
        "fatal: SIGABRT \\(abort\\) sent by pid [0-9]+ in thread korvessa.abort .*backtrace \\([0-9]+ frames\\)");
}

TEST(DispatchTimer, RepeatsAtItsIntervalAndStopsWhenCancelled) {
    DispatchQueue queue("korvessa.test.timer");
    DispatchTimer timer(queue);
    std::atomic<int> ticks{0};
    timer.setHandler([&] { ++ticks; });
    const auto start = std::chrono::steady_clock::now();
    timer.schedule(0ms, 10ms);
    std::this_thread::sleep_for(205ms);
    timer.cancel();
    // A loaded machine may wake this thread late: the ticks are counted against the time that
    // really passed until the cancel.
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    queue.sync([] {});  // a tick already running finishes
    const int atCancel = ticks.load();
    // About one tick per 10 ms; generous bounds for a loaded machine, but never a burst of
    // catch-ups.
    EXPECT_GE(atCancel, 8);
    EXPECT_LE(atCancel, static_cast<int>(passed / 10ms) + 2) << passed.count() << " ms passed";
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), atCancel);
    EXPECT_FALSE(timer.isScheduled());
}

TEST(DispatchTimer, SkipsMissedTicksInsteadOfBunchingThem) {
    DispatchQueue queue("korvessa.test.timer.late");
    DispatchTimer timer(queue);
    std::vector<DispatchQueue::Clock::time_point> times;
    std::mutex m;
    timer.setHandler([&] {
        std::lock_guard lock(m);
        times.push_back(DispatchQueue::Clock::now());
        if (times.size() == 1) std::this_thread::sleep_for(55ms);  // the queue falls behind
    });
    timer.schedule(0ms, 10ms);
    std::this_thread::sleep_for(120ms);
    timer.cancel();
    queue.sync([] {});
    std::lock_guard lock(m);
    ASSERT_GE(times.size(), 3u);
    // After the stall the ticks it missed are not made up back to back. A tick the machine runs
    // late may be followed closely by the next one on the grid, but never a third: any three
    // ticks span more than half an interval.
    for (std::size_t i = 0; i + 2 < times.size(); ++i) EXPECT_GE(times[i + 2] - times[i], 5ms) << "ticks " << i << " to " << i + 2;
}

TEST(DispatchTimer, OneShotFiresOnceAndRescheduleReplacesThePlan) {
    DispatchQueue queue("korvessa.test.timer.once");
    DispatchTimer timer(queue);
    std::atomic<int> ticks{0};
    timer.setHandler([&] { ++ticks; });
    timer.schedule(200ms);
    timer.schedule(5ms);  // replaces the first plan
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ticks.load(), 1);
}

// A leeway becomes the queue thread's timer slack, so the kernel may gather its wake-ups.
TEST(DispatchTimer, LeewayBecomesTheQueueThreadsTimerSlack) {
    DispatchQueue queue("korvessa.test.timer.leeway");
    DispatchTimer timer(queue);
    std::atomic<int> ticks{0};
    timer.setHandler([&] { ++ticks; });
    auto slack = [&] {
        long value = -1;
        queue.sync([&] { value = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
        return value;
    };
    timer.schedule(1ms, 5ms, 10ms);
    EXPECT_EQ(slack(), 10'000'000);
    timer.schedule(1ms, 5ms, 1ms);
    EXPECT_EQ(slack(), 1'000'000);
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(ticks.load(), 2);
}

// Thousands of later items queued while the worker waits for the first one grow (and move)
// the queue's storage under the waiting worker; it must not read the old storage on waking.
// Under the sanitizer build this fails loudly for a queue that keeps a reference into it.
TEST(DispatchQueue, DelayedWorkQueuedWhileTheWorkerWaitsIsSafe) {
    DispatchQueue queue("korvessa.test.delayed.grow");
    std::mutex m;
    std::vector<int> order;
    // Far enough ahead that queuing the rest, even on a loaded machine under the sanitizer,
    // ends long before it is due.
    const auto first = 2s;
    queue.asyncAfter(first, [&] {
        std::lock_guard lock(m);
        order.push_back(0);
    });
    std::this_thread::sleep_for(20ms);  // the worker now waits for the first item
    for (int i = 1; i <= 5000; ++i)
        queue.asyncAfter(first + 50ms + std::chrono::microseconds(i), [&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        });
    queue.asyncAfter(1ms, [&] {
        std::lock_guard lock(m);
        order.push_back(-1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(m);
            if (order.size() >= 5002u) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    queue.sync([] {});
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 5002u);
    EXPECT_EQ(order[0], -1);
    EXPECT_EQ(order[1], 0);
    for (int i = 1; i <= 5000; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i) + 1], i);
}

TEST(MainQueue, DrainRunsDueWorkOnTheCallingThread) {
    auto& main = DispatchQueue::main();
    DispatchQueue::bindMainThread();
    main.drain();
    std::vector<int> order;
    DispatchQueue worker("korvessa.test.poster");
    worker.sync([&] {
        main.async([&] {
            EXPECT_TRUE(DispatchQueue::isMainThread());
            EXPECT_TRUE(main.isCurrent());
            order.push_back(1);
        });
    });
    main.asyncAfter(30ms, [&] { order.push_back(3); });
    main.async([&] {
        order.push_back(2);
        main.async([&] { order.push_back(4); });  // waits for the next drain
    });
    EXPECT_EQ(main.drain(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(main.drainUntil([&] { return order.size() == 4; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

TEST(MainQueue, WakeHandlerHearsOfWorkFromOtherThreads) {
    auto& main = DispatchQueue::main();
    DispatchQueue::bindMainThread();
    std::atomic<int> wakes{0};
    main.setWakeHandler([&](DispatchQueue::Clock::time_point) { ++wakes; });
    DispatchQueue worker("korvessa.test.waker");
    bool ran = false;
    worker.sync([&] { main.async([&] { ran = true; }); });
    main.setWakeHandler({});
    EXPECT_EQ(wakes.load(), 1);
    main.drain();
    EXPECT_TRUE(ran);
}
