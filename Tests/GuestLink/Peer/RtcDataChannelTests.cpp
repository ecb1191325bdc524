// Two webrtcbin peer connections of the rtc adapter in one process, over loopback: the offer,
// the answer and the candidates go across by hand. A data channel carries text and binary
// messages while its buffered amount rises and drains; a video track carries RTP one way and
// our own feedback (key frame request, REMB, NACK) the other.

#include "GuestLink/Peer/PeerSupport.hpp"
#include "GuestLink/Rtc/RtcPeer.hpp"
#include "GuestLink/RtpReorder.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// The tests here drive live peer connections whose callbacks come from other threads, so test and
// observers meet in one Shared: callbacks change their recorded state under its mutex and notify,
// and the test blocks in waitFor until a predicate over that state holds. In the tests built on
// Side, self, other and pc must all be set before negotiate runs, because candidates can start to
// flow as soon as the offerer has its local description. Tests end by closing their peers and
// waiting for the pending teardowns to reach 0.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // The predicate runs with the mutex held, so it may read recorded state but must not call
    // update, which would lock the same mutex again. It is checked on entry, after each wake-up
    // and once more at the deadline; false means it still did not hold then.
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
        // Notified after the inner scope has let go of the mutex, so a woken waiter can take it at
        // once.
        changed.notify_all();
    }
};

// One side: hands its candidates to the other side's gate.
struct Side : rtc::PeerObserver, rtc::DataChannelObserver {
    explicit Side(Shared& shared) : shared(shared) {}
    Shared& shared;
    std::shared_ptr<rtc::PeerConnection> pc;
    // A plain pointer, since two Sides owning each other would never be freed; the test's own
    // shared_ptrs keep both alive.
    Side* other = nullptr;
    // The other side offers candidates here, possibly before this peer has its remote description;
    // negotiate opens the gate after that.
    janus::CandidateGate gate;
    // Callbacks change this and the fields below only inside shared.update, as the test thread
    // reads them too.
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
        // The observer is set before the channel is published, so a test that sees the channel
        // knows its messages already have a receiver.
        remote->setObserver(std::static_pointer_cast<rtc::DataChannelObserver>(self.lock()));
        shared.update([&] { channel = remote; });
    }
    void onOpen() override { shared.update([&] { open = true; }); }
    void onBufferedAmountLow() override { shared.update([&] { ++low; }); }
    // Copies the bytes into one of two lists. Order is kept within each list, but not between a
    // text and a binary message.
    void onMessage(const std::uint8_t* data, std::size_t size, bool binary) override {
        shared.update([&] {
            if (binary)
                binaries.emplace_back(data, data + size);
            else
                texts.emplace_back(reinterpret_cast<const char*>(data), size);
        });
    }
    // Set by the test right after make_shared, to give callbacks a shared_ptr to this object. It
    // is weak so that a Side does not keep itself alive.
    std::weak_ptr<Side> self;
};

// Offers from `offerer`, answers from `answerer` (auto negotiation), candidates through gates.
void negotiate(Side& offerer, Side& answerer) {
    // The offerer runs with auto negotiation off, so its offer has to be asked for. The answerer
    // has it on, and its answer is read below without such a call.
    offerer.pc->setLocalDescription();
    const auto offer = offerer.pc->localDescription();
    // A failed ASSERT_TRUE leaves only this function; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(offer);
    answerer.pc->setRemoteDescription(*offer);
    // Opened only now because a candidate can be applied only to a peer that has its remote
    // description.
    answerer.gate.open(*answerer.pc);
    const auto answer = answerer.pc->localDescription();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, rtc::Description::Type::Answer);
    offerer.pc->setRemoteDescription(*answer);
    offerer.gate.open(*offerer.pc);
}

// Teardown can outlast close(), and the count names no peer, so this comes last in a test, once
// every peer is closed.
void waitForTeardowns() {
    EXPECT_TRUE(test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s,
                                 [] { return std::to_string(rtc::PendingTeardowns()) + " teardowns pending"; }));
}

