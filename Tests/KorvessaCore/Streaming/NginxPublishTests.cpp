// The stream session and its publisher against a real nginx with the RTMP module.

#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// With answered false, an empty failure means only that no answer came; with answered true it
// means the stream is live.
struct Outcome {
    bool answered = false;
    std::optional<std::string> failure;
};

class NginxPublishTest : public ::testing::Test {
protected:
    void SetUp() override { DispatchQueue::main(); }

    // A helper that returns a value cannot use ASSERT, so a failed start is recorded here and null
    // returned. Each test must still assert on the pointer before using it.
    std::unique_ptr<test::NginxRtmp> server(test::NginxRtmp::Options options = {}) {
        std::string why;
        auto nginx = test::NginxRtmp::start(options, &why);
        if (!nginx) ADD_FAILURE() << why;
        return nginx;
    }

    // Starts a stream and waits for its onReady; frames flow meanwhile as they would live.
    Outcome go(ShowStreamer& streamer, const std::string& server, const std::string& key, bool audio = true) {
        Outcome outcome;
        // The callback writes into the local outcome, so the connection is kept to this scope as
        // well.
        const Connection answering = streamer.onReady.connect([&](const std::optional<std::string>& message) {
            outcome.answered = true;
            outcome.failure = message;
        });
        streamer.setSoftwarePreset("ultrafast");
        streamer.start(server, key, kWidth, kHeight, 30, 400'000, audio);
        // The condition does double duty: each time it is checked it also appends a frame, so
        // pictures flow until the answer arrives. A timeout is recorded as a failure here, but the
        // outcome still goes back with answered false and no reason.
        EXPECT_TRUE(DispatchQueue::main().drainUntil(
            [&] {
                streamer.append(test::makeFrame(kWidth, kHeight, frame++));
                return outcome.answered;
            },
            20s));
        return outcome;
    }

    // Plays a live program at wall-clock pace: a picture every 33.3 ms and a 10 ms block of sound
    // per pass. Three seconds make about 90 pictures. Draining the main queue in each pass lets
    // the streamer's signals reach the test meanwhile.
    void feed(ShowStreamer& streamer, double seconds) {
        const auto begin = std::chrono::steady_clock::now();
        auto nextFrame = begin;
        while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
            if (std::chrono::steady_clock::now() >= nextFrame) {
                streamer.append(test::makeFrame(kWidth, kHeight, frame++));
                // Stepping from the planned time instead of the present one lets a late pass be
                // made up for, so the average stays at 30 pictures a second.
                nextFrame += 33333us;
            }
            streamer.appendMix(test::tone(480, 440, phase));
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(10ms);
        }
    }

    // Shared by go and feed, so picture numbers run on when a test calls one after the other.
    int frame = 0;
    double phase = 0;
};

// ffprobe gives the rate as a fraction: "30000/1001" becomes 29.97. A zero denominator, as in
// "0/0", yields 0 instead of a division by zero.
double rate(const nlohmann::json& stream) {
    const std::string text = stream.value("avg_frame_rate", "0/1");
    const auto slash = text.find('/');
    const double den = std::stod(text.substr(slash + 1));
    return den > 0 ? std::stod(text.substr(0, slash)) / den : 0;
}

