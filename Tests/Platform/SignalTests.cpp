/*
 * Exercises Signal through the Connection objects that connect returns. A slot connected on its
 * own runs inside send, on the sender's thread; one connected with a DispatchQueue runs on that
 * queue, and slots on the main queue run at once when the sender is on the main thread. Ending a
 * connection, by hand or by destroying it, stops further calls, including those already queued.
 * Slots capture local counts and lists by reference, so these are declared before the connections
 * and outlive them.
 */
#include "Platform/DispatchQueue.hpp"
#include "Platform/Signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// A receiver as the studio writes them: it keeps its connection as a member.
struct Listener {
    Listener(Signal<int>& signal, std::vector<int>& heard) {
        // The slot captures the vector and not the Listener, so the vector must outlive the
        // connection. Destroying the Listener destroys the member and with it the subscription.
        connection = signal.connect([&heard](int value) { heard.push_back(value); });
    }
    Connection connection;
};

// Runs until `until` holds or the deadline passes, draining the main queue meanwhile.
bool drainMainUntil(const std::function<bool()>& until) {
    return DispatchQueue::main().drainUntil(until, 10s);
}

} // namespace

TEST(Signal, ReachesEveryReceiverUntilItGoes) {
    Signal<int> signal;
    std::vector<int> first, second;
    auto a = std::make_unique<Listener>(signal, first);
    {
        Listener b(signal, second);
        EXPECT_TRUE(signal);
        signal.send(1);
    }
    signal(2);
    a.reset();
    signal.send(3);
    EXPECT_EQ(first, (std::vector<int> {1, 2}));
    EXPECT_EQ(second, (std::vector<int> {1}));
    EXPECT_FALSE(signal);
}

TEST(Signal, ConnectionsMoveAndEnd) {
    Signal<const std::string&> signal;
    int heard = 0;
    Connection moved;
    {
        Connection original = signal.connect([&](const std::string&) { ++heard; });
        moved = std::move(original);
        // The moved-from handle must hold nothing, or its destructor at the end of this block
        // would end the connection that was handed to `moved`.
        EXPECT_FALSE(original.connected());
    }
    signal.send("a");
    EXPECT_TRUE(moved.connected());
    // Assigning over a connection ends the one it held.
    moved = signal.connect([&](const std::string&) { heard += 10; });
    signal.send("b");
    EXPECT_EQ(heard, 11);

    Connections many;
    many += signal.connect([&](const std::string&) { heard += 100; });
    many += signal.connect([&](const std::string&) { heard += 100; });
    signal.send("c");
    many.clear();
    moved.disconnect();
    signal.send("d");
    // From 11, "c" adds 10 through `moved` and 100 through each of the two in `many`, giving 221;
    // "d" adds nothing because all three have ended.
    EXPECT_EQ(heard, 221);
}

TEST(Signal, ASlotMayEndItsOwnConnectionAndOthers) {
    Signal<> signal;
    int heard = 0;
    Connection self, other;
    self = signal.connect([&] {
        ++heard;
        // Ending a connection otherwise waits for its running slot, so a slot that ends its own
        // must be let through, or it would wait for itself.
        self.disconnect();
        other.disconnect();
    });
    other = signal.connect([&] { heard += 10; });
    signal.send();  // the second slot, ended by the first, misses even this call
    signal.send();
    EXPECT_EQ(heard, 1);
}