// Holds the offerer's webrtcbin thread in its first local candidate until released.
struct Holder : rtc::PeerObserver {
    explicit Holder(Shared& shared) : shared(shared) {}
    Shared& shared;
    bool held = false;
    bool released = false;
    void onLocalCandidate(const rtc::Candidate&) override {
        std::unique_lock lock(shared.mutex);
        // Only the first candidate blocks; later ones, even after the release, return at once.
        if (held)
            return;
        held = true;
        shared.changed.notify_all();
        // Waiting gives up the mutex, so the test can see held and set released, while the
        // callback itself stays unreturned and keeps its thread busy.
        shared.changed.wait(lock, [this] { return released; });
    }
};

// An answer set while the offerer's webrtcbin thread is busy waits in a queue there; closing
// the peer stops that thread before it gets to the answer, and the call returns all the same.
TEST(RtcPeerClose, ACallWaitingOnWebrtcbinReturnsWhenThePeerCloses) {
    Shared shared;
    auto holder = std::make_shared<Holder>(shared);
    auto quiet = std::make_shared<rtc::PeerObserver>();
    rtc::Configuration config;
    config.localAddresses = {"127.0.0.1"};
    config.disableAutoNegotiation = true;
    auto offerer = std::make_shared<rtc::PeerConnection>(config, holder, nullptr);
    config.disableAutoNegotiation = false;
    auto answerer = std::make_shared<rtc::PeerConnection>(config, quiet, nullptr);
    auto channel = offerer->createDataChannel("held", {});
    offerer->setLocalDescription();
    // The thread must be parked before the answer is set, or the call could finish before the
    // close.
    ASSERT_TRUE(shared.waitFor([&] { return holder->held; }, 30s)) << "the offerer found no candidate";
    answerer->setRemoteDescription(*offerer->localDescription());
    const auto answer = answerer->localDescription();
    ASSERT_TRUE(answer);

    // Shared with a detached thread that may outlive the test if its call never returns, which is
    // why the lambda captures everything by value.
    auto finished = std::make_shared<std::promise<std::string>>();
    auto outcome = finished->get_future();
    std::thread([offerer, answer = *answer, finished] {
        try {
            offerer->setRemoteDescription(answer);
            finished->set_value("taken");
        } catch (const std::exception& error) {
            finished->set_value(error.what());
        }
    }).detach();
    // Time for the other thread to get into setRemoteDescription; nothing signals that it is
    // there.
    std::this_thread::sleep_for(300ms);
    offerer->close();
    // Time for the teardown to reach webrtcbin's stop, which ends the loop of the held thread.
    std::this_thread::sleep_for(1s);
    shared.update([&] { holder->released = true; });

    // Checked before get(), which would block forever on a promise never fulfilled.
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << "setRemoteDescription never returned";
    // The text of the exception: "taken" would mean the answer was applied despite the close.
    EXPECT_EQ(outcome.get(), "closed");
    channel.reset();
    answerer->close();
    waitForTeardowns();
}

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

    // Created before the offer, so that the offer has an application section to negotiate.
    offerer->channel = offerer->pc->createDataChannel("remote", offerer);
    EXPECT_EQ(offerer->channel->label(), "remote");
    EXPECT_FALSE(offerer->channel->isOpen());

    negotiate(*offerer, *answerer);
    EXPECT_NE(offerer->pc->localDescription()->sdp.find("m=application"), std::string::npos);

    ASSERT_TRUE(shared.waitFor([&] { return offerer->open && answerer->channel; }));
    EXPECT_TRUE(offerer->channel->isOpen());
    EXPECT_EQ(answerer->channel->label(), "remote");
    // Waited for separately from the channel's opening, as the two callbacks have no fixed order.
    // The empty check comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(shared.waitFor([&] {
        return !offerer->states.empty() && offerer->states.back() == rtc::State::Connected;
    }));
    EXPECT_EQ(offerer->pc->state(), rtc::State::Connected);

    offerer->channel->sendText("hello");
    answerer->channel->sendText("back");
    // A burst far beyond what the transport takes at once queues up, then drains to the low
    // threshold, in order and intact.
    constexpr int kMessages = 64;
    // 64 messages of 64 KiB make 4 MiB. Message i is filled with byte i, so a lost, swapped or
    // shortened one fails the comparison below.
    constexpr std::size_t kSize = 64 * 1024;
    offerer->channel->setBufferedAmountLowThreshold(kSize);
    std::uint64_t highest = 0;
    for (int i = 0; i < kMessages; ++i) {
        std::vector<std::uint8_t> message(kSize, static_cast<std::uint8_t>(i));
        offerer->channel->send(message.data(), message.size());
        // The queue may drain between sends, so the peak is kept rather than the final amount. A
        // peak above kSize means more than one message's worth was waiting.
        highest = std::max(highest, offerer->channel->bufferedAmount());
    }
    EXPECT_GT(highest, kSize);
    ASSERT_TRUE(shared.waitFor([&] { return answerer->binaries.size() == kMessages && offerer->texts.size() == 1; }))
        << answerer->binaries.size() << " messages";
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(answerer->binaries[static_cast<std::size_t>(i)], std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(i)));
    // Needs no wait of its own: "hello" was sent ahead of the burst on the same ordered channel.
    EXPECT_EQ(answerer->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(offerer->texts, std::vector<std::string>{"back"});
    EXPECT_TRUE(shared.waitFor([&] { return offerer->low > 0; }));
    // The amount is looked at only when some callback notifies or the deadline comes, so a drain
    // after the last notification is seen at 30 seconds.
    EXPECT_TRUE(shared.waitFor([&] { return offerer->channel->bufferedAmount() == 0; }, 30s));

    // Closing one side reports Closed once to its own observer and nothing more.
    offerer->pc->close();
    {
        // Closed is expected by the time close() returns, so there is no wait here, only the lock
        // that guards states.
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(offerer->states.back(), rtc::State::Closed);
    }
    const std::uint8_t late[] = {1};
    EXPECT_ANY_THROW(offerer->channel->send(late, 1));
    answerer->pc->close();
    offerer->channel.reset();
    answerer->channel.reset();
    waitForTeardowns();
}

