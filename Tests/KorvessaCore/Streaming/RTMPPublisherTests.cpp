// The publisher's side of the conversation with a scripted server: what no real ingest server
// can be made to send on demand (pings, windows, odd replies, hostile sizes, a stalled uplink).

#include "KorvessaCore/Streaming/AMFCursor.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"
#include "KorvessaCore/Streaming/RTMPPublisher.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "KorvessaCore/Streaming/ScriptedServer.hpp"

#include <gtest/gtest.h>



using namespace korvessa;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ScriptedServer;
using test::status;
using test::concat;

namespace {

struct Watch {
    int ready = 0;
    std::vector<std::string> failures;
    void attach(RTMPPublisher& publisher) {
        publisher.onReady = [this] { ++ready; };
        publisher.onFailure = [this](const std::string& m) { failures.push_back(m); };
    }
    bool waitFailure(std::chrono::milliseconds wait = 5s) {
        return DispatchQueue::main().drainUntil([&] { return !failures.empty(); }, wait);
    }
};

class RTMPPublisherTest : public ::testing::Test {
protected:
    void SetUp() override { DispatchQueue::main(); }
};

TEST_F(RTMPPublisherTest, HandshakesCommandsAndAnswersControlMessages) {
    ScriptedServer server;
    RTMPPublisher publisher(server.endpoint());
    Watch watch;
    watch.attach(publisher);
    std::atomic<std::size_t> counted {0};
    publisher.onBytes = [&](std::size_t n) { counted += n; };
    publisher.connect();
    ASSERT_TRUE(server.accept());
    const Bytes c0c1 = server.read(1537);
    ASSERT_EQ(c0c1.size(), 1537u);
    EXPECT_EQ(c0c1[0], 3);
    EXPECT_EQ(Bytes(c0c1.begin() + 5, c0c1.begin() + 9), Bytes(4, 0));

    // 3072 bytes of reply are not enough; the 3073rd completes the handshake.
    Bytes s1(1536, 0x5A);
    const Bytes reply = concat({{0x03}, s1, Bytes(c0c1.begin() + 1, c0c1.end())});
    server.write(Bytes(reply.begin(), reply.end() - 1));
    EXPECT_FALSE(server.readable(300ms));
    server.write(Bytes {reply.back()});
    EXPECT_EQ(server.read(1536), s1);

    auto chunkSize = server.next();
    ASSERT_TRUE(chunkSize);
    EXPECT_EQ(chunkSize->csid, 2u);
    EXPECT_EQ(chunkSize->type, 1);
    EXPECT_EQ(chunkSize->payload, (Bytes {0x00, 0x00, 0x10, 0x00}));
    auto window = server.next();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->type, 5);
    EXPECT_EQ(window->payload, (Bytes {0x00, 0x26, 0x25, 0xA0}));
    auto connect = server.next();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->csid, 3u);
    const auto values = AMFCursor(connect->payload).values();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].string, "connect");
    EXPECT_EQ(values[1].number, 1);
    EXPECT_EQ(values[2].object.size(), 9u);
    EXPECT_EQ(values[2].property("app")->string, "live");
    EXPECT_EQ(values[2].property("tcUrl")->string, "rtmp://127.0.0.1:" + std::to_string(server.endpoint().port) + "/live");
    EXPECT_EQ(values[2].property("flashVer")->string, "FMLE/3.0 (compatible; Korvessa/1.0)");
    EXPECT_EQ(values[2].property("audioCodecs")->number, 3191);

    server.message(3, 20, 0, status("_result", 1, "status", "NetConnection.Connect.Success"));
    auto create = server.next();
    ASSERT_TRUE(create);
    EXPECT_EQ(AMFCursor(create->payload).values(),
              (std::vector<AMFValue> {AMFValue::makeString("createStream"), AMFValue::makeNumber(2), AMFValue::makeNull()}));

    server.message(2, 4, 0, Bytes {0x00, 0x06, 0x00, 0x00, 0x12, 0x34});
    auto pong = server.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, 4);
    EXPECT_EQ(pong->payload, (Bytes {0x00, 0x07, 0x00, 0x00, 0x12, 0x34}));

    server.message(3, 20, 0, concat({AMFCursor::string("_result"), AMFCursor::number(2), {0x05}, AMFCursor::number(1)}));
    auto publish = server.next();
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->csid, 8u);
    EXPECT_EQ(publish->streamID, 1u);
    EXPECT_EQ(AMFCursor(publish->payload).values(),
              (std::vector<AMFValue> {AMFValue::makeString("publish"), AMFValue::makeNumber(0), AMFValue::makeNull(),
                                      AMFValue::makeString("key"), AMFValue::makeString("live")}));

    // Before the confirmation a picture is dropped; the AudioSpecificConfig goes out.
    publisher.sendVideo({1, 2, 3}, 0, true, false);
    publisher.sendAudio({0x11, 0x90}, 0, true);
    auto config = server.next();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->type, 8);
    EXPECT_EQ(config->csid, 4u);
    EXPECT_EQ(config->payload, (Bytes {0xAF, 0x00, 0x11, 0x90}));

    server.message(5, 20, 1, status("onStatus", 0, "status", "NetStream.Publish.Start"));
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return watch.ready == 1; }, 5s));
    server.message(5, 20, 1, status("onStatus", 0, "status", "NetStream.Publish.Start"));
    publisher.sendVideo({9, 9}, 40, false, false);
    auto picture = server.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->type, 9);
    EXPECT_EQ(picture->timestamp, 40u);
    EXPECT_EQ(picture->payload, (Bytes {0x27, 0x01, 0, 0, 0, 9, 9}));
    DispatchQueue::main().drainUntil([] { return false; }, 100ms);
    EXPECT_EQ(watch.ready, 1);

    // A smaller window brings an Acknowledgement with the bytes received so far; a peer
    // bandwidth message is answered with a window of its size.
    server.message(2, 5, 0, Bytes {0x00, 0x00, 0x13, 0x88});
    server.message(2, 18, 1, Bytes(6000, 0x20));
    auto ack = server.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 3);
    const auto count = ScriptedServer::readBE32(ack->payload);
    EXPECT_GE(count, 5000u);
    EXPECT_LE(count, server.written());
    server.message(2, 6, 0, Bytes {0x00, 0x10, 0x00, 0x00, 0x02});
    auto echoed = server.next();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->type, 5);
    EXPECT_EQ(echoed->payload, (Bytes {0x00, 0x10, 0x00, 0x00}));
    EXPECT_TRUE(watch.failures.empty());
    EXPECT_GT(counted.load(), 1537u + 1536u);
}

