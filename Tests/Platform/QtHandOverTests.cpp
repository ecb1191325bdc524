// Work handed to the application's thread or to a Qt pool runs there, in the order it was handed
// over, after what the thread had queued already.

#include "Platform/Qt/QtHandOver.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"

#include <QMetaObject>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

TEST(QtHandOver, WorkRunsOnTheApplicationsThreadInTurnAndPoolWorkOnThePool) {
    QApplication& app = test::ensureApplication();
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;  // main thread
    bool allOnMain = true;
    QMetaObject::invokeMethod(&app, [&] { order.push_back(-1); }, Qt::QueuedConnection);
    std::thread giver([&] {
        for (int i = 0; i < 50; ++i)
            qt::onMainThread([&, i] {
                order.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            });
    });
    giver.join();
    ASSERT_TRUE(test::eventually([&] { return order.size() == 51; }, 10s, test::qtEventsBetween));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(order[i], i - 1) << "at " << i;

    QThreadPool pool;
    std::atomic<bool> onPool {false}, ran {false};
    qt::startOn(pool, [&] {
        onPool = std::this_thread::get_id() != mainThread;
        ran = true;
    });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onPool);
}