TEST(Signal, QueuedReceiversHearOnTheirQueueInOrderWithCopies) {
    Signal<const std::string&, int> signal;
    DispatchQueue queue("korvessa.test.signal");
    std::vector<std::string> heard;
    std::atomic<int> offQueue {0};
    std::promise<void> done;
    Connection connection = signal.connect(queue, [&](const std::string& text, int n) {
        if (!queue.isCurrent()) ++offQueue;
        heard.push_back(text + std::to_string(n));
        if (n == 3) done.set_value();
    });
    for (int n = 1; n <= 3; ++n) {
        std::string text = "take";
        signal.send(text, n);
        text = "changed";  // the queued call holds its own copy
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // The promise is fulfilled inside the third call, so this empty block waits for that call to
    // leave the queue before the results are read.
    queue.sync([] {});
    EXPECT_EQ(offQueue, 0);
    EXPECT_EQ(heard, (std::vector<std::string> {"take1", "take2", "take3"}));
}

TEST(Signal, AnObjectPassedByReferenceReachesAQueuedReceiverAsItself) {
    Signal<std::vector<int>&> signal;
    DispatchQueue queue("korvessa.test.signal.reference");
    std::vector<int> shared;
    Connection connection = signal.connect(queue, [](std::vector<int>& list) { list.push_back(1); });
    signal.send(shared);
    // The slot may not have run when send returns, so `shared` has to stay alive until the queue
    // has been through it; a copied argument would leave it empty.
    queue.sync([] {});
    EXPECT_EQ(shared, (std::vector<int> {1}));
}

TEST(Signal, MainQueueReceiversHearAtOnceOnMainAndLaterFromOtherThreads) {
    DispatchQueue::main();  // this thread is the main thread
    DispatchQueue::main().drain();
    Signal<int> signal;
    std::vector<int> heard;
    std::atomic<bool> offMain {false};
    Connection connection = signal.connect(DispatchQueue::main(), [&](int value) {
        if (!DispatchQueue::isMainThread()) offMain = true;
        heard.push_back(value);
    });
    signal.send(1);
    EXPECT_EQ(heard, (std::vector<int> {1}));  // no detour through the queue
    std::thread([&] { signal.send(2); }).join();
    EXPECT_EQ(heard, (std::vector<int> {1}));
    ASSERT_TRUE(drainMainUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<int> {1, 2}));
    EXPECT_FALSE(offMain);
}

TEST(Signal, AQueuedCallForAReceiverThatWentIsDropped) {
    DispatchQueue::main().drain();
    Signal<int> signal;
    std::vector<int> heard;
    auto listener = std::make_unique<Connection>(signal.connect(DispatchQueue::main(), [&](int v) { heard.push_back(v); }));
    std::thread([&] { signal.send(7); }).join();
    EXPECT_EQ(DispatchQueue::main().pendingCount(), 1u);
    listener.reset();
    DispatchQueue::main().drain();
    EXPECT_TRUE(heard.empty());
}

TEST(Signal, EndingAConnectionWaitsForTheSlotRunningOnAnotherThread) {
    Signal<> signal;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished {false};
    std::atomic<int> calls {0};
    Connection connection = signal.connect([&] {
        // A second call must not reach set_value, which throws on a promise already fulfilled; it
        // only raises the count checked at the end.
        if (++calls > 1) return;
        entered.set_value();
        released.wait();
        finished = true;
    });
    std::thread sender([&] { signal.send(); });
    entered.get_future().wait();
    std::atomic<bool> ended {false};
    std::thread ender([&] {
        connection.disconnect();
        // The slot must have returned before the connection could end.
        EXPECT_TRUE(finished.load());
        ended = true;
    });
    // The ender may or may not have reached disconnect by now; in both orders `finished` must be
    // true once disconnect returns.
    release.set_value();
    sender.join();
    ender.join();
    EXPECT_TRUE(ended);
    signal.send();
    EXPECT_EQ(calls, 1);
}

TEST(Signal, NoCallReachesAReceiverAfterItEndedWhileOthersSendAndConnect) {
    Signal<int> signal;
    DispatchQueue queue("korvessa.test.signal.stress");
    std::atomic<bool> stop {false};
    std::atomic<int> late {0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            while (!stop) signal.send(t);
        });
    // Rounds 0, 10, 20 and so on wait until the direct slot has run at least once, so some
    // connections surely end under live traffic; the rest may end before any call.
    for (int round = 0; round < 300; ++round) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        std::atomic<int> heard {0};
        {
            // `gone` is shared by value so that a call arriving after the round could still read
            // it, while `heard` is a local of the round and relies on disconnect having waited for
            // a running slot.
            Connection direct = signal.connect([gone, &late, &heard](int) {
                if (*gone) ++late;
                ++heard;
            });
            Connection queued = signal.connect(queue, [gone, &late](int) {
                if (*gone) ++late;
            });
            while (heard == 0 && round % 10 == 0) std::this_thread::yield();
            direct.disconnect();
            queued.disconnect();
            *gone = true;
        }
    }
    stop = true;
    for (std::thread& sender : senders) sender.join();
    queue.sync([] {});
    EXPECT_EQ(late, 0);
    EXPECT_FALSE(signal.connected());
}
