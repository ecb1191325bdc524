// The guest camera's budget runs on the REMB the gateway sends it. Janus 1.1.2 forwards no
// subscriber's estimate to a publisher; it sends its own, the publisher's bitrate cap, which it
// takes from the room when the publisher joins (a later "edit" of the room reaches only later
// publishers), and it sends its estimate only in answer to video: a quarter of the cap first,
// up to the whole cap over the next packets. The test sets the room's cap before each guest
// joins and watches the guest link's estimate and what it really sends follow it, and a
// subscriber's own lower REMB leave it where the cap put it. A camera that the first low
// estimates pause must still reach the cap: plain pictures make frames of few packets.

#include "GuestLink/JanusSession.hpp"
#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
::testing::AssertionResult eventually(Predicate predicate, std::chrono::seconds limit = 90s) {
    return test::eventually(predicate, limit);
}

// A side session on the gateway that edits room 1234's bitrate cap.
class RoomCap {
public:
    explicit RoomCap(const test::PrivateJanus& gateway) {
        janus::Config config;
        config.ws = gateway.wsURL();
        config.room = "1234";
        session_ = janus::Session::create(janus::MakeWebSocketTransport(), config);
        std::promise<std::string> connected;
        auto done = connected.get_future();
        session_->connect([&](const std::string& error) { connected.set_value(error); });
        if (done.wait_for(30s) != std::future_status::ready || !done.get().empty())
            return;
        std::promise<std::string> attached;
        auto handle = attached.get_future();
        session_->attach("janus.plugin.videoroom", [&](const std::string& id, const std::string&) { attached.set_value(id); });
        if (handle.wait_for(30s) == std::future_status::ready)
            handle_ = handle.get();
    }
    ~RoomCap() { session_->close(); }
    // The gateway's answer ("" when it took the cap).
    std::string set(int bitsPerSecond) {
        if (handle_.empty())
            return "no video room handle";
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        session_->message(handle_, {{"request", "edit"}, {"room", "1234"}, {"new_bitrate", bitsPerSecond}}, nullptr,
                          [answer](const nlohmann::json& reply, const std::string& error) {
                              const auto& data = reply["plugindata"]["data"];
                              answer->set_value(!error.empty() ? error : data.value("videoroom", "") == "edited" ? "" : reply.dump());
                          });
        return future.wait_for(30s) == std::future_status::ready ? future.get() : "no answer";
    }
    // The feed of the room's publisher whose display begins so ("" when none).
    std::string feedOf(const std::string& display) {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        session_->message(handle_, {{"request", "listparticipants"}, {"room", "1234"}}, nullptr,
                          [answer, display](const nlohmann::json& reply, const std::string&) {
                              std::string feed;
                              for (const auto& one : reply["plugindata"]["data"].value("participants", nlohmann::json::array()))
                                  if (one.value("display", "").rfind(display, 0) == 0 && one["id"].is_string())
                                      feed = one["id"].get<std::string>();
                              answer->set_value(feed);
                          });
        return future.wait_for(30s) == std::future_status::ready ? future.get() : "";
    }
    const std::shared_ptr<janus::Session>& session() const { return session_; }

private:
    std::shared_ptr<janus::Session> session_;
    std::string handle_;
};

TEST(GuestCameraRemb, TheCameraFollowsTheGatewaysEstimate) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    RoomCap cap(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";

    // The gateway takes a publisher's cap from the room when it joins, so each cap gets a guest
    // of its own: a tight one and one above what the camera needs. The upload also carries the
    // voice and every packet's headers, so each bound leaves a tenth and 40 kbit/s above the cap.
    struct Case {
        int capBps;
        double leastUpBps, mostUpBps;
        bool noisy = true;
    };
    for (const Case& c : {Case {200'000, 0, 260'000}, Case {1'500'000, 400'000, 1'690'000}, Case {300'000, 0, 370'000},
                          Case {200'000, 0, 260'000, false}}) {
        SCOPED_TRACE(std::to_string(c.capBps) + (c.noisy ? " noisy" : " plain"));
        ASSERT_EQ(cap.set(c.capBps), "") << gateway.log();
        auto guest = KVGuestLink::create(room, "Ada", "tag-Ada");
        guest->setCameraFormats("640x360@30");
        guest->start();
        // Noisy pictures, so the encoder uses all the rate it is given (or plain ones, as above).
        test::Paced camera([&guest, &c, picture = 0](double elapsed) mutable {
            for (; picture < elapsed * 30; ++picture)
                guest->submitVideo(test::numberedPicture(640, 360, 30, picture % 4096, c.noisy), MediaTime {picture, 30});
        });
        test::Microphone voice(guest);
        EXPECT_TRUE(eventually([&] { return guest->cameraEstimateBps() == c.capBps; })) << guest->cameraEstimateBps();
        if (c.capBps == 1'500'000) {
            // A subscriber of the guest asks for 150 kbit/s over and over: the gateway keeps it.
            const std::string feed = cap.feedOf("Ada\x1F");
            ASSERT_FALSE(feed.empty()) << gateway.log();
            auto listener = std::make_shared<janus::SubscriberListener>();
            auto subscriber = janus::Subscriber::create(cap.session());
            auto started = std::make_shared<std::promise<std::string>>();
            auto once = std::make_shared<std::once_flag>();
            subscriber->start(feed, listener, [started, once](const std::string& error) {
                std::call_once(*once, [&] { started->set_value(error); });
            });
            ASSERT_EQ(started->get_future().get(), "");
            for (int i = 0; i < 25; ++i) {
                subscriber->requestBitrate(150'000);
                std::this_thread::sleep_for(200ms);
            }
            EXPECT_GT(subscriber->bytesReceived(), 10'000u) << "the subscriber got nothing, so it may have sent nothing";
            EXPECT_EQ(guest->cameraEstimateBps(), c.capBps) << "a subscriber's REMB reached the publisher";
            subscriber->stop();
        }
        // What the guest sends settles within the estimate (the first measurement after the
        // estimate may still hold the start).
        std::this_thread::sleep_for(5s);
        EXPECT_TRUE(eventually([&] {
            const double up = guest->uploadBitsPerSecond();
            return up > c.leastUpBps && up < c.mostUpBps;
        })) << guest->uploadBitsPerSecond();
        guest->stop();
    }
}

} // namespace
} // namespace korvessa
