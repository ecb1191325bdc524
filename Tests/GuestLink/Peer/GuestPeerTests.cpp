// Publishers and a subscriber through a private Janus gateway over webrtcbin: numbered pictures
// and a tone go in on one side and are read back on the other, key frame requests travel back,
// and a peer that goes away is noticed.

#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "GuestLink/OpusCodec.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <numbers>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using janus::VideoCodec;

// The number strip takes 12 blocks of 16 pixels, so a picture must be at least 192 wide and 32
// high.
constexpr int kWidth = 320, kHeight = 240, kFps = 30;

// NV12 with the frame number written as 12 black or white blocks over a moving background.
PixelBuffer numberedFrame(int number) { return test::numberedPicture(kWidth, kHeight, kFps, number); }
// Takes one luma sample from the middle of each block and compares it with 128, far from both 16
// and 235, so coding losses do not flip a bit.
int readNumber(const PixelBuffer& picture) { return test::readPictureNumber(picture); }
using test::Watch;

// Records what a publisher reports. The callbacks run on other threads, so the lists are changed
// under the watch's mutex and the test reads them in waitFor or under the same lock.
struct PublisherEvents : janus::PublisherListener {
    Watch watch;
    std::vector<bool> media;
    std::vector<std::string> leaving;
    std::vector<janus::Feed> feeds;
    std::atomic<int> keyframeRequests{0};
    // Not owned. It is null until a Feeder is built, so a request that comes earlier is counted
    // but reaches no encoder.
    std::atomic<KVVideoEncoder*> encoder{nullptr};

    void onPublishers(const std::vector<janus::Feed>& list) override {
        watch.update([&] { feeds.insert(feeds.end(), list.begin(), list.end()); });
    }
    void onLeaving(const std::string& id) override { watch.update([&] { leaving.push_back(id); }); }
    void onMedia(bool up) override { watch.update([&] { media.push_back(up); }); }
    void onKeyframeRequest() override {
        // Told through the watch: a wait on the count ends when it rises, not at its deadline.
        watch.update([&] { ++keyframeRequests; });
        // Runs after the watch's mutex is released, so the encoder is not called with the lock
        // held.
        if (auto* video = encoder.load())
            video->requestKeyFrame();
    }
};

// Decodes what a subscriber receives.
struct Receiver : janus::SubscriberListener {
    // Guards the lists and the count below; the two decoders are used by the callbacks alone.
    Watch watch;
    std::vector<int> numbers;
    std::vector<VideoCodec> codecs;
    std::vector<float> sound;
    int ended = 0;
    std::unique_ptr<KVVideoDecoder> decoder;
    std::unique_ptr<KVOpusDecoder> opus = KVOpusDecoder::create(2);

    void onVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp, VideoCodec codec) override {
        // The codec is named only along with the received data, so the decoder is made at the
        // first unit.
        if (!decoder) {
            decoder = std::make_unique<KVVideoDecoder>(codec);
            decoder->setNativeOutput(true);
            decoder->onPicture = [this](const PixelBuffer& picture, std::uint32_t) {
                const int number = readNumber(picture);
                watch.update([&] { numbers.push_back(number); });
            };
        }
        // Noted before decoding, so that codecs has an entry by the time the first picture number
        // shows up; the test relies on this when it reads codecs.front().
        watch.update([&] { codecs.push_back(codec); });
        decoder->decodeAnnexB(data, size, timestamp);
    }
    void onAudio(const std::uint8_t* data, std::size_t size, std::uint32_t, std::uint16_t) override {
        // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last, for two channels.
        std::vector<float> block(2 * 5760);
        const int frames = opus->decode(data, size, block);
        // A negative result is a decoding error and adds no sound. The count is per channel, hence
        // twice as many values are copied.
        if (frames > 0)
            watch.update([&] { sound.insert(sound.end(), block.begin(), block.begin() + 2 * frames); });
    }
    void onEnded() override { watch.update([&] { ++ended; }); }
};