TEST_F(NginxPublishTest, PublishesAStreamThatTheServerRecords) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    auto nginx = server();
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    // The key carries a leading space and a line break on purpose. The recording is looked up as
    // "show-key", so the test passes only if they are trimmed before publishing.
    const auto outcome = go(streamer, "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", " show-key\n");
    ASSERT_FALSE(outcome.failure) << *outcome.failure << "\n" << nginx->errorLog();
    feed(streamer, 3.0);
    const auto counters = streamer.counters();
    // Read before the stop, while the stream is live. About 90 pictures are fed in three seconds;
    // the limits leave room for a slow machine.
    EXPECT_GT(counters.sent, 60);
    EXPECT_GT(counters.bytesSent, 20'000);
    EXPECT_GT(counters.elapsed, 2.0);
    streamer.stop();

    const auto file = nginx->recording("show-key");
    nlohmann::json info;
    (void)test::eventually([&] { return (info = test::probe(file)).is_object(); }, 5s, test::Waiting {100ms});
    ASSERT_TRUE(info.is_object()) << "nothing recorded at " << file << "\n" << nginx->errorLog();
    // These point into info, which must not be assigned again while they are in use.
    const nlohmann::json* video = nullptr;
    const nlohmann::json* audio = nullptr;
    for (const auto& s : info["streams"]) {
        if (s["codec_type"] == "video") video = &s;
        if (s["codec_type"] == "audio") audio = &s;
    }
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], kWidth);
    EXPECT_EQ((*video)["height"], kHeight);
    EXPECT_NEAR(rate(*video), 30, 3);
    EXPECT_EQ((*audio)["codec_name"], "aac");
    // ffprobe reports the sample rate as text but the channel count as a number, hence the two
    // kinds of comparison.
    EXPECT_EQ((*audio)["sample_rate"], "48000");
    EXPECT_EQ((*audio)["channels"], 2);
    std::string log;
    EXPECT_TRUE(test::decodesCleanly(file, &log)) << log;
}

TEST_F(NginxPublishTest, SoundKeepsItsPlaceWhenItComesBeforeThePicturesOrLosesABlock) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    auto nginx = server();
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    std::optional<std::optional<std::string>> ready;
    const Connection readying = streamer.onReady.connect([&](const std::optional<std::string>& message) { ready = message; });
    streamer.setSoftwarePreset("ultrafast");
    streamer.start("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "placed", kWidth, kHeight, 30, 400'000, true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready.has_value(); }, 20s));
    ASSERT_FALSE(*ready) << **ready << "\n" << nginx->errorLog();
    // Sound by its mix-clock places from the stream's start, pictures from 100 ms on; the block
    // at 0.3 s is lost on the way, and a click starts at 0.6 s.
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30, lead = 100'000'000;
    int block = 0;
    for (int n = 0; n < 45; ++n) {
        // Sound is sent up to the end of the coming picture's period. Before the first picture
        // that is 100 + 33.3 ms, so blocks 0 to 13 arrive with no picture yet.
        for (; block * 10'000'000LL <= lead + (n + 1) * period; ++block) {
            // The loop still counts the lost block, so block 31 keeps its place at 310 ms and a
            // hole of 10 ms remains in the times.
            if (block == 30) continue;
            std::vector<float> samples(960, 0.0f);
            // Blocks 60 to 62 carry the click, from 600 to 630 ms after the origin.
            if (block >= 60 && block < 63) std::fill(samples.begin(), samples.end(), 0.8f);
            streamer.appendMix(samples, MediaTime::fromNanos(origin + block * 10'000'000LL));
        }
        PixelBuffer picture = test::makeFrame(kWidth, kHeight, n);
        picture.setPresentationTime(MediaTime::fromNanos(origin + lead + n * period));
        streamer.append(picture);
        // Far shorter than a picture's 33 ms, so everything arrives faster than real time and only
        // the given times can put it in place.
        std::this_thread::sleep_for(5ms);
    }
    DispatchQueue::main().drainUntil([&] { return streamer.counters().elapsed > 1.2; }, 20s);
    streamer.stop();

    const auto file = nginx->recording("placed");
    std::optional<double> click;
    for (int i = 0; i < 50 && !click; ++i) {
        // The filter lays the sound out from time zero and fills holes, so a sample's index
        // divided by 48000 is its time. Decoding is tried again until the server's file holds the
        // click.
        auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                                      "aresample=async=1:first_pts=0", "-ac", "1", "-f", "f32le", "-"},
                                     {}, 60s);
        for (std::size_t k = 0; pcm && (k + 1) * sizeof(float) <= pcm->out.size(); ++k) {
            float v;
            // The output is raw bytes with no promise of float alignment, so each value is copied
            // out. The loop's condition leaves out an incomplete value at the end.
            std::memcpy(&v, pcm->out.data() + k * sizeof(float), sizeof v);
            if (std::fabs(v) > 0.4f) {
                click = static_cast<double>(k) / 48000;
                break;
            }
        }
        if (!click) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(click) << "no click in " << file << "\n" << nginx->errorLog();
    // Closing the hole of the lost block would bring the click 10 ms early, and dropping the sound
    // before the first picture would bring it 100 ms early. Both lie far outside the 3 ms allowed.
    EXPECT_NEAR(*click, 0.6, 0.003) << "a reader hears the click " << (*click - 0.6) * 1000 << " ms off its place";
}