TEST_F(RTMPPublisherTest, ReadsRefusalsFromTheRepliesAtOnce) {
    struct Case {
        Bytes reply;
        std::string message;
    };
    const Case cases[] = {
        {status("_error", 1, "error", "NetConnection.Connect.Rejected"), ShowStreamError::rejectedKey()},
        {status("onStatus", 0, "error", "NetStream.Publish.BadName"), ShowStreamError::rejectedKey()},
        {status("onStatus", 0, "error", "NetStream.Publish.Denied"), ShowStreamError::rejectedKey()},
        {status("_error", 1, "error", "NetConnection.Connect.InvalidApp"), ShowStreamError::notAccepted()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScriptedServer server;
        RTMPPublisher publisher(server.endpoint());
        Watch watch;
        watch.attach(publisher);
        publisher.connect();
        ASSERT_TRUE(server.greet());
        server.message(3, 20, 0, c.reply);
        ASSERT_TRUE(watch.waitFailure(2s));
        EXPECT_EQ(watch.failures, std::vector<std::string> {c.message});
    }
}

TEST_F(RTMPPublisherTest, FailsOnHostilePeersAndSilenceOnlyOnce) {
    {
        ScriptedServer server;
        RTMPPublisher publisher(server.endpoint());
        Watch watch;
        watch.attach(publisher);
        publisher.connect();
        ASSERT_TRUE(server.greet());
        server.message(2, 1, 0, Bytes {0, 0, 0, 0});  // a chunk size of 0 would never end a message
        ASSERT_TRUE(watch.waitFailure());
        EXPECT_EQ(watch.failures, std::vector<std::string> {ShowStreamError::disconnected()});
        publisher.close();
        DispatchQueue::main().drainUntil([] { return false; }, 100ms);
        EXPECT_EQ(watch.failures.size(), 1u);
    }
    {
        ScriptedServer server;
        RTMPPublisher publisher(server.endpoint());
        Watch watch;
        watch.attach(publisher);
        publisher.setDeadline(300ms);
        publisher.connect();
        ASSERT_TRUE(server.accept());  // and then says nothing
        ASSERT_TRUE(watch.waitFailure());
        EXPECT_EQ(watch.failures, std::vector<std::string> {ShowStreamError::notAccepted()});
    }
    {
        RTMPPublisher publisher(RTMPEndpoint::parse("rtmp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/a", "k"));
        Watch watch;
        watch.attach(publisher);
        publisher.connect();
        ASSERT_TRUE(watch.waitFailure());
        EXPECT_EQ(watch.failures, std::vector<std::string> {ShowStreamError::serverUnreachable("127.0.0.1")});
    }
}

// A server that cannot be found or reached is named in the user's language, never in the
// resolver's own words ("Host not found (authoritative)").
TEST_F(RTMPPublisherTest, AServerThatCannotBeFoundOrReachedIsToldInTheUsersLanguage) {
    const std::string refused = "rtmp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/a";
    const struct {
        std::string server;
        std::string host;
        bool found;
    } cases[] = {
        {"rtmp://no-such-server.invalid/live", "no-such-server.invalid", false},
        {refused, "127.0.0.1", true},
    };
    for (AppLanguage language : {AppLanguage::de, AppLanguage::ar}) {
        AppLanguage::setCurrent(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.server);
            RTMPPublisher publisher(RTMPEndpoint::parse(c.server, "k"));
            Watch watch;
            watch.attach(publisher);
            publisher.connect();
            ASSERT_TRUE(watch.waitFailure(20s));
            const std::string expected = L10n::text(language, c.found ? "stream.error.reach" : "stream.error.resolve",
                                                    std::vector<FormatArg> {FormatArg(c.host)});
            EXPECT_EQ(watch.failures, std::vector<std::string> {expected});
            EXPECT_NE(expected, L10n::text(AppLanguage::en, c.found ? "stream.error.reach" : "stream.error.resolve",
                                           std::vector<FormatArg> {FormatArg(c.host)}));
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(RTMPPublisherTest, ASlowUplinkDropsPicturesUpToTheNextKeyFrame) {
    ScriptedServer server(32 * 1024);
    RTMPPublisher publisher(server.endpoint());
    Watch watch;
    watch.attach(publisher);
    std::atomic<int> dropped {0};
    publisher.onDropped = [&](int n) { dropped += n; };
    const std::size_t limit = 256 * 1024;
    publisher.setSendLimit(limit);
    publisher.connect();
    ASSERT_TRUE(server.greet());
    ASSERT_TRUE(server.acceptPublish());
    server.message(5, 20, 1, status("onStatus", 0, "status", "NetStream.Publish.Start"));
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return watch.ready == 1; }, 5s));

    // The server reads nothing while 300 pictures of 48 kB are handed in (one key frame in 30).
    const int pictures = 300;
    std::size_t peak = 0;
    for (int i = 0; i < pictures; ++i) {
        Bytes data(48 * 1024, 0x33);
        data[0] = static_cast<std::uint8_t>(i >> 8);
        data[1] = static_cast<std::uint8_t>(i);
        publisher.sendVideo(std::move(data), i * 33, i % 30 == 0, false);
        if (i % 10 == 0) peak = std::max(peak, publisher.queuedMediaBytes());
    }
    peak = std::max(peak, publisher.queuedMediaBytes());
    EXPECT_LE(peak, limit);
    EXPECT_GT(dropped.load(), 0);

    // What does arrive is whole GOPs: after every gap comes a key frame.
    int last = -1, received = 0;
    while (auto m = server.next(2s)) {
        if (m->type != 9) continue;
        const int index = (m->payload[5] << 8) | m->payload[6];
        EXPECT_GT(index, last);
        if (index != last + 1) {
            EXPECT_EQ(m->payload[0], 0x17) << "picture " << index << " follows a gap";
        }
        last = index;
        ++received;
    }
    EXPECT_GT(received, 0);
    EXPECT_EQ(received + dropped.load(), pictures);
    EXPECT_TRUE(watch.failures.empty());
}

} // namespace
