// A guest link whose gateway cannot be reached reports the link lost once, and nothing once
// it has been stopped.

#include "GuestLink/Link/KVGuestLink.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

struct States : KVGuestLinkDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<KVLinkState> states;
    void onState(KVLinkState state) override {
        {
            std::lock_guard lock(mutex);
            states.push_back(state);
        }
        changed.notify_all();
    }
};

TEST(GuestLinkState, AnUnreachableOrRefusedGatewayIsALostLink) {
    struct Case {
        const char* ws;
        const char* why;
    };
    // Port 1 on this machine answers nothing; plain ws:// to another machine is refused
    // before anything is sent, because the token and PIN would travel in the clear.
    for (const Case& c : {Case{"ws://127.0.0.1:1/", "nothing listens"}, Case{"ws://192.0.2.1:8188/", "plain ws:// elsewhere"}}) {
        SCOPED_TRACE(c.why);
        KVLinkRoom room;
        room.ws = c.ws;
        room.token = "secret-token";
        room.room = "1234";
        auto delegate = std::make_shared<States>();
        auto link = KVGuestLink::create(room, "Ada", "t1");
        link->setDelegate(delegate);
        link->setCameraFormats("1280x720@30");
        EXPECT_EQ(link->state(), 0);
        link->start();
        {
            std::unique_lock lock(delegate->mutex);
            ASSERT_TRUE(delegate->changed.wait_for(lock, 60s, [&] { return !delegate->states.empty(); }));
            EXPECT_EQ(delegate->states, std::vector<KVLinkState>{KVLinkState::Lost});
        }
        EXPECT_EQ(link->state(), 2);
        link->stop();
        link->stop();
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->states.size(), 1u);
    }
}

TEST(GuestLinkState, StoppedBeforeTheGatewayAnswersReportsNothing) {
    KVLinkRoom room;
    room.ws = "ws://127.0.0.1:1/";
    room.room = "1234";
    auto delegate = std::make_shared<States>();
    auto link = KVGuestLink::create(room, "", "");
    link->setDelegate(delegate);
    link->start();
    link->stop();
    std::this_thread::sleep_for(1s);
    std::lock_guard lock(delegate->mutex);
    EXPECT_TRUE(delegate->states.empty());
    EXPECT_EQ(link->display(), std::string("Guest\x1F"));
}

TEST(GuestLinkState, TheDisplayCarriesNameTagFormatsAndMonitor) {
    KVLinkRoom room;
    room.ws = "ws://127.0.0.1:1/";
    auto link = KVGuestLink::create(room, "A\x1F" "da", "t\x1F" "1");
    EXPECT_EQ(link->display(), "Ada\x1F" "t1");
    link->setCameraFormats("1280x720@30");
    EXPECT_EQ(link->display(), "Ada\x1F" "t1\x1F" "1280x720@30");
    link->reportMonitor(5, -1);
    EXPECT_EQ(link->display(), "Ada\x1F" "t1\x1F" "1280x720@30\x1F\x1F" "1,0");
}

} // namespace
} // namespace korvessa
