// A guest link in a private Janus room with a host made of bare publishers: the guest's
// display reaches the host, the program's numbered pictures decode at the guest, the host's
// wishes in the program and return displays reach the guest's owner, the return tone is heard
// at pitch, and a program that leaves for good closes the link.

#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/OpusCodec.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <numbers>
#include <thread>
#include <tuple>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using janus::VideoCodec;

// These equal kCameraWidth, kCameraHeight and kCameraFps in GuestFeeds.hpp. The second test sends
// pictures from that camera and compares the received size with the constants here, so the two
// sets have to change together.
constexpr int kWidth = 320, kHeight = 240, kFps = 30;

PixelBuffer numberedFrame(int number) { return test::numberedPicture(kWidth, kHeight, kFps, number); }
int readNumber(const PixelBuffer& picture) { return test::readPictureNumber(picture); }
using test::Camera;
using test::Microphone;
using test::Watch;
using test::loudest;
using test::pitch;

using Request = std::tuple<int, int, int>;

// Records what the link reports. Each callback appends through watch.update, and the tests wait on
// the vectors with watch.waitFor or read them under watch.mutex. The vectors only grow, so a test
// can look for a value anywhere in the history or compare the whole history with what it expects.
struct Owner : KVGuestLinkDelegate {
    Watch watch;
    std::vector<KVLinkState> states;
    std::vector<int> numbers;
    std::vector<float> sound;
    std::vector<Request> requests;
    std::vector<int> orientations;
    std::vector<std::pair<int, int>> monitors;
    std::vector<std::pair<double, double>> networks;
    // Weak, so the owner does not keep the link alive. The first test sets it before start; the
    // second leaves it empty, and then lock() gives null and no picture is noted.
    std::weak_ptr<KVGuestLink> link;  // the owner counts the program pictures it shows

    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    // The number is read before the update, so reading the picture does not hold up a waiting
    // test. The link is told of the picture after the update has returned; the first test later
    // looks for that rate in the guest's display.
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
        const int number = readNumber(picture);
        watch.update([&] { numbers.push_back(number); });
        if (auto shown = link.lock())
            shown->noteProgramFrame();
    }
    void onNetwork(double up, double down) override { watch.update([&] { networks.emplace_back(up, down); }); }
    // Samples are interleaved stereo, so the count of floats is twice the count of frames: a call
    // with 480 frames appends 960 floats. They are copied here, because the tests read them after
    // the callback has returned.
    void onReturnAudio(const float* samples, std::int32_t frames) override {
        watch.update([&] { sound.insert(sound.end(), samples, samples + 2 * frames); });
    }
    // The arguments keep the order of the host's display: ProgramDisplay(1920, 30, 1080, 1) is
    // expected here as edge 1920, fps 30, short edge 1080, and its last value goes to
    // onHostOrientation.
    void onHostRequest(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge) override {
        watch.update([&] { requests.emplace_back(edge, fps, shortEdge); });
    }
    void onHostOrientation(std::int32_t orientation) override {
        watch.update([&] { orientations.push_back(orientation); });
    }
    void onHostMonitor(std::int32_t mic, std::int32_t spk) override {
        watch.update([&] { monitors.emplace_back(mic, spk); });
    }
};

// What the host's publishers hear of the room.
struct HostEvents : janus::PublisherListener {
    Watch watch;
    std::vector<janus::Feed> feeds;
    std::vector<std::pair<std::string, std::string>> displays;
    // Lists are appended and nothing is removed when a publisher leaves, so feeds[0] stays the
    // first publisher this one was told of. Both tests that use it rely on that to find the guest.
    void onPublishers(const std::vector<janus::Feed>& list) override {
        watch.update([&] { feeds.insert(feeds.end(), list.begin(), list.end()); });
    }
    // Keeps each display in arrival order rather than the latest one, since the first test checks
    // how the key field moves from one display to the next.
    void onDisplay(const std::string& id, const std::string& display) override {
        watch.update([&] { displays.emplace_back(id, display); });
    }
};

