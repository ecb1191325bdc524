// A whole visit through a private Janus gateway: the loopback guest service holds the guest in
// the waiting room, then admits it into the gateway's room, where a host made of a bare program
// publisher sends numbered H.265 pictures; the visit goes live and its program screen shows
// them in order. Leaving ends the link.

#include "GuestFakes.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "GuestLink/LinkDisplay.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "ScriptedGuestService.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <future>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Drives a guest client and a bare host publisher against one gateway, with the test thread
// running the main queue whenever it waits for the client. The guest has to be admitted and linked
// before the host publishes, and the feeder starts only once publishing has succeeded. From then
// on a thread encodes numbered pictures, the encoder's callback hands each unit to the publisher,
// and the client's screen shows what comes through the gateway. The numbers are read back from the
// shown pictures, so their order is checked after real encoding and decoding.
constexpr int kWidth = 320, kHeight = 240, kFps = 30;

// Feeds are appended and never removed, so the front entry stays the first one announced. The lock
// covers announcements that arrive while the test thread reads the list.
struct HostEvents : janus::PublisherListener {
    std::mutex mutex;
    std::vector<janus::Feed> feeds;
    void onPublishers(const std::vector<janus::Feed>& list) override {
        std::lock_guard lock(mutex);
        feeds.insert(feeds.end(), list.begin(), list.end());
    }
};

// The host's program: numbered pictures at 30 per second.
class ProgramFeeder {
public:
    // Without an encoder the constructor returns before starting the thread, and ok() reports it.
    // The callback is set before the thread starts, so the first encoded unit already has
    // somewhere to go.
    explicit ProgramFeeder(std::shared_ptr<janus::Publisher> publisher) : publisher_(std::move(publisher)) {
        KVVideoEncoderOptions options;
        options.kind = janus::VideoCodec::H265;
        options.width = kWidth;
        options.height = kHeight;
        options.fps = kFps;
        options.bitrate = 600'000;
        // A decoder can begin only at a key picture, so this interval limits how long a late
        // receiver waits for its first image.
        options.keyFrameSeconds = 1.0;
        encoder_ = KVVideoEncoder::create(options);
        if (!encoder_) return;
        encoder_->setOnFrame([this](std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool) {
            publisher_->sendVideo(unit.data(), unit.size(), timestamp);
        });
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses the encoder and the publisher, so it has to end before the members are
    // destroyed. It was never started when the encoder is missing, hence the joinable() check.
    ~ProgramFeeder() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return encoder_ != nullptr; }

private:
    // The number of pictures due comes from the elapsed time, not from counting sleeps, so a
    // delayed thread catches up in a burst and the average rate holds. At 0.11 s, 0.11 * 30 = 3.3,
    // so pictures 0 to 3 have been encoded.
    void run() {
        const auto start = std::chrono::steady_clock::now();
        int picture = 0;
        while (running_) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (; picture < elapsed * kFps; ++picture)
                encoder_->encode(test::numberedPicture(kWidth, kHeight, kFps, picture % 4096), MediaTime {picture, kFps});
            std::this_thread::sleep_for(5ms);
        }
        // Invalidating on the encoding thread after its loop means no encode() can follow it.
        encoder_->invalidate();
    }
    std::shared_ptr<janus::Publisher> publisher_;
    std::unique_ptr<KVVideoEncoder> encoder_;
    std::atomic<bool> running_ {true};
    std::thread thread_;
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
    return DispatchQueue::main().drainUntil(done, timeout);
}

