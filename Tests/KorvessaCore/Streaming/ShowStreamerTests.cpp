// The stream session's timing and headers, read back from a scripted server.

#include "KorvessaCore/Recording/TestMedia.hpp"
#include "KorvessaCore/Streaming/ScriptedServer.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;
using test::Bytes;
using test::ScriptedServer;

namespace {

struct Media {
    std::vector<RTMPChunkStream::Message> video, audio;
};

// Waits for the pictures themselves: on a busy machine the encoder may take seconds for a queue.
Media collect(ScriptedServer& server, std::size_t pictures, std::chrono::milliseconds wait = 30s) {
    Media media;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (media.video.size() < pictures && std::chrono::steady_clock::now() < deadline) {
        auto m = server.next(500ms);
        if (!m) continue;
        if (m->type == 9) media.video.push_back(*m);
        if (m->type == 8) media.audio.push_back(*m);
    }
    return media;
}

class ShowStreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::main();
        streamer.setSoftwarePreset("ultrafast");
        answering = streamer.onReady.connect([this](const std::optional<std::string>& m) {
            answered = true;
            failure = m;
        });
    }

    // Starts a stream on `server` and leaves it waiting for the publish confirmation.
    void open(ScriptedServer& server, int fps, bool audio = true, int width = 320, int height = 180) {
        answered = false;
        streamer.start("rtmp://127.0.0.1:" + std::to_string(server.endpoint().port) + "/live", "k", width, height, fps,
                       300'000, audio);
        ASSERT_TRUE(server.greet());
        ASSERT_TRUE(server.acceptPublish());
    }

    void confirm(ScriptedServer& server) {
        server.message(5, 20, 1, test::status("onStatus", 0, "status", "NetStream.Publish.Start"));
        ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return answered; }, 5s));
        ASSERT_FALSE(failure);
    }

    ShowStreamer streamer;
    bool answered = false;
    std::optional<std::string> failure;
    Connection answering;
};

TEST_F(ShowStreamerTest, KeepsTheNewestSecondWhileConnectingAndSendsItBackToBack) {
    ScriptedServer server;
    open(server, 30);
    for (int i = 0; i < 40; ++i) streamer.append(test::makeFrame(320, 180, i));
    double phase = 0;
    streamer.appendMix(test::tone(480, 440, phase));  // not live yet: dropped
    EXPECT_EQ(streamer.counters().dropped, 0) << "frames evicted before going live are not counted";
    confirm(server);
    // The new frame comes once the queue is on its way out: before, it would take the place of
    // the oldest waiting frame, as any frame past the second does.
    auto media = collect(server, 2);
    streamer.append(test::makeFrame(320, 180, 40));
    for (int i = 0; i < 12; ++i) streamer.appendMix(test::tone(480, 440, phase));

    const auto rest = collect(server, 32 - media.video.size());
    media.video.insert(media.video.end(), rest.video.begin(), rest.video.end());
    media.audio.insert(media.audio.end(), rest.audio.begin(), rest.audio.end());
    ASSERT_GE(media.video.size(), 32u);
    const auto& header = media.video[0];
    EXPECT_EQ(Bytes(header.payload.begin(), header.payload.begin() + 2), (Bytes {0x17, 0x00}));
    EXPECT_EQ(header.timestamp, 0u);
    EXPECT_EQ(header.payload[5], 1) << "an AVC decoder configuration record";
    EXPECT_EQ(media.video[1].payload[0], 0x17) << "the stream starts on a key frame";
    // 30 queued frames and the new one, each one frame step after the one before.
    for (std::size_t i = 1; i <= 31; ++i) {
        EXPECT_EQ(media.video[i].timestamp, static_cast<std::uint32_t>((i - 1) * 1000 / 30)) << i;
        EXPECT_EQ(media.video[i].payload[1], 1);
    }
    while (media.audio.size() < 3)
        if (auto m = server.next(1s); m && m->type == 8) media.audio.push_back(*m); else if (!m) break;
    ASSERT_GE(media.audio.size(), 2u);
    EXPECT_EQ(media.audio[0].payload, (Bytes {0xAF, 0x00, 0x11, 0x90}));
    EXPECT_EQ(media.audio[1].payload[1], 1);
    // The count follows the send: the server may have the last picture a moment before.
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return streamer.counters().sent >= 31; }, 5s));
    const auto counters = streamer.counters();
    EXPECT_EQ(counters.sent, 31);
    EXPECT_EQ(counters.dropped, 0);
    EXPECT_GT(counters.bytesSent, 3073);
}