// Feeds a publisher numbered pictures at 30 per second and, when asked, a 440 Hz stereo tone.
class Feeder {
public:
    // The encoder hands its finished units straight to the publisher through the callback set
    // here; run() only supplies pictures and sound.
    Feeder(std::shared_ptr<janus::Publisher> publisher, PublisherEvents& events, VideoCodec codec, bool tone)
        : publisher_(std::move(publisher)) {
        KVVideoEncoderOptions options;
        options.kind = codec;
        options.width = kWidth;
        options.height = kHeight;
        options.fps = kFps;
        options.bitrate = 600'000;
        options.keyFrameSeconds = 2.0;
        encoder_ = KVVideoEncoder::create(options);
        encoder_->setOnFrame([this](std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool) {
            publisher_->sendVideo(unit.data(), unit.size(), timestamp);
        });
        // Set before the thread starts, so that a key frame request finds the encoder from the
        // first picture on.
        events.encoder = encoder_.get();
        if (tone)
            opus_ = KVOpusEncoder::create(2, 64000);
        // Started last, because run() uses encoder_ and opus_ without checking whether they are
        // still being set up.
        thread_ = std::thread([this] { run(); });
    }
    ~Feeder() {
        // The flag ends the loop and join() waits for it, so the thread no longer uses the members
        // when they are destroyed. Destroying a std::thread that has not been joined would end the
        // program.
        running_ = false;
        thread_.join();
    }
    bool ok() const { return encoder_ != nullptr; }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        int picture = 0;
        std::int64_t sample = 0;
        while (running_) {
            const auto now = std::chrono::steady_clock::now();
            const double elapsed = std::chrono::duration<double>(now - start).count();
            // Makes as many pictures as the time since the start calls for, not one per turn:
            // after a stall of 100 ms three are due and follow at once. The rate thus stays at 30
            // however long the sleeps really last.
            while (picture < elapsed * kFps) {
                // The strip holds 12 bits, so numbers start again at 0 after 4096 pictures, about
                // 136 seconds. The test that expects rising numbers waits at most 120 seconds up
                // to that check, 60 for the subscriber and 60 for the pictures.
                const PixelBuffer frame = numberedFrame(picture++ % 4096);
                // The time follows the running count and not the number in the picture, so it goes
                // on rising when the number wraps.
                encoder_->encode(frame, MediaTime{picture, kFps});
            }
            // sample counts frames at 48 kHz and also serves as the packet's timestamp, so each
            // packet moves it on by 960, which is 20 ms.
            while (opus_ && sample < elapsed * 48000) {
                std::vector<float> block(2 * KVOpusEncoder::kFrames);
                for (int i = 0; i < KVOpusEncoder::kFrames; ++i) {
                    // The phase comes from the position since the start, so the tone runs on
                    // smoothly from block to block; a jump there could add zero crossings and
                    // spoil the measured pitch.
                    const float value = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(sample + i) / 48000.0));
                    block[2 * i] = block[2 * i + 1] = value;
                }
                if (auto packet = opus_->encode(block))
                    publisher_->sendAudio(packet->data(), packet->size(), static_cast<std::uint32_t>(sample));
                // Moves on even if encoding gave no packet, so the timestamps keep step with the
                // clock.
                sample += KVOpusEncoder::kFrames;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Done on the thread that encodes, after its last picture, so the two calls cannot
        // overlap.
        encoder_->invalidate();
    }

    // Shared, so the publisher stays alive as long as the encoder's callback may send through it.
    std::shared_ptr<janus::Publisher> publisher_;
    std::unique_ptr<KVVideoEncoder> encoder_;
    std::unique_ptr<KVOpusEncoder> opus_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

std::shared_ptr<janus::Session> connect(const test::PrivateJanus& gateway) {
    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<std::string> connected;
    auto future = connected.get_future();
    session->connect([&](const std::string& error) { connected.set_value(error); });
    // get() is reached only when the future is ready, since it would otherwise wait without limit.
    // An empty string means connected; an error or 30 seconds without an answer gives a null
    // session.
    if (future.wait_for(30s) != std::future_status::ready || !future.get().empty())
        return nullptr;
    return session;
}