// Numbered H.265 pictures at 30 per second, or a 440 Hz stereo tone.
class Feeder {
public:
    // Sets up one of the two encoders; run() decides what to send by which pointer is set. The
    // encoded pictures leave through the callback, which uses publisher_ through this, so the
    // object must outlive its encoder's work.
    Feeder(std::shared_ptr<janus::Publisher> publisher, bool video) : publisher_(std::move(publisher)) {
        if (video) {
            KVVideoEncoderOptions options;
            options.kind = VideoCodec::H265;
            options.width = kWidth;
            options.height = kHeight;
            options.fps = kFps;
            options.bitrate = 600'000;
            options.keyFrameSeconds = 1.0;
            encoder_ = KVVideoEncoder::create(options);
            encoder_->setOnFrame([this](std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool) {
                publisher_->sendVideo(unit.data(), unit.size(), timestamp);
            });
        } else {
            opus_ = KVOpusEncoder::create(2, 64000);
        }
        // Started last: run() reads encoder_ and opus_ without a lock, so both must have their
        // final value before the thread exists.
        thread_ = std::thread([this] { run(); });
    }
    // The join makes sure run() has left its loop and invalidated the encoder before the members
    // it uses are destroyed.
    ~Feeder() {
        running_ = false;
        thread_.join();
    }
    // False when the encoder could not be made. The thread then runs without sending anything, so
    // a test that skips this check would see a timeout instead of the cause.
    bool ok() const { return encoder_ || opus_; }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        int picture = 0;
        std::int64_t sample = 0;
        while (running_) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Sends as many pictures as are due by now, so a late wake-up is made good and the
            // average rate holds. At 0.11 s the limit is 3.3, so pictures 0 to 3 have gone out.
            // The drawn number wraps at 4096, while the time keeps counting up.
            while (encoder_ && picture < elapsed * kFps) {
                encoder_->encode(numberedFrame(picture % 4096), MediaTime{picture, kFps});
                ++picture;
            }
            // The same catching up for sound, counted in samples at 48 kHz. The sine is computed
            // from the running sample position, so its phase carries on from block to block; a
            // restart at zero in each block would add clicks and spoil the pitch reading.
            while (opus_ && sample < elapsed * 48000) {
                std::vector<float> block(2 * KVOpusEncoder::kFrames);
                for (int i = 0; i < KVOpusEncoder::kFrames; ++i)
                    block[2 * i] = block[2 * i + 1]
                        = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(sample + i) / 48000.0));
                // The timestamp is the position of the block's first sample, so it is taken before
                // sample moves on. A block that gives no packet still advances the position, which
                // keeps later timestamps in step with real time.
                if (auto packet = opus_->encode(block))
                    publisher_->sendAudio(packet->data(), packet->size(), static_cast<std::uint32_t>(sample));
                sample += KVOpusEncoder::kFrames;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Done on the feeding thread after its last encode, so invalidate cannot run at the same
        // time as an encode from this loop.
        if (encoder_)
            encoder_->invalidate();
    }

    std::shared_ptr<janus::Publisher> publisher_;
    std::unique_ptr<KVVideoEncoder> encoder_;
    std::unique_ptr<KVOpusEncoder> opus_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The host's receiver of the guest's camera and sound.
