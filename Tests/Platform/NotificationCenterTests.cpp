#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace korvessa;

TEST(NotificationCenter, DeliversByNameAndSenderAndStopsWhenTheTokenIsReleased) {
    NotificationCenter center;
    int fromAnyone = 0, fromA = 0, all = 0;
    int senderA = 0, senderB = 0;
    auto anyToken = center.addObserver("korvessa.language", nullptr, nullptr, [&](const Notification& n) {
        ++fromAnyone;
        EXPECT_EQ(n.userInfo.value("value", ""), "de");
    });
    auto aToken = center.addObserver("korvessa.language", &senderA, nullptr, [&](const Notification&) { ++fromA; });
    auto allToken = center.addObserver("", nullptr, nullptr, [&](const Notification&) { ++all; });

    center.post("korvessa.language", &senderA, {{"value", "de"}});
    center.post("korvessa.language", &senderB, {{"value", "de"}});
    center.post("korvessa.appearance");
    EXPECT_EQ(fromAnyone, 2);
    EXPECT_EQ(fromA, 1);
    EXPECT_EQ(all, 3);

    anyToken.reset();
    center.post("korvessa.language", &senderA, {{"value", "de"}});
    EXPECT_EQ(fromAnyone, 2);
    EXPECT_EQ(fromA, 2);
}

TEST(NotificationCenter, QueuedObserversRunOnTheirQueue) {
    NotificationCenter center;
    DispatchQueue queue("korvessa.test.observer");
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver("korvessa.ping", nullptr, &queue, [&](const Notification&) {
        onQueue = queue.isCurrent();
    });
    center.post("korvessa.ping");
    queue.sync([] {});
    EXPECT_TRUE(onQueue.load());
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileHandling) {
    NotificationCenter center;
    int calls = 0;
    NotificationObserver token;
    token = center.addObserver("korvessa.once", nullptr, nullptr, [&](const Notification&) {
        ++calls;
        token.reset();
    });
    center.post("korvessa.once");
    center.post("korvessa.once");
    EXPECT_EQ(calls, 1);
}
