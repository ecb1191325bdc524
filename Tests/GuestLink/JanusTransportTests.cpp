/*
 * Runs the WebSocket transport on its own, mostly against a private Janus gateway, and checks what
 * it reports and when. A recorder is hooked to the three callbacks before the open; the network
 * side adds to it under a lock and the test waits on its condition variable. The cases follow a
 * connection's life: addresses refused, requests answered in order, a gateway that goes away, a
 * close the caller asked for, the threads left afterwards, and a certificate that is not trusted.
 */
#include "GuestLink/JanusTransport.hpp"

#include "Support/PrivateJanus.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// What one transport reported, in order.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    int opens = 0;
    std::vector<std::string> texts;
    std::vector<std::string> closes;

    // To be called before open(): the connection keeps the callbacks it was opened with, so later
    // ones are not used.
    void attach(janus::Transport& transport) {
        transport.onOpen = [this] { note([&] { ++opens; }); };
        transport.onText = [this](std::string text) { note([&] { texts.push_back(std::move(text)); }); };
        transport.onClose = [this](std::string reason) { note([&] { closes.push_back(std::move(reason)); }); };
    }
    // Makes the change under the lock and then wakes the waiter, so waitFor() cannot miss a change
    // between its check and its sleep.
    template <class F>
    void note(F change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    // The condition is evaluated with the lock held, so it may read the fields directly but must
    // not lock again. Returns at once if it already holds, and false if it still does not at the
    // timeout.
    template <class P>
    bool waitFor(P done, std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
};

std::string request(const char* janus, const char* transaction) {
    return nlohmann::json{{"janus", janus}, {"transaction", transaction}}.dump();
}

TEST(JanusTransport, RefusedAndUnreachableAddressesFailTheOpenOnly) {
    struct Case {
        const char* url;
        const char* reason;  // part of the reason, or empty for the system's own words
    };
    // The first two are plain addresses off this machine, the third has the wrong scheme. The last
    // is allowed, being local, but the connection itself fails.
    for (const auto& c : {Case{"ws://10.1.2.3:8188/", "wss:// needed"}, Case{"ws://gw.example.org/", "wss:// needed"},
                          Case{"http://127.0.0.1/", "not a WebSocket address"},
                          Case{"ws://127.0.0.1:1/", ""}}) {
        auto transport = janus::MakeWebSocketTransport();
        Events events;
        events.attach(*transport);
        transport->send(request("info", "early"));  // before open: nothing
        transport->open(c.url, "janus-protocol");
        ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); })) << c.url;
        EXPECT_EQ(events.opens, 0) << c.url;
        // An empty reason is found in every string, so for the last case only the check below says
        // anything: some text must be there.
        EXPECT_NE(events.closes[0].find(c.reason), std::string::npos) << c.url << ": " << events.closes[0];
        EXPECT_FALSE(events.closes[0].empty());
    }
}

TEST(JanusTransport, TalksToTheGatewayAndReportsItsEndOnce) {
    test::PrivateJanus gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error();

    auto transport = janus::MakeWebSocketTransport();
    Events events;
    events.attach(*transport);
    transport->open(gateway.wsURL(), "janus-protocol");
    // Waits for either outcome, so a failed open ends the wait early and its reason is shown by
    // the next check.
    ASSERT_TRUE(events.waitFor([&] { return events.opens == 1 || !events.closes.empty(); }));
    ASSERT_EQ(events.opens, 1) << (events.closes.empty() ? "" : events.closes[0]);

    // Changing a callback after open does not reach this connection.
    transport->onText = [](std::string) { ADD_FAILURE() << "a callback set after open was called"; };
    transport->send(request("info", "t1"));
    transport->send(request("create", "t2"));
    // The requests went out in the order t1, t2, and the answers are expected in that order too.
    ASSERT_TRUE(events.waitFor([&] { return events.texts.size() >= 2; })) << gateway.log();
    const auto info = nlohmann::json::parse(events.texts[0], nullptr, false);
    const auto created = nlohmann::json::parse(events.texts[1], nullptr, false);
    EXPECT_EQ(info.value("janus", ""), "server_info");
    EXPECT_EQ(info.value("transaction", ""), "t1");
    EXPECT_EQ(created.value("janus", ""), "success");
    EXPECT_EQ(created.value("transaction", ""), "t2");

    // The gateway goes away: one close, with a reason.
    gateway.stop();
    ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
    std::this_thread::sleep_for(200ms);  // room for a second report, which must not come
    // The transport is still alive and could report at any time, so the list is read under the
    // lock.
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.closes.size(), 1u);
    EXPECT_FALSE(events.closes[0].empty());
}