struct SoundReceiver : janus::SubscriberListener {
    Watch watch;
    std::vector<float> sound;
    std::vector<int> numbers;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> centres;  // the luma in the middle of each picture
    // Two channels, to match the layout that pitch() and loudest() expect: they step through the
    // samples in pairs.
    std::unique_ptr<KVOpusDecoder> opus = KVOpusDecoder::create(2);
    std::unique_ptr<KVVideoDecoder> decoder;
    // The decoder is made with the first unit, because the codec is not known before that. It is
    // then kept for the life of the receiver, whatever codec later calls name.
    void onVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp, VideoCodec codec) override {
        if (!decoder) {
            decoder = std::make_unique<KVVideoDecoder>(codec);
            decoder->setNativeOutput(true);
            decoder->onPicture = [this](const PixelBuffer& picture, std::uint32_t) {
                const int number = readNumber(picture);
                // Plane 0 is the luma. The row offset uses bytesPerRow and not the width, since
                // rows may be padded. With 320 x 240 and unpadded rows this reads byte 120 * 320 +
                // 160 = 38560.
                const int centre = picture.plane(0)[picture.height() / 2 * picture.bytesPerRow(0) + picture.width() / 2];
                // All three vectors grow in one update and so have equal lengths under the lock.
                // The camera-off check depends on this: it takes a count from numbers and compares
                // it with the size of centres.
                watch.update([&] {
                    numbers.push_back(number);
                    centres.push_back(centre);
                    sizes.emplace_back(picture.width(), picture.height());
                });
            };
        }
        decoder->decodeAnnexB(data, size, timestamp);
    }
    void onAudio(const std::uint8_t* data, std::size_t size, std::uint32_t, std::uint16_t) override {
        // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can hold, so any packet
        // fits. Only the decoded part is kept, and a result of zero or below adds nothing.
        std::vector<float> block(2 * 5760);
        const int frames = opus->decode(data, size, block);
        if (frames > 0)
            watch.update([&] { sound.insert(sound.end(), block.begin(), block.begin() + 2 * frames); });
    }
};

// Returns a connected session, or null on an error or after 30 s without an answer. The promise is
// shared with the callback, so an answer that comes after this function has given up still finds
// it alive.
std::shared_ptr<janus::Session> connect(const test::PrivateJanus& gateway) {
    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    auto connected = std::make_shared<std::promise<std::string>>();
    auto future = connected->get_future();
    session->connect([connected](const std::string& error) { connected->set_value(error); });
    // The wait is tested first, so get() is reached only once an answer is there and cannot block.
    if (future.wait_for(30s) != std::future_status::ready || !future.get().empty())
        return nullptr;
    return session;
}

