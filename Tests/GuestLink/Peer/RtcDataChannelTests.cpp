// Two webrtcbin peer connections of the rtc adapter in one process, over loopback: the offer,
// the answer and the candidates go across by hand, and a data channel carries text and binary
// messages while its buffered amount rises and drains.

#include "GuestLink/Peer/PeerSupport.hpp"
#include "GuestLink/Rtc/RtcPeer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    template <class Predicate>
    bool waitFor(Predicate&& predicate, std::chrono::seconds deadline = 60s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, predicate);
    }
    template <class Change>
    void update(Change&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

// One side: hands its candidates to the other side's gate.
struct Side : rtc::PeerObserver, rtc::DataChannelObserver {
    explicit Side(Shared& shared) : shared(shared) {}
    Shared& shared;
    std::shared_ptr<rtc::PeerConnection> pc;
    Side* other = nullptr;
    janus::CandidateGate gate;
    std::vector<rtc::State> states;
    std::shared_ptr<rtc::DataChannel> channel;
    bool open = false;
    int low = 0;
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> binaries;

    void onStateChange(rtc::State state) override { shared.update([&] { states.push_back(state); }); }
    void onLocalCandidate(const rtc::Candidate& candidate) override {
        other->gate.offer(*other->pc, janus::candidateJson(candidate, pc->localDescription()));
    }
    void onDataChannel(const std::shared_ptr<rtc::DataChannel>& remote) override {
        remote->setObserver(std::static_pointer_cast<rtc::DataChannelObserver>(self.lock()));
        shared.update([&] { channel = remote; });
    }
    void onOpen() override { shared.update([&] { open = true; }); }
    void onBufferedAmountLow() override { shared.update([&] { ++low; }); }
    void onMessage(const std::uint8_t* data, std::size_t size, bool binary) override {
        shared.update([&] {
            if (binary)
                binaries.emplace_back(data, data + size);
            else
                texts.emplace_back(reinterpret_cast<const char*>(data), size);
        });
    }
    std::weak_ptr<Side> self;
};

TEST(RtcDataChannel, MessagesCrossAndTheBufferedAmountDrains) {
    Shared shared;
    auto offerer = std::make_shared<Side>(shared);
    auto answerer = std::make_shared<Side>(shared);
    offerer->self = offerer;
    answerer->self = answerer;
    offerer->other = answerer.get();
    answerer->other = offerer.get();
    rtc::Configuration config;
    config.localAddresses = {"127.0.0.1"};
    config.disableAutoNegotiation = true;
    offerer->pc = std::make_shared<rtc::PeerConnection>(config, offerer, std::make_shared<rtc::ByteCount>());
    config.disableAutoNegotiation = false;
    answerer->pc = std::make_shared<rtc::PeerConnection>(config, answerer, std::make_shared<rtc::ByteCount>());

    offerer->channel = offerer->pc->createDataChannel("remote", offerer);
    EXPECT_EQ(offerer->channel->label(), "remote");
    EXPECT_FALSE(offerer->channel->isOpen());

    // Our own signalling: the answerer answers on its own (auto negotiation).
    offerer->pc->setLocalDescription();
    const auto offer = offerer->pc->localDescription();
    ASSERT_TRUE(offer);
    EXPECT_NE(offer->sdp.find("m=application"), std::string::npos) << offer->sdp;
    answerer->pc->setRemoteDescription(*offer);
    answerer->gate.open(*answerer->pc);
    const auto answer = answerer->pc->localDescription();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, rtc::Description::Type::Answer);
    offerer->pc->setRemoteDescription(*answer);
    offerer->gate.open(*offerer->pc);

    ASSERT_TRUE(shared.waitFor([&] { return offerer->open && answerer->channel; }));
    EXPECT_TRUE(offerer->channel->isOpen());
    EXPECT_EQ(answerer->channel->label(), "remote");
    ASSERT_TRUE(shared.waitFor([&] {
        return !offerer->states.empty() && offerer->states.back() == rtc::State::Connected;
    }));
    EXPECT_EQ(offerer->pc->state(), rtc::State::Connected);

    offerer->channel->sendText("hello");
    answerer->channel->sendText("back");
    // A burst far beyond what the transport takes at once queues up, then drains to the low
    // threshold, in order and intact.
    constexpr int kMessages = 64;
    constexpr std::size_t kSize = 64 * 1024;
    offerer->channel->setBufferedAmountLowThreshold(kSize);
    std::uint64_t highest = 0;
    for (int i = 0; i < kMessages; ++i) {
        std::vector<std::uint8_t> message(kSize, static_cast<std::uint8_t>(i));
        offerer->channel->send(message.data(), message.size());
        highest = std::max(highest, offerer->channel->bufferedAmount());
    }
    EXPECT_GT(highest, kSize);
    ASSERT_TRUE(shared.waitFor([&] { return answerer->binaries.size() == kMessages && offerer->texts.size() == 1; }))
        << answerer->binaries.size() << " messages";
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(answerer->binaries[static_cast<std::size_t>(i)], std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(answerer->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(offerer->texts, std::vector<std::string>{"back"});
    EXPECT_TRUE(shared.waitFor([&] { return offerer->low > 0; }));
    EXPECT_TRUE(shared.waitFor([&] { return offerer->channel->bufferedAmount() == 0; }, 30s));

    // Closing one side reports Closed once to its own observer and nothing more.
    offerer->pc->close();
    {
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(offerer->states.back(), rtc::State::Closed);
    }
    const std::uint8_t late[] = {1};
    EXPECT_ANY_THROW(offerer->channel->send(late, 1));
    answerer->pc->close();
    offerer->channel.reset();
    answerer->channel.reset();
    for (int i = 0; i < 600 && rtc::PendingTeardowns() > 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rtc::PendingTeardowns(), 0);
}

} // namespace
} // namespace korvessa