TEST(JanusTransport, ACloseAskedForIsNeverReported) {
    test::PrivateJanus gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error();
    auto transport = janus::MakeWebSocketTransport();
    Events events;
    events.attach(*transport);
    transport->open(gateway.wsURL(), "janus-protocol");
    ASSERT_TRUE(events.waitFor([&] { return events.opens == 1 || !events.closes.empty(); }));
    transport->close();
    // Sent after the close, so it must bring no answer; the empty texts at the end confirm it.
    transport->send(request("info", "late"));
    gateway.stop();
    transport.reset();  // waits for the network thread
    // Read without the lock, as the network thread has ended. The message after << is evaluated
    // only when the check fails, and then closes[0] exists.
    EXPECT_TRUE(events.closes.empty()) << events.closes[0];
    EXPECT_TRUE(events.texts.empty());
}

// Linux lists one directory per thread there, so this counts the threads of the whole process, not
// just the transport's.
int threadCount() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Closed and then let go (as a session does: its close, then its end), a transport leaves no
// thread of its connection behind.
TEST(JanusTransport, AClosedTransportLeavesNoThreadBehind) {
    test::PrivateJanus gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error();
    // An ASSERT in here returns from the lambda only; the test goes on with the next statement.
    const auto visit = [&] {
        auto transport = janus::MakeWebSocketTransport();
        Events events;
        events.attach(*transport);
        transport->open(gateway.wsURL(), "janus-protocol");
        ASSERT_TRUE(events.waitFor([&] { return events.opens == 1 || !events.closes.empty(); }));
        ASSERT_EQ(events.opens, 1);
        // Counted while the connection is up, so that a lower number later shows that one of its
        // threads has ended.
        const int open = threadCount();
        transport->close();
        // The connection winds down before the transport is let go.
        (void)test::eventually([&] { return threadCount() < open; }, 5s);
    };
    // A first visit before counting, so that threads which stay after first use are part of the
    // baseline and not taken for leaks.
    visit();
    const int before = threadCount();
    // Three rounds make a leak add up: one thread left per visit would end at before + 3.
    for (int i = 0; i < 3; ++i)
        visit();
    EXPECT_TRUE(test::eventually([&] { return threadCount() <= before; }, 5s,
                                 [&] { return std::to_string(threadCount()) + " threads, " + std::to_string(before) + " before"; }));
    // The wait above accepts fewer threads than before; this asks for exactly as many.
    EXPECT_EQ(threadCount(), before);
}

TEST(JanusTransport, AGatewayCertificateNobodyTrustsIsRefused) {
    test::PrivateJanus gateway({.tls = true});
    ASSERT_TRUE(gateway.start()) << gateway.error();
    auto transport = janus::MakeWebSocketTransport();
    Events events;
    events.attach(*transport);
    transport->open(gateway.wssURL(), "janus-protocol");
    ASSERT_TRUE(events.waitFor([&] { return events.opens == 1 || !events.closes.empty(); }));
    // The refusal has to come before the connection counts as open, so the caller never gets the
    // chance to send anything over it.
    EXPECT_EQ(events.opens, 0);
    ASSERT_EQ(events.closes.size(), 1u);
    EXPECT_NE(events.closes[0].find("certificate"), std::string::npos) << events.closes[0];
}

} // namespace
} // namespace korvessa