// Starts the publisher and turns its callback into a result: empty on success, otherwise the error
// or "no answer" after 60 s. As in connect, the callback shares the promise so that a late answer
// does no harm.
std::string publish(const std::shared_ptr<janus::Publisher>& publisher, janus::Publisher::Options options,
                    const std::shared_ptr<HostEvents>& events) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    publisher->start(std::move(options), events, [promise](const std::string& error) { promise->set_value(error); });
    if (future.wait_for(60s) != std::future_status::ready)
        return "no answer";
    return future.get();
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One long story in which each stage builds on the one before: guest, program, a stranger's
// return, the guest's own return, then two departures of the program. The host's three kinds of
// publisher share one session, and the owner's history is carried through to the final check of
// states.
TEST(GuestLinkJanus, ProgramReturnWishesAndTheProgramLeaving) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);

    // The guest joins first.
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto owner = std::make_shared<Owner>();
    auto link = KVGuestLink::create(room, "Ada", "t1");
    link->setDelegate(owner);
    link->setCameraFormats("1280x720@30");
    link->setProgramLeaveGrace(2s);
    owner->link = link;
    link->start();
    // A speed test fills the network field until the first measurement, 2 s after going live.
    link->reportSpeedTest(2'000'000, 5'000'000);
    // The fields are name, tag, formats and network, separated by \x1F. The literal has to be
    // split before 1280x720, because a hex escape takes in all hex digits that follow it and would
    // swallow the start of the size.
    EXPECT_EQ(link->display(), "Ada\x1F" "t1\x1F" "1280x720@30\x1F" + SpeedTestReport(2'000'000, 5'000'000));
    ASSERT_TRUE(owner->watch.waitFor([&] { return !owner->states.empty(); })) << gateway.log();
    ASSERT_EQ(owner->states.front(), KVLinkState::Live) << gateway.log();

    // The host's program: it is told of the guest's display.
    auto hostSession = connect(gateway);
    ASSERT_TRUE(hostSession) << gateway.log();
    auto programEvents = std::make_shared<HostEvents>();
    auto program = janus::Publisher::create(hostSession);
    ASSERT_EQ(publish(program, {.display = ProgramDisplay(1920, 30, 1080, 1), .video = true, .codec = VideoCodec::H265}, programEvents), "")
        << gateway.log();
    // The guest joined before the program and is the only other publisher so far, so the first
    // feed listed is the guest.
    ASSERT_TRUE(programEvents->watch.waitFor([&] { return !programEvents->feeds.empty(); }, 30s));
    std::string guestId;
    {
        std::lock_guard lock(programEvents->watch.mutex);
        guestId = programEvents->feeds[0].id;
        std::string name, tag, formats;
        SplitDisplay(programEvents->feeds[0].display, name, tag, &formats);
        EXPECT_EQ(name + "/" + tag + "/" + formats, "Ada/t1/1280x720@30");
    }
    Feeder programFeeder(program, true);
    ASSERT_TRUE(programFeeder.ok());

    // The program's common wish and orientation reach the owner; its pictures decode in order.
    EXPECT_TRUE(owner->watch.waitFor([&] { return owner->numbers.size() >= 45; }))
        << "pictures " << owner->numbers.size() << "\n" << gateway.log();
    {
        // Strictly rising numbers allow skipped pictures but no repeated or reordered ones. The
        // check holds because the numbers wrap only after 4096 pictures, about 136 s at 30 per
        // second.
        std::lock_guard lock(owner->watch.mutex);
        for (std::size_t i = 1; i < owner->numbers.size(); ++i)
            EXPECT_GT(owner->numbers[i], owner->numbers[i - 1]) << "at " << i;
        EXPECT_TRUE(contains(owner->orientations, 1));
        EXPECT_TRUE(contains(owner->requests, Request{1920, 30, 1080}));
    }

    // A return display for a feed whose identifier only begins with this guest's is not ours.
    auto strangerEvents = std::make_shared<HostEvents>();
    auto stranger = janus::Publisher::create(hostSession);
    // Its wishes, camera 320/5/180 and monitor 0/1, are values that no other display in this test
    // carries. If one turns up at the owner, it can only have come from this display, which is
    // what the checks further down look for.
    ASSERT_EQ(publish(stranger, {.display = ReturnDisplay(guestId + "7", 320, 5, 180, EncoderWish{}, MonitorWish{0, 1, 1, 0}, QualityWish{}), .audio = true}, strangerEvents), "")
        << gateway.log();

    // The measurements: the host reads the program pictures per second the guest showed.
    EXPECT_TRUE(programEvents->watch.waitFor([&] {
        // The whole history is searched, so one display that meets all the conditions is enough,
        // even if a newer one has replaced it. The conditions must hold in the same display, and
        // it must be the guest's.
        return std::any_of(programEvents->displays.begin(), programEvents->displays.end(), [&](const auto& change) {
            std::string name, tag, formats, net;
            SplitDisplay(change.second, name, tag, &formats, &net);
            KVLinkNetwork network;
            int fps = 0;
            return change.first == guestId && ReadDisplayNet(net, network, &fps) && fps >= 1 && network.downloadBytes > 10'000;
        });
    })) << gateway.log();
    // The owner hears each measurement after the display has gone out.
    EXPECT_TRUE(owner->watch.waitFor([&] {
        return std::any_of(owner->networks.begin(), owner->networks.end(), [](const auto& rates) { return rates.second > 0; });
    }, 30s));
    EXPECT_GT(link->downloadBytes(), 10'000u);
    EXPECT_EQ(link->programTargetBps(), 4'000'000);

    // The return mix addressed to this guest: the monitor wish, then the tone.
    auto returnEvents = std::make_shared<HostEvents>();
    auto mix = janus::Publisher::create(hostSession);
    // The revision goes up with each display while the monitor values stay 1 and 0, so a repeated
    // press can be told from a display that merely changed elsewhere. Zeros for edge, fps and
    // shortEdge stand for no personal camera wish.
    const auto returnDisplay = [&](int edge, int fps, int shortEdge, int revision) {
        return ReturnDisplay(guestId, edge, fps, shortEdge, EncoderWish{}, MonitorWish{1, 0, revision, 0}, QualityWish{});
    };
    ASSERT_EQ(publish(mix, {.display = returnDisplay(0, 0, 0, 1), .audio = true}, returnEvents), "") << gateway.log();
    Feeder tone(mix, false);
    // Sizes count floats, so 2 * 48000 is one second of stereo sound.
    EXPECT_TRUE(owner->watch.waitFor([&] { return owner->sound.size() >= 2 * 48000 && !owner->monitors.empty(); }))
        << "sound frames " << owner->sound.size() / 2 << "\n" << gateway.log();
    {
        std::lock_guard lock(owner->watch.mutex);
        // The last 38400 frames are 0.8 s, which leaves out the start of the stream. A 440 Hz tone
        // crosses zero 704 times in that span and each crossing counts for 0.625 Hz, so the
        // tolerance of 8 Hz allows about 12 crossings more or less.
        EXPECT_NEAR(pitch(owner->sound, 38400), 440.0, 8.0);
        EXPECT_EQ(owner->monitors, (std::vector<std::pair<int, int>>{{1, 0}}));
    }

    // A repeated press reaches the owner again; a personal camera wish overrides the common one.
    mix->setDisplay(returnDisplay(640, 15, 360, 2));
    EXPECT_TRUE(owner->watch.waitFor([&] { return owner->monitors.size() >= 2 && contains(owner->requests, Request{640, 15, 360}); }, 30s))
        << gateway.log();
    {
        std::lock_guard lock(owner->watch.mutex);
        // Checked only now, after two displays of the mix have come through: the stranger's
        // display was published before them, so it has had its time to arrive.
        EXPECT_FALSE(contains(owner->monitors, std::pair{0, 1}));
        EXPECT_FALSE(contains(owner->requests, Request{320, 5, 180}));
    }
    // Back to no personal wish: the program's common wish applies again.
    const std::size_t commonBefore = [&] {
        // This wish is already in the history from the program's start, so contains() would be
        // true at once. Counting before the display changes lets the wait below ask for a new one.
        std::lock_guard lock(owner->watch.mutex);
        return std::count(owner->requests.begin(), owner->requests.end(), Request{1920, 30, 1080});
    }();
    mix->setDisplay(returnDisplay(0, 0, 0, 3));
    EXPECT_TRUE(owner->watch.waitFor([&] {
        return std::count(owner->requests.begin(), owner->requests.end(), Request{1920, 30, 1080}) > std::ptrdiff_t(commonBefore);
    }, 30s));

    // The guest's monitor switches reach the host's display; its key field, raised for each
    // program key frame the guest asked for, never goes back.
    link->reportMonitor(1, 1);
    // Gives whether both monitor switches read as on, and the key field. Starting mic and speakers
    // at -1 keeps an unset value from passing for a switch.
    const auto monitorAndKey = [&](const std::string& display) {
        std::string name, tag, formats, net, monitor, key;
        SplitDisplay(display, name, tag, &formats, &net, &monitor, &key);
        int mic = -1, speakers = -1;
        return std::pair{ReadDisplayMonitor(monitor, mic, speakers) && mic == 1 && speakers == 1, ReadDisplayKey(key)};
    };
    EXPECT_TRUE(programEvents->watch.waitFor([&] {
        return std::any_of(programEvents->displays.begin(), programEvents->displays.end(), [&](const auto& change) {
            const auto [monitor, key] = monitorAndKey(change.second);
            return change.first == guestId && monitor;
        });
    }, 30s)) << [&] {
        // googletest evaluates a streamed message only when the check fails, so this listing costs
        // nothing in a passing run.
        std::string seen;
        for (const auto& [id, display] : programEvents->displays)
            seen += id + " " + display + "\n";
        return seen + "guest " + guestId + ": " + link->display() + "\n" + gateway.log();
    }();

    {
        std::lock_guard lock(programEvents->watch.mutex);
        int key = 0;
        for (const auto& [id, display] : programEvents->displays)
            if (id == guestId) {
                // Equal values are fine, as a display may change for other reasons: keys 0, 1, 1,
                // 2 pass, while 2 followed by 1 fails. Displays of other feeds are left out, as
                // their keys are unrelated.
                EXPECT_GE(monitorAndKey(display).second, key) << display;
                key = monitorAndKey(display).second;
            }
    }

    // The program leaves and another takes its place within the grace: the link stays live.
    link->setProgramLeaveGrace(15s);
    // Taken before the program stops, so the time measured from here is never shorter than the
    // real gap between the two programs.
    const auto left = std::chrono::steady_clock::now();
    const std::size_t picturesBefore = [&] {
        std::lock_guard lock(owner->watch.mutex);
        return owner->numbers.size();
    }();
    program->stop();
    auto secondEvents = std::make_shared<HostEvents>();
    auto second = janus::Publisher::create(hostSession);
    ASSERT_EQ(publish(second, {.display = ProgramDisplay(1920, 30, 1080, 1), .video = true, .codec = VideoCodec::H265}, secondEvents), "")
        << gateway.log();
    Feeder secondFeeder(second, true);
    // The second feeder numbers its pictures from 0 again, so the count is checked here and not
    // the order.
    EXPECT_TRUE(owner->watch.waitFor([&] { return owner->numbers.size() >= picturesBefore + 30; })) << gateway.log();
    const auto backAt = std::chrono::steady_clock::now();
    // Without this, a slow machine could bring the second program after the grace had run out, and
    // the check of the states below would then fail for a misleading reason.
    EXPECT_LT(backAt - left, 15s) << "the second program came too late to test the grace";
    // Two seconds past the 15 s grace. If the first departure's countdown were still running, it
    // would have ended by now and left Closed in the states.
    std::this_thread::sleep_until(left + 17s);
    {
        std::lock_guard lock(owner->watch.mutex);
        EXPECT_EQ(owner->states, std::vector<KVLinkState>{KVLinkState::Live});
    }

    // This one leaves and none comes back: the link closes after the grace.
    link->setProgramLeaveGrace(2s);
    second->stop();
    EXPECT_TRUE(owner->watch.waitFor([&] { return contains(owner->states, KVLinkState::Closed); }, 60s)) << gateway.log();

    // Nothing after stop.
    link->stop();
    mix->stop();
    stranger->stop();
    hostSession->close();
    std::lock_guard lock(owner->watch.mutex);
    // The full history is compared, so a second Closed or any state reported by stop() would fail
    // as well.
    EXPECT_EQ(owner->states, (std::vector<KVLinkState>{KVLinkState::Live, KVLinkState::Closed}));
}

