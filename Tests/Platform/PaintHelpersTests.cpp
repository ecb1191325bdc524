// The window thread waits on Qt's pool for large fills: the pool's threads share its raised level.

#include "Platform/Qt/PaintHelpers.hpp"
#include "Platform/Qt/QtHandOver.hpp"
#include "Platform/ThreadPriority.hpp"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

TEST(PaintHelpers, EveryThreadOfQtsPoolRunsAtTheWindowThreadsLevelAndStays) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int count = pool->maxThreadCount();
    // One ordinary pool thread exists already, as when something used the pool before.
    QSemaphore used;
    qt::startOn(*pool, [&] { used.release(); });
    used.acquire();

    bool raised = false;
    std::vector<int> levels;
    std::set<int> threads;
    std::thread window([&] {
        raised = raiseInteractivePriority(-10);
        if (!raised) return;
        qt::startPaintHelpersHere();
        startOthersAtOrdinaryLevel();
        // As many tasks as threads, each held until all run, so each shows its own thread.
        std::mutex m;
        QSemaphore started, release;
        for (int i = 0; i < count; ++i)
            qt::startOn(*pool, [&] {
                {
                    std::lock_guard lock(m);
                    levels.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
                    threads.insert(::gettid());
                }
                started.release();
                release.acquire();
            });
        started.acquire(count);
        release.release(count);
        pool->waitForDone();  // ends the pool's threads: the next test starts from none
    });
    window.join();
    if (!raised) GTEST_SKIP() << "this machine lets no process raise its level";
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(levels, std::vector<int>(static_cast<std::size_t>(count), -10));
    EXPECT_EQ(pool->expiryTimeout(), -1);
}

} // namespace
} // namespace korvessa