TEST(GuestJanus, AnAdmittedGuestShowsTheHostsProgram) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    if (!gateway.start()) {
        // rfind with position 0 matches only at the start, so this is a prefix test. Both
        // conditions must hold for a skip; every other start error fails the test.
        if (gateway.error().rfind("ip netns failed: ", 0) == 0 && gateway.error().find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine allows no network namespaces: " << gateway.error();
        FAIL() << gateway.error();
    }
    const nlohmann::json room {{"janus_ws", gateway.wsURL()}, {"janus_token", ""}, {"room", "1234"}, {"tag", "t7"}};
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}, {200, room.dump()}}));

    GuestClient::Parts parts;
    parts.service = std::make_shared<HttpsGuestService>(HttpsGuestService::Options {service.base, service.cert.string()});
    parts.camera = std::make_unique<test::ReadyCamera>();
    parts.audio = std::make_unique<test::ReadyAudio>();
    auto client = GuestClient::create(std::move(parts));
    std::vector<GuestPhase> phases;
    // Only changes are recorded: a repeated notification of the same phase adds nothing, while a
    // phase that returns later is listed again, as connecting is.
    client->addObserver([&] {
        if (phases.empty() || phases.back() != client->phase()) phases.push_back(client->phase());
    });

    client->join("https://guest.example/join/abcd-2345", "Ada");
    // The guest is also connecting before the waiting room, so hasLink() picks out the second
    // time, after admission.
    ASSERT_TRUE(pumpUntil([&] { return client->phase() == GuestPhase::connecting && client->hasLink(); }))
        << "phase " << phaseName(client->phase());

    // The host's program joins the room and sends its pictures.
    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    // The callback shares ownership of the promise, so an answer that comes after a timed-out wait
    // still finds it alive.
    auto connected = std::make_shared<std::promise<std::string>>();
    auto connectedFuture = connected->get_future();
    session->connect([connected](const std::string& error) { connected->set_value(error); });
    // This wait does not drain the main queue, so the session's answer has to arrive on another
    // thread.
    ASSERT_EQ(connectedFuture.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(connectedFuture.get(), "") << gateway.log();
    auto events = std::make_shared<HostEvents>();
    auto program = janus::Publisher::create(session);
    auto published = std::make_shared<std::promise<std::string>>();
    auto publishedFuture = published->get_future();
    program->start({.display = ProgramDisplay(1920, 30, 1080, 1), .video = true, .codec = janus::VideoCodec::H265}, events,
                   [published](const std::string& error) { published->set_value(error); });
    ASSERT_EQ(publishedFuture.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(publishedFuture.get(), "") << gateway.log();
    // Declared after the publisher and the session, the feeder is destroyed first and joins its
    // thread while both still exist.
    ProgramFeeder feeder(program);
    ASSERT_TRUE(feeder.ok());

    ASSERT_TRUE(pumpUntil([&] { return client->hostPictureSeen() && client->screen().shownCount() >= 30; }))
        << "pictures " << client->screen().shownCount() << "\n" << gateway.log();
    EXPECT_EQ(client->phase(), GuestPhase::live);
    EXPECT_EQ(phases, (std::vector {GuestPhase::connecting, GuestPhase::waiting, GuestPhase::connecting, GuestPhase::live}));
    // The screen holds the newest picture: numbers only grow.
    int last = -1;
    // The same picture may still be showing 100 ms later, so equal numbers pass and only a step
    // back fails.
    for (int i = 0; i < 5; ++i) {
        const PixelBuffer shown = client->screen().layer().currentFrame();
        ASSERT_TRUE(shown);
        const int number = test::readPictureNumber(shown);
        EXPECT_GE(number, last);
        last = number;
        std::this_thread::sleep_for(100ms);
    }
    // The guest's display reached the host with the name and the service's tag.
    {
        std::lock_guard lock(events->mutex);
        ASSERT_FALSE(events->feeds.empty());
        std::string name, tag;
        SplitDisplay(events->feeds.front().display, name, tag, nullptr);
        EXPECT_EQ(name + "/" + tag, "Ada/t7");
    }

    // Nothing is pumped between leave() and the checks, so phase, link and screen must be reset by
    // the time it returns, even though the host is still sending.
    client->leave();
    EXPECT_EQ(client->phase(), GuestPhase::idle);
    EXPECT_FALSE(client->hasLink());
    EXPECT_FALSE(client->screen().layer().hasImage());
}

} // namespace
} // namespace korvessa