// The kick comes last, because the media checks need a live link. The final comparison of states
// then covers both the kick and the loss of the gateway after it.
TEST(GuestLinkJanus, TheCameraAndMicrophoneReachTheHostAndAKickIsFinal) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto owner = std::make_shared<Owner>();
    auto link = KVGuestLink::create(room, "Ada", "t1");
    link->setDelegate(owner);
    link->setCameraFormats("1280x720@30");
    link->start();
    ASSERT_TRUE(owner->watch.waitFor([&] { return !owner->states.empty(); })) << gateway.log();
    ASSERT_EQ(owner->states.front(), KVLinkState::Live) << gateway.log();

    // The host learns the guest's feed and kicks it with a plain video-room request.
    auto hostSession = connect(gateway);
    ASSERT_TRUE(hostSession) << gateway.log();
    auto programEvents = std::make_shared<HostEvents>();
    auto program = janus::Publisher::create(hostSession);
    // The host needs a publisher of its own to be told of the guest's feed. It carries no wishes
    // and sends no media in this test.
    ASSERT_EQ(publish(program, {.display = ProgramDisplay(0, 0, 0, 0), .audio = true}, programEvents), "") << gateway.log();
    ASSERT_TRUE(programEvents->watch.waitFor([&] { return !programEvents->feeds.empty(); }, 30s));
    const std::string guestId = [&] {
        std::lock_guard lock(programEvents->watch.mutex);
        return programEvents->feeds[0].id;
    }();
    // The guest's camera and microphone reach the host: numbered pictures in order, the tone
    // at pitch; a muted microphone is silence.
    {
        // The feeds live in this block, so both have stopped and released the link before the
        // guest is kicked.
        Camera camera(link);
        Microphone microphone(link);
        auto sound = std::make_shared<SoundReceiver>();
        auto listener = janus::Subscriber::create(hostSession);
        auto started = std::make_shared<std::promise<std::string>>();
        auto startedFuture = started->get_future();
        listener->start(guestId, sound, [started](const std::string& error) {
            // A promise takes one value, and set_value throws on a second one. If the callback
            // runs again, the first answer stands and the exception does not escape into the
            // caller's thread.
            try {
                started->set_value(error);
            } catch (const std::future_error&) {
            }
        });
        ASSERT_EQ(startedFuture.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(startedFuture.get(), "") << gateway.log();
        EXPECT_TRUE(sound->watch.waitFor([&] { return sound->sound.size() >= 2 * 48000 && sound->numbers.size() >= 45; }))
            << "pictures " << sound->numbers.size() << "\n" << gateway.log();
        {
            std::lock_guard lock(sound->watch.mutex);
            EXPECT_NEAR(pitch(sound->sound, 38400), 440.0, 8.0);
            for (std::size_t i = 1; i < sound->numbers.size(); ++i)
                EXPECT_GT(sound->numbers[i], sound->numbers[i - 1]) << "at " << i;
            EXPECT_EQ(sound->sizes.back(), std::pair(kWidth, kHeight));
        }
        // The camera off: black pictures of the same size keep coming, five a second.
        link->setVideoMuted(true);
        const std::size_t shown = [&] {
            std::lock_guard lock(sound->watch.mutex);
            return sound->numbers.size();
        }();
        EXPECT_TRUE(sound->watch.waitFor([&] {
            // The size is tested first, so that end() - 5 stays inside the vector. The last five
            // pictures are judged, not the first five after the mute, since camera pictures may
            // still be on their way. Video-range black is luma 16, so 30 leaves some room for
            // coding error.
            const std::size_t n = sound->centres.size();
            return n >= shown + 5 && std::all_of(sound->centres.end() - 5, sound->centres.end(), [](int luma) { return luma < 30; });
        })) << gateway.log();
        {
            std::lock_guard lock(sound->watch.mutex);
            EXPECT_EQ(sound->sizes.back(), std::pair(kWidth, kHeight));
        }

        link->setAudioMuted(true);
        const std::size_t before = [&] {
            std::lock_guard lock(sound->watch.mutex);
            return sound->sound.size();
        }();
        EXPECT_TRUE(sound->watch.waitFor([&] {
            // The first condition also guarantees the 9600 frames that loudest() reads back from
            // the end. Those are the last 0.2 s, so tone still under way when the mute was set
            // does not count. The tone itself peaks at 0.5, far above the limit.
            return sound->sound.size() >= before + 2 * 48000 && loudest(sound->sound, 9600) < 0.01f;
        })) << gateway.log();
        listener->stop();
    }

    auto handle = std::make_shared<std::promise<std::string>>();
    hostSession->attach("janus.plugin.videoroom", [handle](const std::string& id, const std::string&) { handle->set_value(id); });
    // A promise keeps its value until the future is taken, so asking for the future after the
    // request has been sent loses no answer.
    auto handleFuture = handle->get_future();
    ASSERT_EQ(handleFuture.wait_for(30s), std::future_status::ready);
    const std::string handleId = handleFuture.get();
    ASSERT_FALSE(handleId.empty());
    auto kicked = std::make_shared<std::promise<std::string>>();
    hostSession->message(handleId, {{"request", "kick"}, {"room", "1234"}, {"id", guestId}}, nullptr,
                         [kicked](const nlohmann::json&, const std::string& error) { kicked->set_value(error); });
    auto kickedFuture = kicked->get_future();
    ASSERT_EQ(kickedFuture.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(kickedFuture.get(), "") << gateway.log();
    EXPECT_TRUE(owner->watch.waitFor([&] { return owner->states.size() >= 2; }, 30s)) << gateway.log();

    // Losing the gateway afterwards reports nothing more: kicked is final.
    gateway.stop();
    // Time for the link to notice that the gateway is gone. A state reported because of that would
    // be a third entry and fail the comparison at the end.
    std::this_thread::sleep_for(2s);
    program->stop();
    hostSession->close();
    link->stop();
    std::lock_guard lock(owner->watch.mutex);
    EXPECT_EQ(owner->states, (std::vector<KVLinkState>{KVLinkState::Live, KVLinkState::Kicked}));
}

// A camera that gives the link only six pictures a second (a slow capture, or more than the
// encoder can take at that size): the encoder is made for that rate, so the bitrate the link
// may spend goes out on the pictures there are, rather than a fifth of it.
TEST(GuestLinkJanus, ACameraSlowerThanItsRateStillSpendsTheBitrate) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto link = KVGuestLink::create(room, "Ada", "t1");
    constexpr std::int32_t kBitrate = 600'000;
    link->setMaxVideoBitrate(kBitrate);
    link->start();
    // Pictures of noise, each new: the encoder spends every bit it is allowed on them.
    test::Paced camera([&, picture = 0, seed = std::uint32_t{85}](double elapsed) mutable {
        for (; picture < elapsed * 6; ++picture) {
            // A new buffer for each picture, so the noise is never written into one that has
            // already been handed to the link.
            PixelBuffer frame = PixelBuffer::create(640, 360, PixelFormat::nv12Video);
            for (int plane = 0; plane < 2; ++plane) {
                auto bytes = frame.plane(plane);
                // The top eight bits of a 32-bit linear congruential generator are used, since its
                // low bits repeat after short periods. Unsigned overflow wraps by definition. The
                // seed carries over from plane to plane and picture to picture, so each picture
                // differs from the last, yet each run produces the same sequence.
                for (auto& byte : bytes)
                    byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            }
            link->submitVideo(frame, MediaTime{picture, 6});
        }
    });
    // Two windows to see the rate, one to make the encoder anew, and a measurement after it.
    double up = 0;
    bool spent = false;
    // Ends at the first reading that is high enough, or after 30 s. Early low readings are
    // expected and do not fail the test.
    for (const auto until = std::chrono::steady_clock::now() + 30s; !spent && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);  // the link measures every 2 s
        // The bar is 0.7 * 600 = 420 kbit/s. An encoder made for 30 pictures a second but given
        // six would spend about 6/30 of the bitrate, 120 kbit/s, so the two cases are far apart.
        spent = (up = link->uploadBitsPerSecond()) >= 0.7 * kBitrate;
    }
    std::printf("the link sent %.0f kbit/s of %d kbit/s allowed, at six pictures a second\n", up / 1000, kBitrate / 1000);
    EXPECT_TRUE(spent);
    link->stop();
}

} // namespace
} // namespace korvessa