// Key frame requests are counted, while bitrate keeps just the latest value.
struct Sender : rtc::SendObserver {
    explicit Sender(Shared& shared) : shared(shared) {}
    Shared& shared;
    int keyframes = 0;
    std::uint32_t bitrate = 0;
    void onKeyframeRequest() override { shared.update([&] { ++keyframes; }); }
    void onBitrate(std::uint32_t bitsPerSecond) override { shared.update([&] { bitrate = bitsPerSecond; }); }
};

struct VideoSide : Side, rtc::ReceiveObserver {
    using Side::Side;
    std::shared_ptr<rtc::Track> track;
    std::vector<std::uint16_t> sequences;
    std::uint32_t ssrc = 0;
    void onTrack(const std::shared_ptr<rtc::Track>& remote) override {
        // self is typed as Side, which is no ReceiveObserver, so it is cast down to VideoSide
        // first.
        remote->setReceiver(std::static_pointer_cast<VideoSide>(self.lock()));
        shared.update([&] { track = remote; });
    }
    void onRtp(const std::uint8_t* data, std::size_t size) override {
        // Shorter than the fixed RTP header, whose bytes 2-3 (sequence) and 8-11 (SSRC) are read
        // below, high byte first: 0x01 0x02 gives sequence 258.
        if (size < 12)
            return;
        shared.update([&] {
            // Kept in order of arrival with repeats, which is how the test recognises a
            // retransmission.
            sequences.push_back(static_cast<std::uint16_t>(data[2] << 8 | data[3]));
            ssrc = std::uint32_t{data[8]} << 24 | std::uint32_t{data[9]} << 16 | std::uint32_t{data[10]} << 8 | data[11];
        });
    }
};