TEST_F(NginxPublishTest, PicturesStartingBetweenGridPointsOfTheSoundKeepTheirOwnTimes) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    auto nginx = server();
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    std::optional<std::optional<std::string>> ready;
    const Connection readying = streamer.onReady.connect([&](const std::optional<std::string>& message) { ready = message; });
    streamer.setSoftwarePreset("ultrafast");
    streamer.start("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "between", kWidth, kHeight, 30, 400'000, true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready.has_value(); }, 20s));
    ASSERT_FALSE(*ready) << **ready << "\n" << nginx->errorLog();
    // The sound starts the stream; the pictures come 50 ms later, half a frame off its 30 fps grid.
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30, lead = 50'000'000;
    int block = 0;
    for (int n = 0; n < 45; ++n) {
        // Host clock nanoseconds are used as a steady_clock time, which needs both clocks to count
        // from the same start.
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(origin + lead + n * period)));
        // Sound up to the picture's own time goes first. Before picture 0 these are blocks 0 to 5,
        // so the stream begins with sound.
        for (; block * 10'000'000LL <= lead + n * period; ++block)
            streamer.appendMix(std::vector<float>(960, 0.1f), MediaTime::fromNanos(origin + block * 10'000'000LL));
        PixelBuffer picture = test::makeFrame(kWidth, kHeight, n);
        picture.setPresentationTime(MediaTime::fromNanos(origin + lead + n * period));
        streamer.append(picture);
    }
    DispatchQueue::main().drainUntil([&] { return streamer.counters().elapsed > 1.4; }, 20s);
    streamer.stop();

    const auto file = nginx->recording("between");
    std::vector<double> video, sound;
    (void)test::eventually([&] { return (video = test::packetTimes(file, "v:0")).size() >= 20; }, 10s, test::Waiting {100ms});
    sound = test::packetTimes(file, "a:0");
    ASSERT_GE(video.size(), 20u) << nginx->errorLog();
    ASSERT_FALSE(sound.empty());
    // The first sound frame is the stream's zero (the packer's priming frame is left out): every
    // picture, whichever a busy encoder kept, lies on the grid that starts 50 ms after it.
    for (std::size_t i = 0; i < video.size(); ++i) {
        // Distance from the first sound in frames, less the 50 ms lead: a picture at 150 ms gives
        // 3.0, while one pushed to 166.7 ms gives 3.5. The tolerance of 0.06 frames is 2 ms,
        // enough for times stored in whole milliseconds.
        const double frames = (video[i] - sound.front() - 0.050) * 30;
        EXPECT_NEAR(frames, std::round(frames), 0.06) << "picture " << i << " is shown " << (frames - std::round(frames)) * 1000 / 30
                                                     << " ms off its own time";
    }
}