std::string startAndWait(const std::function<void(janus::Publisher::Done)>& start) {
    // Shared with the callback, because the answer may still come after the wait has run out and
    // this function has returned. A start that succeeds gives an empty string.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    start([promise](const std::string& error) { promise->set_value(error); });
    if (future.wait_for(60s) != std::future_status::ready)
        return "no answer";
    return future.get();
}

// Measures the left channel over the last frames, which leaves out the start of the sound. A tone
// crosses zero twice per period: 440 Hz over 38400 frames (0.8 s) gives about 704 crossings, and
// 704 / 1.6 is 440. The sound must hold at least that many frames, or the unsigned start index
// wraps around.
double pitch(const std::vector<float>& stereo, std::size_t frames) {
    const std::size_t total = stereo.size() / 2;
    int crossings = 0;
    for (std::size_t i = total - frames + 1; i < total; ++i)
        crossings += (stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0);
    return crossings / (2.0 * double(frames) / 48000.0);
}

TEST(GuestPeers, TwoPublishersAndASubscriberThroughJanus) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    std::mutex logMutex;
    std::vector<std::string> lines;
    // Lines can come from several threads, hence the mutex. The function refers to locals of this
    // test, so it has to be taken out again with setLog({}) before they go.
    janus::setLog([&](const std::string& line) {
        std::lock_guard lock(logMutex);
        lines.push_back(line);
    });

    // Host and guest get a session each, as two separate clients of the gateway; the host's
    // session later carries both its program and its subscriber.
    auto hostSession = connect(gateway);
    auto guestSession = connect(gateway);
    ASSERT_TRUE(hostSession && guestSession) << gateway.log();

    // The guest: camera (H.265) and voice.
    auto guestEvents = std::make_shared<PublisherEvents>();
    auto guest = janus::Publisher::create(guestSession);
    EXPECT_EQ(startAndWait([&](auto done) {
                  guest->start({.display = "guest", .video = true, .codec = VideoCodec::H265, .audio = true}, guestEvents, done);
              }),
              "")
        << gateway.log();
    // Media coming up is reported apart from the answer to start, so it needs a wait of its own.
    ASSERT_TRUE(guestEvents->watch.waitFor([&] { return !guestEvents->media.empty(); })) << gateway.log();
    EXPECT_EQ(guestEvents->media.front(), true);
    // The host's program (H.264), joining second: it is told of the guest.
    auto programEvents = std::make_shared<PublisherEvents>();
    auto program = janus::Publisher::create(hostSession);
    EXPECT_EQ(startAndWait([&](auto done) {
                  program->start({.display = "__prog__", .video = true, .codec = VideoCodec::H264}, programEvents, done);
              }),
              "");
    ASSERT_FALSE(guest->id().empty());
    ASSERT_FALSE(program->id().empty());
    ASSERT_TRUE(programEvents->watch.waitFor([&] { return !programEvents->feeds.empty(); }, 30s));
    {
        // The gateway may tell of the guest again when its streams settle after the program
        // joined (the link keeps one receiver per feed); every notice is of the guest.
        std::lock_guard lock(programEvents->watch.mutex);
        for (const auto& feed : programEvents->feeds) {
            EXPECT_EQ(feed.id, guest->id());
            EXPECT_EQ(feed.display, "guest");
            EXPECT_EQ(feed.videoCodec, "h265");
            EXPECT_EQ(feed.audioCodec, "opus");
        }
    }

    // Feeding begins only when both publishers have started. The program was started without
    // audio, so only the guest gets a tone.
    auto guestFeeder = std::make_unique<Feeder>(guest, *guestEvents, VideoCodec::H265, true);
    auto programFeeder = std::make_unique<Feeder>(program, *programEvents, VideoCodec::H264, false);
    ASSERT_TRUE(guestFeeder->ok() && programFeeder->ok());

    // The host receives the guest.
    auto receiver = std::make_shared<Receiver>();
    auto subscriber = janus::Subscriber::create(hostSession);
    EXPECT_EQ(startAndWait([&](auto done) { subscriber->start(guest->id(), receiver, done); }), "") << gateway.log();

    // 45 pictures are 1.5 seconds, and 2 * 48000 values are one second of stereo, more than the
    // 38400 frames that the pitch is measured over.
    EXPECT_TRUE(receiver->watch.waitFor([&] { return receiver->numbers.size() >= 45 && receiver->sound.size() >= 2 * 48000; }))
        << "pictures " << receiver->numbers.size() << ", sound frames " << receiver->sound.size() / 2 << "\n"
        << gateway.log();
    {
        std::lock_guard lock(receiver->watch.mutex);
        // The pictures come in the order they were made, a few may be skipped but none repeat.
        for (std::size_t i = 1; i < receiver->numbers.size(); ++i)
            EXPECT_GT(receiver->numbers[i], receiver->numbers[i - 1]) << "at " << i;
        EXPECT_EQ(receiver->codecs.front(), VideoCodec::H265);
        EXPECT_NEAR(pitch(receiver->sound, 38400), 440.0, 8.0);
    }
    // The host asks the guest for a key frame; Janus passes it on.
    const int before = guestEvents->keyframeRequests.load();
    std::this_thread::sleep_for(1500ms);
    subscriber->requestKeyframe();
    EXPECT_TRUE(guestEvents->watch.waitFor([&] { return guestEvents->keyframeRequests.load() > before; }, 30s));
    // 100,000 bytes are 800,000 bits, about 1.3 seconds of video at the bitrate set in Feeder.
    EXPECT_GT(guest->bytesSent(), 100'000u);
    EXPECT_GT(program->bytesSent(), 100'000u) << "the H.264 program left as RTP";
    EXPECT_GT(subscriber->bytesReceived(), 100'000u);

    // The program leaves: the guest is told which feed went.
    const std::string programId = program->id();
    // The feeder goes first, so its thread no longer sends through the publisher when that is
    // stopped.
    programFeeder.reset();
    program->stop();
    EXPECT_TRUE(guestEvents->watch.waitFor([&] {
        return std::find(guestEvents->leaving.begin(), guestEvents->leaving.end(), programId) != guestEvents->leaving.end();
    }));

    // The gateway vanishes: the guest's media is reported down, the host's feed ended.
    gateway.stop();
    // The list still begins with the report that media came up, so the latest entry is the one
    // that counts.
    EXPECT_TRUE(guestEvents->watch.waitFor([&] { return guestEvents->media.back() == false; }, 30s));
    EXPECT_TRUE(receiver->watch.waitFor([&] { return receiver->ended > 0; }, 30s));

    // Nothing reaches the receiver once its subscriber has stopped.
    subscriber->stop();
    // Read without the watch's lock, which relies on stop() having ended the deliveries. It is
    // compared again after everything is closed, so that a late picture would show.
    const std::size_t pictures = receiver->numbers.size();
    guestFeeder.reset();
    guest->stop();
    janus::setLog({});
    hostSession->close();
    guestSession->close();
    EXPECT_EQ(receiver->numbers.size(), pictures);
    // Teardowns may still be running after the calls above return; waiting for zero keeps them
    // from reaching into the next test.
    EXPECT_TRUE(test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s,
                                 [] { return std::to_string(rtc::PendingTeardowns()) + " teardowns pending"; }));
}

// A publisher stopped while it joins (here as soon as it hears of the room's other publisher,
// before its media starts) lets go of the session's network thread: the session still answers,
// and the publisher goes when its owner lets it go.
TEST(GuestPeers, StoppedWhileJoiningFreesTheSession) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    auto firstSession = connect(gateway);
    auto secondSession = connect(gateway);
    ASSERT_TRUE(firstSession && secondSession) << gateway.log();
    auto firstEvents = std::make_shared<PublisherEvents>();
    auto first = janus::Publisher::create(firstSession);
    ASSERT_EQ(startAndWait([&](auto done) { first->start({.display = "first", .audio = true}, firstEvents, done); }), "")
        << gateway.log();
    ASSERT_TRUE(firstEvents->watch.waitFor([&] { return !firstEvents->media.empty(); })) << gateway.log();
    // The room lists the first as a publisher, so that the second's join answer names it.
    auto handle = std::make_shared<std::promise<std::string>>();
    auto handleId = handle->get_future();
    // A handle of its own, used only to ask the gateway who is in the room.
    firstSession->attach("janus.plugin.videoroom", [handle](const std::string& id, const std::string&) { handle->set_value(id); });
    ASSERT_EQ(handleId.wait_for(15s), std::future_status::ready);
    const std::string probe = handleId.get();
    bool listed = false;
    // Asks up to 100 times with 100 ms in between, about 10 seconds if the gateway answers
    // quickly.
    for (int i = 0; i < 100 && !listed; ++i) {
        // A promise can be set only once, so each round needs a new one; it is shared because an
        // answer may come after its round has given up.
        auto answer = std::make_shared<std::promise<bool>>();
        auto seen = answer->get_future();
        firstSession->message(probe, {{"request", "listparticipants"}, {"room", firstSession->config.room}}, nullptr,
                              [answer](const nlohmann::json& reply, const std::string&) {
                                  bool any = false;
                                  // A reply without plugin data counts as not listed yet and leads
                                  // to another round.
                                  if (reply.is_object() && reply.contains("plugindata"))
                                      for (const auto& one : reply["plugindata"]["data"].value("participants", nlohmann::json::array()))
                                          any = any || one.value("publisher", false);
                                  answer->set_value(any);
                              });
        listed = seen.wait_for(15s) == std::future_status::ready && seen.get();
        if (!listed)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listed) << gateway.log();

    struct StopOnFeeds : PublisherEvents {
        // Weak, because the test holds this listener to its end: a strong pointer here would keep
        // the publisher alive, and the check that it goes could not pass.
        std::weak_ptr<janus::Publisher> publisher;
        void onPublishers(const std::vector<janus::Feed>& list) override {
            if (auto held = publisher.lock())
                held->stop();
            // Recorded only after stop() has returned, so the test is not woken while the stop is
            // still going on.
            PublisherEvents::onPublishers(list);
        }
    };
    auto secondEvents = std::make_shared<StopOnFeeds>();
    auto second = janus::Publisher::create(secondSession);
    // Set before the start, because the list of publishers can arrive as soon as the join is
    // answered.
    secondEvents->publisher = second;
    // The result is ignored, since this start is cut short on purpose and how it ends is not part
    // of the test.
    second->start({.display = "second", .audio = true}, secondEvents, [](const std::string&) {});
    ASSERT_TRUE(secondEvents->watch.waitFor([&] { return !secondEvents->feeds.empty(); }, 30s)) << gateway.log();

    auto attached = std::make_shared<std::promise<std::string>>();
    auto answer = attached->get_future();
    // The answer has to come through the session's network thread, so a thread still held by the
    // stopped publisher shows up as a wait that runs out.
    secondSession->attach("janus.plugin.videoroom", [attached](const std::string&, const std::string& error) {
        attached->set_value(error);
    });
    ASSERT_EQ(answer.wait_for(15s), std::future_status::ready) << "the session's network thread is held";
    EXPECT_EQ(answer.get(), "");
    // Watches without owning. After the reset any remaining owner would be inside the link, and it
    // has 10 seconds to let go.
    std::weak_ptr<janus::Publisher> gone = second;
    second.reset();
    EXPECT_TRUE(test::eventually([&] { return gone.expired(); }, 10s)) << "the stopped publisher is still held";
    first->stop();
    firstSession->close();
    secondSession->close();
    EXPECT_TRUE(test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s,
                                 [] { return std::to_string(rtc::PendingTeardowns()) + " teardowns pending"; }));
}

} // namespace
} // namespace korvessa