TEST_F(ShowStreamerTest, ASlowEncodeLeavesTheFramesThatWaitedOnTheirSteps) {
    // Frames without a program time keep the places their arrival gave them, however long the
    // encoder takes to reach them (a loaded machine).
    ScriptedServer server;
    open(server, 30, false);
    for (int i = 0; i < 6; ++i) streamer.append(test::makeFrame(320, 180, i));
    std::atomic<int> encodes {0};
    streamer.setBeforeEncode([&encodes] {
        if (encodes.fetch_add(1) < 2) std::this_thread::sleep_for(80ms);
    });
    confirm(server);
    auto media = collect(server, 7);
    streamer.setBeforeEncode({});
    ASSERT_GE(media.video.size(), 7u);
    for (std::size_t i = 1; i <= 6; ++i)
        EXPECT_EQ(media.video[i].timestamp, static_cast<std::uint32_t>((i - 1) * 1000 / 30)) << i;
}

TEST_F(ShowStreamerTest, EveryStreamStartsAfreshAtItsOwnRate) {
    {
        ScriptedServer first;
        open(first, 30);
        confirm(first);
        streamer.append(test::makeFrame(320, 180, 0));
        ASSERT_EQ(collect(first, 2).video.size(), 2u);
        streamer.stop();
        streamer.stop();  // a second stop does nothing
    }
    ScriptedServer second;
    open(second, 0, false, 321, 181);  // a rate below 2 is one frame a second; odd sides lose one
    EXPECT_EQ(streamer.counters().sent, 0);
    for (int i = 0; i < 3; ++i) streamer.append(test::makeFrame(321, 181, i));
    confirm(second);
    streamer.append(test::makeFrame(321, 181, 3));
    auto media = collect(second, 5);
    ASSERT_GE(media.video.size(), 5u);
    EXPECT_EQ(media.video[0].payload[1], 0) << "a fresh sequence header first";
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(media.video[i].timestamp, (i - 1) * 1000) << i;
    EXPECT_TRUE(media.audio.empty());
    // The server can read a frame before the session's queue has counted it as sent.
    (void)test::eventually([&] { return streamer.counters().sent >= 4; }, std::chrono::seconds(5),
                           test::Waiting {std::chrono::milliseconds(5)});
    EXPECT_EQ(streamer.counters().sent, 4);
}

TEST_F(ShowStreamerTest, RefusesWhatCannotStart) {
    using Code = ShowStreamError::Code;
    const struct {
        std::string server;
        Code code;
        std::string message;
    } cases[] = {
        {"no-scheme/live", Code::invalidAddress, "The stream server address is not valid."},
        {"rtmp://127.0.0.1/live", Code::notStarted, "The stream could not be started."},
    };
    for (const auto& c : cases) {
        try {
            streamer.start(c.server, "k", c.server.find("no-scheme") == 0 ? 320 : 1, 180, 30, 300'000, true);
            ADD_FAILURE() << c.server;
        } catch (const ShowStreamError& e) {
            // The code carries the user's text; what() is for the log and is not that text.
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(ShowStreamError::userText(e), c.message);
            EXPECT_EQ(std::string(e.what()).rfind(ShowStreamError::name(c.code), 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(ShowStreamError::userText(std::runtime_error("socket: Connection refused")), "The stream could not be started.");
    streamer.append(test::makeFrame(320, 180, 0));  // nothing is live: ignored
    EXPECT_EQ(streamer.counters().sent, 0);
}

} // namespace