TEST_F(NginxPublishTest, ASecondFrameForAFilledPlaceLeavesTheFramesAfterItOnTheirOwn) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    auto nginx = server();
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    std::optional<std::optional<std::string>> ready;
    const Connection readying = streamer.onReady.connect([&](const std::optional<std::string>& message) { ready = message; });
    streamer.setSoftwarePreset("ultrafast");
    streamer.start("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "repeated", kWidth, kHeight, 30, 400'000,
                   false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready.has_value(); }, 20s));
    ASSERT_FALSE(*ready) << **ready << "\n" << nginx->errorLog();
    // The program repeats frame 10's time, and later sends one older than the last.
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30;
    for (std::int64_t n = 0; n < 45; ++n) {
        // At the program's pace: the streamer keeps only the newest second while it falls behind.
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(origin + n * period)));
        PixelBuffer picture = test::makeFrame(kWidth, kHeight, static_cast<int>(n));
        picture.setPresentationTime(MediaTime::fromNanos(origin + n * period));
        streamer.append(picture);
        // After frame 10 comes another picture with the same time, and after frame 30 one with the
        // time of frame 27. Both places are already filled.
        if (n == 10 || n == 30) {
            PixelBuffer extra = test::makeFrame(kWidth, kHeight, 100 + static_cast<int>(n));
            extra.setPresentationTime(MediaTime::fromNanos(origin + (n == 10 ? n : n - 3) * period));
            streamer.append(extra);
        }
    }
    // Until the last frame (44/30 s) is sent.
    DispatchQueue::main().drainUntil([&] { return streamer.counters().elapsed > 1.46; }, 20s);
    streamer.stop();

    const auto file = nginx->recording("repeated");
    std::vector<double> video;
    (void)test::eventually([&] { return (video = test::packetTimes(file, "v:0")).size() >= 45; }, 10s, test::Waiting {100ms});
    // 47 pictures go in and 45 must come out: both extras have to be left out, not moved to the
    // next free place.
    ASSERT_EQ(video.size(), 45u) << "one picture for each place of the program\n" << nginx->errorLog();
    // From frame 0 to frame 44 are 44 periods. Had an extra pushed the later frames back by one
    // place, the span would be 45.
    EXPECT_NEAR((video.back() - video.front()) * 30, 44, 0.1) << "the last frame is where its program time puts it";
}

// An encoder slower than the program, to the stop: the pictures never run out, and the sound
// must still reach the server as it comes instead of waiting behind them until the stop.
TEST_F(NginxPublishTest, SoundKeepsFlowingWhileTheEncoderFallsBehind) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    auto nginx = server();
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    const auto outcome = go(streamer, "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "behind");
    ASSERT_FALSE(outcome.failure) << *outcome.failure << "\n" << nginx->errorLog();
    // Set only once the stream is live, so the connection is made at normal speed. At 60 ms a
    // picture the encoder manages at most about 16 a second against the 30 that are fed.
    streamer.setBeforeEncode([] { std::this_thread::sleep_for(60ms); });
    feed(streamer, 3.0);
    streamer.stop();

    const auto file = nginx->recording("behind");
    std::vector<double> sound;
    (void)test::eventually([&] { return !(sound = test::packetTimes(file, "a:0")).empty(); }, 5s, test::Waiting {100ms});
    ASSERT_FALSE(sound.empty()) << "no sound recorded at " << file << "\n" << nginx->errorLog();
    // Measures the span of the sound, not its packet count: of three seconds fed, more than 2.5
    // must be in the recording although the pictures lag.
    EXPECT_GT(sound.back() - sound.front(), 2.5) << "the server got " << sound.size() << " sound packets";
    EXPECT_GT(test::packetTimes(file, "v:0").size(), 20u);
}

TEST_F(NginxPublishTest, ARefusedKeyIsReportedAtOnce) {
    test::NginxRtmp::Options options;
    options.refusePublish = true;
    auto nginx = server(options);
    ASSERT_TRUE(nginx);
    ShowStreamer streamer;
    const auto begin = std::chrono::steady_clock::now();
    const auto outcome = go(streamer, "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "wrong-key");
    // Checked first because a timeout would also leave a result without the expected reason.
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.failure, ShowStreamError::rejectedKey());
    // go returns as soon as the answer is in, so this is the time to the refusal. Its own limit of
    // 20 s would hide a slow one.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "not at once";
}