// The receiver's feedback reaches the sender: a key frame request as an upstream event, our
// REMB through the session's feedback, and our NACK as a retransmission that arrives again,
// since no jitter buffer stands between the network and the receiver.
TEST(RtcMedia, TheReceiversFeedbackReachesTheSenderAndRetransmissionsArrive) {
    Shared shared;
    auto sender = std::make_shared<VideoSide>(shared);
    auto receiver = std::make_shared<VideoSide>(shared);
    sender->self = sender;
    receiver->self = receiver;
    sender->other = receiver.get();
    receiver->other = sender.get();
    rtc::Configuration config;
    config.localAddresses = {"127.0.0.1"};
    config.disableAutoNegotiation = true;
    auto sentBytes = std::make_shared<rtc::ByteCount>();
    sender->pc = std::make_shared<rtc::PeerConnection>(config, sender, sentBytes);
    config.disableAutoNegotiation = false;
    auto receivedBytes = std::make_shared<rtc::ByteCount>();
    receiver->pc = std::make_shared<rtc::PeerConnection>(config, receiver, receivedBytes);

    auto feedback = std::make_shared<Sender>(shared);
    rtc::SendTrackInit init;
    init.codec = rtc::Codec::H264;
    init.payloadType = 98;
    init.fmtp = "packetization-mode=1;profile-level-id=640c1f";
    init.ssrc = 0x1234567;
    init.nackPackets = 2048;
    auto track = sender->pc->addSendTrack(init, feedback);
    EXPECT_EQ(track->kind(), "video");
    negotiate(*sender, *receiver);
    ASSERT_TRUE(shared.waitFor([&] { return sender->pc->state() == rtc::State::Connected && track->isOpen(); }));

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        // Access units of three NAL units, the last one split over several packets.
        std::vector<std::uint8_t> unit{0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0, 0, 0, 1, 0x68, 0xee, 0, 0, 0, 1, 0x65};
        // Grows the unit from 19 to 3019 bytes. The filler has no zero bytes, so it cannot form
        // another start code and split the last NAL unit.
        unit.resize(unit.size() + 3000, 0x5a);
        for (std::uint32_t frame = 0; feeding; ++frame) {
            track->send(unit.data(), unit.size(), frame * 3000);
            std::this_thread::sleep_for(20ms);
        }
    });
    // Waiting for 60 packets also makes the index taken from the end further down valid.
    ASSERT_TRUE(shared.waitFor([&] { return receiver->sequences.size() >= 60 && receiver->track; }));
    EXPECT_EQ(receiver->ssrc, init.ssrc);
    EXPECT_EQ(receiver->track->kind(), "video");
    EXPECT_NE(std::find(receiver->track->codecNames().begin(), receiver->track->codecNames().end(), "H264"),
              receiver->track->codecNames().end());

    receiver->track->requestKeyframe();
    EXPECT_TRUE(shared.waitFor([&] { return feedback->keyframes > 0; }));
    receiver->track->sendRtcp(BuildRemb(init.ssrc, 250'000));
    EXPECT_TRUE(shared.waitFor([&] { return feedback->bitrate == 250'000; }));
    std::uint16_t asked = 0;
    {
        std::lock_guard lock(shared.mutex);
        // The twentieth from the end: with 60 packets that is index 40. It has already arrived
        // once, so a second copy can only answer the NACK.
        asked = receiver->sequences[receiver->sequences.size() - 20];
    }
    receiver->track->sendRtcp(BuildGenericNack(init.ssrc, {asked}));
    EXPECT_TRUE(shared.waitFor([&] { return std::count(receiver->sequences.begin(), receiver->sequences.end(), asked) >= 2; }))
        << "packet " << asked << " was not sent again";
    feeding = false;
    // The feeder uses feeding, track and unit by reference, so it must end before they go and
    // before the peers close.
    feeder.join();
    // A loose floor, 60 packets at about 1000 bytes each.
    EXPECT_GT(sentBytes->sent.load(), 60u * 1000);
    EXPECT_GT(receivedBytes->received.load(), 60u * 1000);
    EXPECT_GT(sentBytes->received.load(), 0u) << "the receiver's reports";

    sender->pc->close();
    receiver->pc->close();
    waitForTeardowns();
}

} // namespace
} // namespace korvessa