TEST_F(NginxPublishTest, PublishesOverTLSToAVerifiedServerOnly) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    test::NginxRtmp::Options options;
    options.tls = true;
    auto nginx = server(options);
    ASSERT_TRUE(nginx);
    // The address uses the host name, and the expected error below names that same host.
    const std::string address = "rtmps://localhost:" + std::to_string(nginx->tlsPort()) + "/live";
    {
        ShowStreamer untrusted;
        const auto outcome = go(untrusted, address, "secure");
        ASSERT_TRUE(outcome.failure);
        // The user is told the server could not be connected to securely; the library's own
        // words ("certificate verify failed") go to the trace only.
        EXPECT_EQ(*outcome.failure, ShowStreamError::notSecure("localhost"));
    }
    ::setenv("SSL_CERT_FILE", nginx->authority().c_str(), 1);
    // Created after the environment names the test server's authority. The variable is removed
    // once go has its answer and before the assertion, so an early return cannot leave it set for
    // other tests.
    ShowStreamer trusted;
    const auto outcome = go(trusted, address, "secure");
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(outcome.failure) << *outcome.failure << "\n" << nginx->errorLog();
    feed(trusted, 1.0);
    EXPECT_GT(trusted.counters().sent, 15);
}

TEST_F(NginxPublishTest, ExtraDestinationsJoinAtAKeyFrameAndAStopThenStartKeepsTheNewStream) {
    auto nginx = server();
    ASSERT_TRUE(nginx);
    const std::string address = "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live";
    ShowStreamer streamer;
    std::vector<std::pair<std::string, std::optional<std::string>>> destinations;
    const Connection joining = streamer.onDestination.connect([&](const std::string& name, const std::optional<std::string>& message) {
        destinations.emplace_back(name, message);
    });
    std::optional<std::string> interrupted;
    const Connection interrupting = streamer.onInterrupted.connect([&](const std::string& m) { interrupted = m; });

    ASSERT_FALSE(go(streamer, address, "first").failure);
    streamer.addDestination("Mirror", address, "mirror");
    // A free port has no listener, so this destination must fail while the main stream and the
    // mirror go on. The address without a scheme is turned down at once by an exception, not
    // through the signal.
    streamer.addDestination("Nowhere", "rtmp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/live", "x");
    EXPECT_THROW(streamer.addDestination("Bad", "no-scheme/live", "k"), ShowStreamError);
    feed(streamer, 2.0);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return destinations.size() >= 2; }, 10s));
    // The answers may come in either order, so they are looked up by name.
    std::map<std::string, std::optional<std::string>> byName(destinations.begin(), destinations.end());
    // Must come before the lookup below: indexing a map with a missing name creates an empty
    // entry, which would pass for a successful join.
    EXPECT_EQ(byName.count("Mirror"), 1u);
    EXPECT_FALSE(byName["Mirror"]);
    ASSERT_TRUE(byName["Nowhere"]);
    EXPECT_EQ(streamer.counters().liveExtras, 1);

    streamer.stop();
    // Started straight after the stop, with no wait between, so a late teardown of the first
    // stream would hit the second one. That would show as a failed start here or as an
    // interruption below.
    ASSERT_FALSE(go(streamer, address, "second").failure) << "the stop tore down the next stream";
    feed(streamer, 1.5);
    EXPECT_FALSE(interrupted);
    EXPECT_GT(streamer.counters().sent, 20);
    // Extra destinations belong to the stream they were added to; the mirror must not carry over
    // to the next.
    EXPECT_EQ(streamer.counters().liveExtras, 0);
    streamer.stop();

    // Only this last check needs ffprobe, so the rest of the test runs without it. A mirror that
    // joined between key frames would begin with pictures that refer to ones it does not have, and
    // would not decode without errors.
    if (test::haveProgram("ffprobe")) {
        const auto mirror = test::probe(nginx->recording("mirror"));
        ASSERT_TRUE(mirror.is_object());
        EXPECT_TRUE(test::decodesCleanly(nginx->recording("mirror")));
    }
}

} // namespace
