// The peer helpers, the RTP reassembly, and the publisher's and subscriber's signalling against
// a scripted gateway (the offers are real webrtcbin offers).

#include "GuestLink/Peer/PeerSupport.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/Subscriber.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using nlohmann::json;
using janus::VideoCodec;
using rtc::IceServer;

// Collects the client's log lines for one test.
struct LogLines {
    // The installed sink captures this, so the object has to stay where it was built while the
    // client may still log. The mutex member already makes it impossible to copy or move.
    LogLines() {
        janus::setLog([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // An empty function replaces the sink before the mutex and the lines are destroyed, so a later
    // log call can't reach a dead object.
    ~LogLines() { janus::setLog({}); }
    // Hands over the lines and leaves the list empty under one lock, so each call returns just
    // what was logged since the call before. Tests rely on this to check one step at a time.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(PeerSupport, IceServerUrlsBecomeOneStunServerAndTurnRelays) {
    LogLines log;
    const std::vector<janus::IceServer> servers{
        {"stun.example.org", "u", "p"},             // no scheme: STUN, credentials dropped
        {"turns:relay.example.org", "user", "pw"},   // TLS relay on 5349
        {"stuns:secure.example.org", "", ""},       // skipped: STUN over TLS
        {"stun:second.example.org:19302", "", ""},  // skipped: one STUN server only
        {"turn:relay.example.org:3480?transport=tcp", "a", "b"},
        {"turn:relay.example.org:x1", "a", "b"},    // skipped: the port is not a number
        {"turn:h.example.org:3481?x=1:99", "", ""}, // the query never gives the port
        {"turn:udp.example.org?transport=udp", "c", "d"},
    };
    // The second argument comes back as disableAutoNegotiation; the call with false at the end of
    // the test checks the other side.
    const rtc::Configuration config = janus::makeConfig(servers, true);
    EXPECT_TRUE(config.disableAutoNegotiation);
    // Kept servers stay in input order. A missing port becomes 3478 for stun and turn, 5349 for
    // turns. For "turn:h.example.org:3481?x=1:99" the query is cut off before the port is looked
    // for, so the last colon in the text doesn't count and 3481 stands.
    const std::vector<IceServer> expected{
        {IceServer::Type::Stun, IceServer::Relay::Udp, "stun.example.org", 3478, "", ""},
        {IceServer::Type::Turn, IceServer::Relay::Tls, "relay.example.org", 5349, "user", "pw"},
        {IceServer::Type::Turn, IceServer::Relay::Tcp, "relay.example.org", 3480, "a", "b"},
        {IceServer::Type::Turn, IceServer::Relay::Udp, "h.example.org", 3481, "", ""},
        {IceServer::Type::Turn, IceServer::Relay::Udp, "udp.example.org", 3478, "c", "d"},
    };
    EXPECT_EQ(config.iceServers, expected);
    const auto lines = log.take();
    // Eight servers go in and five are kept, so three lines account for the rest: a skipped server
    // is logged, not silently lost. ASSERT stops here on a wrong count.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("ice server skipped: ", 0), 0u) << line;
    EXPECT_FALSE(janus::makeConfig({}, false).disableAutoNegotiation);
}

TEST(PeerSupport, SsrcsAreOddNonZeroAndBelowTwoToThe31) {
    std::set<std::uint32_t> seen;
    // An odd number is never zero, so the two checks in the loop cover all three claims in the
    // test's name.
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t ssrc = janus::randomSsrc();
        ASSERT_EQ(ssrc & 1u, 1u);
        ASSERT_LT(ssrc, 1u << 31);
        seen.insert(ssrc);
    }
    // Odd numbers below 2^31 leave 2^30 possible values, so 20000 even draws repeat about 0.2
    // times on average. The bound tolerates up to 99 repeats: it won't fail by chance, but it
    // catches a generator with a small range or a fixed result.
    EXPECT_GT(seen.size(), 19900u);
}

TEST(PeerSupport, CandidateJsonNamesTheSectionOfItsMid) {
    const rtc::Description local{rtc::Description::Type::Offer,
                                 "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 98\r\na=mid:video0\r\n"
                                 "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\n"};
    // The candidate belongs to the second section on purpose. Index 0 is also the answer when
    // nothing matches, so only a non-zero index proves that the mid was looked up.
    const rtc::Candidate candidate{"candidate:1 1 UDP 2015363327 10.77.0.2 40000 typ host", "audio1"};
    EXPECT_EQ(janus::candidateJson(candidate, local),
              json({{"candidate", candidate.candidate}, {"sdpMid", "audio1"}, {"sdpMLineIndex", 1}}));
    // Without a local description, or with a mid that it doesn't contain, the index falls back to
    // 0 instead of failing.
    EXPECT_EQ(janus::candidateJson(candidate, std::nullopt)["sdpMLineIndex"], 0);
    EXPECT_EQ(janus::candidateJson({candidate.candidate, "data2"}, local)["sdpMLineIndex"], 0);
}

TEST(PeerSupport, PacketsCountTheirLengthAndOverhead) {
    std::atomic<std::uint64_t> total{0};
    // The lengths add up to 1200 and the expected total is 1276. The 76 extra bytes fit 38 for
    // each of the two non-empty packets and nothing for the empty one; three equal shares would
    // not come out whole.
    const std::size_t batch[] = {1000, 0, 200};
    rtc::CountPackets(total, batch);
    EXPECT_EQ(total.load(), 1276u);
}

TEST(PeerSupport, VideoRateWritesOneLinePerFiveSecondsOverTheWholeWindow) {
    LogLines log;
    janus::VideoRate rate("sent");
    // Times are passed in, so the test needs no sleeping. Starting an hour after the clock's epoch
    // keeps the first frame away from the zero time point.
    const auto t0 = janus::VideoRate::Clock::time_point{} + std::chrono::hours(1);
    rate.add(1000, t0);
    rate.add(3000, t0 + std::chrono::seconds(1));
    EXPECT_TRUE(log.take().empty());
    rate.add(2048, t0 + std::chrono::seconds(6));  // after a pause: the pause counts
    // Three frames in 6 s give 0.5 frames/s. Their 6048 bytes are 48384 bits, about 8064 bits/s,
    // which rounds to 0.01 Mbps. The biggest frame has 3000 bytes, and 3000 / 1024 cut to a whole
    // number is 2 KB.
    EXPECT_EQ(log.take(), std::vector<std::string>{"video sent: 0.5 frames/s, 0.01 Mbps, biggest frame 2 KB"});
    // The written line closed its window, so this frame, one second later, is counted towards a
    // new one and must not cause a line yet.
    rate.add(10, t0 + std::chrono::seconds(7));
    EXPECT_TRUE(log.take().empty());
}

TEST(PeerSupport, TheGateHoldsCandidatesUntilOpenThenAppliesThemInOrder) {
    LogLines log;
    // The connection is made without an observer and never gets a remote description. It therefore
    // refuses what the gate passes on, and each refusal leaves a log line that can be counted.
    auto pc = std::make_shared<rtc::PeerConnection>(rtc::Configuration{}, std::weak_ptr<rtc::PeerObserver>(), nullptr);
    janus::CandidateGate gate;
    // Without a remote description every candidate with a mid is refused: the log shows when.
    gate.offer(*pc, {{"candidate", "candidate:1 1 UDP 1 10.0.0.1 1 typ host"}, {"sdpMid", "first"}});
    // Neither the end-of-candidates message nor the empty candidate below may reach the
    // connection: four messages are offered before the gate opens, yet opening it logs only two
    // refusals.
    gate.offer(*pc, {{"completed", true}});
    gate.offer(*pc, {{"candidate", ""}, {"sdpMid", "x"}});
    gate.offer(*pc, {{"candidate", "candidate:2 1 UDP 1 10.0.0.1 2 typ host"}, {"sdpMid", "second"}});
    EXPECT_TRUE(log.take().empty());
    gate.open(*pc);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remote candidate rejected: no remote description",
                                                    "remote candidate rejected: no remote description"}));
    gate.offer(*pc, {{"candidate", "candidate:3 1 UDP 1 10.0.0.1 3 typ host"}, {"sdpMid", "third"}});
    EXPECT_EQ(log.take().size(), 1u) << "applied at once once open";
    // Opening again must not replay anything: the candidates held earlier were given out once, and
    // the third one went straight through.
    gate.open(*pc);
    EXPECT_TRUE(log.take().empty());
    pc->close();
}

// --- RTP -------------------------------------------------------------------------------------

std::vector<std::uint8_t> rtp(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                              std::vector<std::uint8_t> payload, std::uint8_t first = 0x80) {
    // Builds the fixed 12-byte RTP header in network byte order, with payload type 98 and SSRC 7.
    // The first byte holds version, padding flag, extension flag and CSRC count; the default 0x80
    // is plain version 2. A test that sets other bits must put the matching CSRCs, extension or
    // padding into the payload itself, since nothing is added here.
    std::vector<std::uint8_t> packet{first, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 98),
                                     static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                     static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                     static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                                     0, 0, 0, 7};
    for (const std::uint8_t byte : payload)
        packet.push_back(byte);
    return packet;
}

TEST(RtpPayload, TheHeaderWalkIsBoundsChecked) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool ok;
        std::size_t offset, length;
    };
    // The extension header says one 32-bit word, so 4 bytes of header and 4 of data use up the
    // whole packet and no payload is left. That must fail; with one more byte the payload starts
    // at 12 + 4 + 4 = 20 with length 1.
    auto withExtension = rtp(1, 0, false, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}, 0x90);
    auto extensionPlus = withExtension;
    extensionPlus.push_back(0x55);
    // Offsets count from the start of the packet: two CSRCs move the payload to 12 + 2 * 4 = 20,
    // while 0x8F announces 15 of them, 60 bytes, with only 2 present. The last padding byte counts
    // itself, so 6 bytes ending in 3 leave 3, and a count of 9 in 2 bytes is refused. An empty
    // payload is a failure too, not a success of length 0.
    const std::vector<Case> cases{
        {"header only", rtp(1, 0, false, {}), false, 0, 0},
        {"one byte", rtp(1, 0, false, {0x42}), true, 12, 1},
        {"two CSRCs", rtp(1, 0, false, {0, 0, 0, 1, 0, 0, 0, 2, 9, 9}, 0x82), true, 20, 2},
        {"CSRCs beyond the end", rtp(1, 0, false, {1, 2}, 0x8F), false, 0, 0},
        {"extension fills it", withExtension, false, 0, 0},
        {"extension then payload", extensionPlus, true, 20, 1},
        {"extension header cut", rtp(1, 0, false, {0xBE, 0xDE}, 0x90), false, 0, 0},
        {"padding", rtp(1, 0, false, {7, 7, 7, 0, 0, 3}, 0xA0), true, 12, 3},
        {"padding too long", rtp(1, 0, false, {7, 9}, 0xA0), false, 0, 0},
        {"not version 2", rtp(1, 0, false, {1, 2, 3}, 0x40), false, 0, 0},
        {"RTCP sender report", [] { auto p = rtp(1, 0, false, {1, 2, 3}); p[1] = 200; return p; }(), false, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t offset = 0, length = 0;
        EXPECT_EQ(janus::RtpPayload(c.packet.data(), c.packet.size(), offset, length), c.ok) << c.name;
        // The two outputs are compared only after a success; this test promises nothing about
        // their values when the call returns false.
        if (c.ok) {
            EXPECT_EQ(offset, c.offset) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(Depacketizer, SingleAggregatedAndFragmentedUnitsBecomeAnnexBAccessUnits) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes start{0, 0, 0, 1};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    {
        janus::Depacketizer h264(VideoCodec::H264);
        janus::Depacketizer::Units units;
        // STAP-A with SPS and PPS, then an IDR slice in three FU-A pieces.
        h264.add(rtp(1, 900, false, {24, 0, 2, 0x67, 0xAA, 0, 2, 0x68, 0xBB}).data(), 21, units);
        // The aggregation packet is complete, 12 header bytes and 9 of payload, but carries no
        // marker. Its units wait for the rest of the frame with timestamp 900.
        EXPECT_TRUE(units.empty());
        // 0x7C marks a FU-A fragment. In the second byte 0x80 is the start bit, 0x40 the end bit
        // and the low five bits the real type. The unit's header byte is put together from both:
        // the top three bits of 0x7C (0x60) and type 5 give the 0x65 expected below. Only the last
        // piece has the marker.
        for (auto [sequence, fu, body] : {std::tuple{2, 0x85, 0x11}, {3, 0x05, 0x22}, {4, 0x45, 0x33}}) {
            const auto packet = rtp(static_cast<std::uint16_t>(sequence), 900, sequence == 4,
                                    {0x7C, static_cast<std::uint8_t>(fu), static_cast<std::uint8_t>(body)});
            h264.add(packet.data(), packet.size(), units);
        }
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].second, 900u);
        EXPECT_EQ(units[0].first, cat({start, {0x67, 0xAA}, start, {0x68, 0xBB}, start, {0x65, 0x11, 0x22, 0x33}}));
        // A lost middle piece drops that unit; a timestamp change ends the frame without a marker.
        units.clear();
        // Sequence 6 is missing between the start piece and the end piece, so the two must not be
        // joined into one unit that looks whole.
        for (auto [sequence, fu] : {std::pair{5, 0x81}, {7, 0x41}}) {
            const auto packet = rtp(static_cast<std::uint16_t>(sequence), 1800, false, {0x5C, static_cast<std::uint8_t>(fu), 1});
            h264.add(packet.data(), packet.size(), units);
        }
        // A complete unit in the same frame as the broken one: it survives, so the loss costs the
        // damaged unit and not everything with timestamp 1800.
        const auto single = rtp(8, 1800, false, {0x41, 0x77});
        h264.add(single.data(), single.size(), units);
        // This one packet yields two access units: its new timestamp first closes the frame at
        // 1800, then its own marker closes the frame at 2700. They must come out in that order.
        const auto next = rtp(9, 2700, true, {0x41, 0x78});
        h264.add(next.data(), next.size(), units);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0], (std::pair{cat({start, {0x41, 0x77}}), 1800u}));
        EXPECT_EQ(units[1], (std::pair{cat({start, {0x41, 0x78}}), 2700u}));
    }
    {
        janus::Depacketizer h265(VideoCodec::H265);
        janus::Depacketizer::Units units;
        // AP with VPS and SPS (two-byte headers), then an IDR (type 19) in two FUs.
        const auto ap = rtp(100, 90, false, {48 << 1, 1, 0, 3, 0x40, 0x01, 0xA1, 0, 3, 0x42, 0x01, 0xA2});
        h265.add(ap.data(), ap.size(), units);
        // H.265 fragments have a two-byte header of type 49 and then a byte with start bit, end
        // bit and real type. The rebuilt unit gets its own two-byte header back, type 19 shifted
        // left by one and then 1, before the pieces 0xD1 and 0xD2.
        const auto first = rtp(101, 90, false, {49 << 1, 1, 0x80 | 19, 0xD1});
        const auto last = rtp(102, 90, true, {49 << 1, 1, 0x40 | 19, 0xD2});
        h265.add(first.data(), first.size(), units);
        h265.add(last.data(), last.size(), units);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].first, cat({start, {0x40, 0x01, 0xA1}, start, {0x42, 0x01, 0xA2}, start, {19 << 1, 1, 0xD1, 0xD2}}));
    }
}

// --- Signalling against a scripted gateway ------------------------------------------------------

struct Wire {
    // Guards the list of sent messages. It is not recursive, so it must be free whenever a message
    // is handed to the transport's callbacks: the client may answer from inside them, and send()
    // takes this lock.
    std::mutex mutex;
    // Not owned: the session owns the transport, and the transport's constructor fills this in. It
    // may be used only while the session keeps that transport.
    janus::Transport* transport = nullptr;
    std::vector<json> sent;
};

// Stands in for the network on the client's side. Outgoing text is parsed and recorded in the
// shared Wire; opening and closing do nothing, so a test decides itself when the connection is
// open and what arrives.
struct ScriptedTransport final : janus::Transport {
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, hence this->wire.
    explicit ScriptedTransport(std::shared_ptr<Wire> wire) : wire(std::move(wire)) { this->wire->transport = this; }
    void open(const std::string&, const std::string&) override {}
    void send(const std::string& text) override {
        std::lock_guard lock(wire->mutex);
        wire->sent.push_back(json::parse(text));
    }
    void close() override {}
    std::shared_ptr<Wire> wire;
};

// Plays the server for one session. It records what the client sends through the Wire and feeds
// answers back through the transport's callbacks on the test's own thread, so a test can check the
// results right after each call.
struct Gateway {
    explicit Gateway(std::string pin = "") {
        janus::Config config;
        config.ws = "ws://127.0.0.1:8188/";
        config.room = "1234";
        config.pin = std::move(pin);
        session = janus::Session::create(std::make_unique<ScriptedTransport>(wire), config);
        session->connect([](const std::string&) {});
        // The order matters: connect() first, then the open event that makes the session send its
        // first request, and only then the answer, which copies the transaction of the last
        // message sent.
        wire->transport->onOpen();
        answer({{"janus", "success"}, {"data", {{"id", 9001}}}});
    }
    ~Gateway() { session->close(); }
    // Needs at least one sent message, because back() on an empty vector is undefined. The result
    // is a copy, and the lock is free again on return.
    json last() {
        std::lock_guard lock(wire->mutex);
        return wire->sent.back();
    }
    // The latest message whose body is this request.
    json request(const std::string& name) {
        std::lock_guard lock(wire->mutex);
        // Searches from the newest message back, so a repeated request yields its latest form.
        // When there is none the result is a null json, which is why tests check is_object()
        // before reading the body.
        for (auto it = wire->sent.rbegin(); it != wire->sent.rend(); ++it)
            if (it->contains("body") && (*it)["body"].value("request", "") == name)
                return *it;
        return nullptr;
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(wire->mutex);
        return static_cast<std::size_t>(std::count_if(wire->sent.begin(), wire->sent.end(), [&](const json& m) {
            return m.contains("body") && m["body"].value("request", "") == name;
        }));
    }
    // Right only while the message to be answered is the last one sent. When something else may
    // have been sent since, keep the request and use reply().
    void answer(json message) { reply(last(), std::move(message)); }
    void reply(const json& to, json message) {
        // Replies are matched by transaction, so the one from the request is written into the
        // message. That also lets a test answer late or out of order.
        message["transaction"] = to["transaction"];
        wire->transport->onText(message.dump());
    }
    // The plugin's final answer to a message.
    void pluginReply(const json& to, const json& data, const json& jsep = nullptr) {
        json message{{"janus", "event"}, {"sender", 77}, {"plugindata", {{"plugin", "janus.plugin.videoroom"}, {"data", data}}}};
        if (!jsep.is_null())
            message["jsep"] = jsep;
        reply(to, message);
    }
    // An event the server sends unasked: it has no transaction, and the sender id 77 names the
    // handle. Tests that expect such events to arrive answer the attach request with id 77.
    void event(const json& data) {
        wire->transport->onText(json({{"janus", "event"}, {"sender", 77}, {"session_id", 9001},
                                      {"plugindata", {{"plugin", "janus.plugin.videoroom"}, {"data", data}}}})
                                    .dump());
    }
    // Initialised before the constructor's body runs, which passes it to the transport. Declared
    // before the session, it is also destroyed after it.
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::shared_ptr<janus::Session> session;
};

// Turns each callback into one string in a single list, so a comparison checks the order across
// different callbacks too. Empty fields still leave their separating spaces, as in "publisher 6
// ".
struct Recorder : janus::PublisherListener {
    std::vector<std::string> calls;
    void onPublishers(const std::vector<janus::Feed>& feeds) override {
        for (const auto& feed : feeds)
            calls.push_back("publisher " + feed.id + " " + feed.display + " " + feed.audioCodec + " " + feed.videoCodec);
    }
    void onLeaving(const std::string& id) override { calls.push_back("leaving " + id); }
    void onKicked() override { calls.push_back("kicked"); }
    void onDestroyed() override { calls.push_back("destroyed"); }
    void onDisplay(const std::string& id, const std::string& display) override { calls.push_back("display " + id + " " + display); }
};

TEST(PublisherSignalling, JoinsRenamesAndReportsTheRoomsEvents) {
    Gateway gateway("0000");
    auto recorder = std::make_shared<Recorder>();
    auto publisher = janus::Publisher::create(gateway.session);
    std::vector<std::string> done;
    publisher->start({.display = "Ann"}, recorder, [&](const std::string& error) { done.push_back(error); });
    gateway.answer({{"janus", "success"}, {"data", {{"id", 77}}}});
    const json join = gateway.request("join");
    ASSERT_TRUE(join.is_object());
    EXPECT_EQ(join["body"], json({{"request", "join"}, {"ptype", "publisher"}, {"room", "1234"}, {"display", "Ann"}, {"pin", "0000"}}));
    publisher->setDisplay("Ann");  // the name joined with: nothing to repeat
    // Names set while the join is pending are kept, not sent, and the later one replaces the
    // earlier: after the join reply there is a single configure, with "Cid".
    publisher->setDisplay("Bea");
    publisher->setDisplay("Cid");
    EXPECT_EQ(gateway.count("configure"), 0u) << "not before the join reply";
    gateway.pluginReply(join, {{"videoroom", "joined"}, {"id", 4242}, {"publishers", json::array({{{"id", "9"}, {"display", "Guest"}, {"audio_codec", "opus"}, {"video_codec", "h265"}}})}});
    EXPECT_EQ(publisher->id(), "4242");
    EXPECT_EQ(done, std::vector<std::string>{""}) << "no media: joined is done";
    ASSERT_EQ(gateway.count("configure"), 1u);
    EXPECT_EQ(gateway.request("configure")["body"], json({{"request", "configure"}, {"display", "Cid"}}));

    // Destroyed wins over the publisher list in the same event: feed 5 never shows up in the
    // recorded calls.
    gateway.event({{"videoroom", "destroyed"}, {"publishers", json::array({{{"id", "5"}}})}});
    // For leaving, "ok" together with the reason "kicked" is reported as a kick, while "ok" alone
    // goes through as an ordinary id. Numeric ids such as 123 become text.
    gateway.event({{"videoroom", "event"}, {"leaving", "ok"}, {"reason", "kicked"}});
    gateway.event({{"videoroom", "event"}, {"leaving", "ok"}});
    gateway.event({{"videoroom", "event"}, {"leaving", 123}});
    // Here "ok" is the exception: it reports nothing, whereas unpublished with a feed's id is
    // reported as that feed leaving. An empty publisher list makes no call either.
    gateway.event({{"videoroom", "event"}, {"unpublished", "ok"}});
    gateway.event({{"videoroom", "event"}, {"unpublished", "77"}});
    gateway.event({{"videoroom", "event"}, {"publishers", json::array()}});
    // The event has both a publisher list and a display name, and only the list is reported. The
    // next event, without a list, is the one that counts as a rename.
    gateway.event({{"videoroom", "event"}, {"publishers", json::array({{{"id", 6}}})}, {"id", "6"}, {"display", "x"}});
    gateway.event({{"videoroom", "event"}, {"id", "6"}, {"display", "Dee"}});
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"publisher 9 Guest opus h265", "destroyed", "kicked", "leaving ok",
                                                         "leaving 123", "leaving 77", "publisher 6   ", "display 6 Dee"}));

    // Stopping twice sends a single leave, and a name set afterwards sends nothing: the configure
    // count stays at 1.
    publisher->stop();
    publisher->stop();
    EXPECT_EQ(gateway.count("leave"), 1u);
    publisher->setDisplay("late");
    EXPECT_EQ(gateway.count("configure"), 1u);
}

TEST(PublisherSignalling, TheOfferCarriesTheTracksAndTheirFormats) {
    struct Case {
        janus::Publisher::Options options;
        std::vector<std::string> present, absent;
    };
    // The absent strings matter as much as the present ones: H265 gets no fmtp line for payload
    // type 98, and stereo=1 must vanish when stereo is off. The last case sets neither bitrate nor
    // stereo and so pins the defaults, 64000 and stereo on.
    const std::vector<Case> cases{
        {{.display = "", .video = true, .codec = VideoCodec::H264, .audio = true, .stereo = false, .audioBitrate = 32000},
         {"m=video", "a=rtpmap:98 H264/90000", "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f",
          "m=audio", "a=rtpmap:111 OPUS/48000/2", "maxaveragebitrate=32000", "minptime=10", "useinbandfec=1", "a=rtcp-fb:98 nack pli"},
         {"stereo=1"}},
        {{.display = "", .video = true, .codec = VideoCodec::H265}, {"m=video", "a=rtpmap:98 H265/90000"}, {"m=audio", "a=fmtp:98"}},
        {{.display = "", .video = false, .codec = VideoCodec::H265, .audio = true}, {"m=audio", "maxaveragebitrate=64000", "stereo=1", "sprop-stereo=1"}, {"m=video"}},
    };
    for (const auto& c : cases) {
        // A new gateway for each case, so request("publish") can't find the offer of the case
        // before.
        Gateway gateway;
        auto publisher = janus::Publisher::create(gateway.session);
        std::vector<std::string> done;
        publisher->start(c.options, std::weak_ptr<janus::PublisherListener>(), [&](const std::string& e) { done.push_back(e); });
        gateway.answer({{"janus", "success"}, {"data", {{"id", 77}}}});
        gateway.pluginReply(gateway.request("join"), {{"videoroom", "joined"}, {"id", "1"}});
        const json publish = gateway.request("publish");
        ASSERT_TRUE(publish.is_object());
        EXPECT_EQ(publish["body"], json({{"request", "publish"}, {"audio", c.options.audio}, {"video", c.options.video}}));
        EXPECT_EQ(publish["jsep"]["type"], "offer");
        const std::string sdp = publish["jsep"]["sdp"];
        for (const auto& text : c.present)
            EXPECT_NE(sdp.find(text), std::string::npos) << text << "\n" << sdp;
        for (const auto& text : c.absent)
            EXPECT_EQ(sdp.find(text), std::string::npos) << text << "\n" << sdp;
        if (c.options.video && c.options.audio) {
            // The order of the sections is fixed, video before audio, when both are sent.
            EXPECT_LT(sdp.find("m=video"), sdp.find("m=audio"));
        }
        // A reply without a description fails the start; frames before the answer go nowhere.
        gateway.reply(publish, {{"janus", "event"}, {"sender", 77}, {"plugindata", {{"data", {{"configured", "ok"}}}}}});
        EXPECT_EQ(done, std::vector<std::string>{"no answer from Janus"});
        const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 1};
        publisher->sendVideo(unit, sizeof unit, 0);
        EXPECT_EQ(publisher->bytesSent(), 0u);
        publisher->stop();
    }
}

// Counts the end reports, so a test can tell a missing report from a repeated one.
struct Ends : janus::SubscriberListener {
    std::atomic<int> ended{0};
    void onEnded() override { ++ended; }
};

TEST(SubscriberSignalling, JoinsTheFeedAndReportsItsEnd) {
    Gateway gateway("77");
    auto ends = std::make_shared<Ends>();
    auto subscriber = janus::Subscriber::create(gateway.session);
    std::vector<std::string> done;
    subscriber->start("4242", ends, [&](const std::string& e) { done.push_back(e); });
    gateway.answer({{"janus", "success"}, {"data", {{"id", 77}}}});
    const json join = gateway.request("join");
    EXPECT_EQ(join["body"], json({{"request", "join"}, {"ptype", "subscriber"}, {"room", "1234"},
                                  {"streams", json::array({{{"feed", "4242"}}})}, {"pin", "77"}}));
    // An offer without a description is refused by the peer connection.
    gateway.pluginReply(join, {{"videoroom", "attached"}}, json({{"type", "offer"}}));
    // The completion is called exactly once, with the reason after a fixed prefix; the test leaves
    // the peer connection's own wording open.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rfind("offer rejected: ", 0), 0u) << done[0];
    subscriber->requestKeyframe();  // no track yet: nothing happens
    subscriber->requestBitrate(100000);

    gateway.event({{"videoroom", "event"}, {"leaving", "4242"}});
    gateway.event({{"videoroom", "destroyed"}});
    gateway.event({{"videoroom", "event"}, {"unpublished", "4242"}});
    // Three events arrived, but the listener heard of an end only twice.
    EXPECT_EQ(ends->ended.load(), 2);
    subscriber->stop();
    subscriber->stop();
    gateway.event({{"videoroom", "destroyed"}});
    EXPECT_EQ(ends->ended.load(), 2) << "nothing after stop";

    // Stopped before the attach reply: no handle to detach.
    auto early = janus::Subscriber::create(gateway.session);
    early->start("1", ends, [](const std::string&) {});
    // Taken after start(), so the attach request is already included and any difference would come
    // from stop().
    const std::size_t before = gateway.wire->sent.size();
    early->stop();
    EXPECT_EQ(gateway.wire->sent.size(), before);
}

// Replies that come after stop: the handle an attach reply names is let go at once, a join
// reply starts no media, and neither the owner's completion nor its listener hears anything.
TEST(PeerSignalling, RepliesAfterStopLetTheHandleGoAndReportNothing) {
    Gateway gateway;
    // Counts detach messages for one handle id. A message without handle_id yields null, which
    // equals no number and so is not counted.
    const auto detached = [&](int handle) {
        std::lock_guard lock(gateway.wire->mutex);
        return std::count_if(gateway.wire->sent.begin(), gateway.wire->sent.end(), [&](const json& m) {
            return m.value("janus", "") == "detach" && m.value("handle_id", json()) == handle;
        });
    };
    auto recorder = std::make_shared<Recorder>();
    auto ends = std::make_shared<Ends>();
    std::vector<std::string> done;
    const auto note = [&](const std::string& error) { done.push_back(error); };
    const janus::Publisher::Options media{.display = "Ann", .video = true, .codec = VideoCodec::H264, .audio = true};
    const json joined{{"videoroom", "joined"}, {"id", 4242}, {"publishers", json::array({{{"id", "9"}, {"display", "Guest"}}})}};

    // Stopped while attaching.
    auto publisher = janus::Publisher::create(gateway.session);
    publisher->start(media, recorder, note);
    // Each attach request is saved right after its start(), because the subscriber's request soon
    // becomes the last message. Both are answered only after both peers have stopped.
    const json publisherAttach = gateway.last();
    publisher->stop();
    auto subscriber = janus::Subscriber::create(gateway.session);
    subscriber->start("9", ends, note);
    const json subscriberAttach = gateway.last();
    subscriber->stop();
    gateway.reply(publisherAttach, {{"janus", "success"}, {"data", {{"id", 501}}}});
    gateway.reply(subscriberAttach, {{"janus", "success"}, {"data", {{"id", 502}}}});
    // Exactly one detach: none would leave the handle open on the server, and two would mean it
    // was let go twice.
    EXPECT_EQ(detached(501), 1);
    EXPECT_EQ(detached(502), 1);
    EXPECT_EQ(gateway.count("join"), 0u);

    // Stopped while joining: the join reply, its offer included, goes nowhere.
    auto second = janus::Publisher::create(gateway.session);
    second->start(media, recorder, note);
    gateway.answer({{"janus", "success"}, {"data", {{"id", 503}}}});
    const json publisherJoin = gateway.request("join");
    second->stop();
    EXPECT_EQ(detached(503), 1);
    // The reply has everything that would normally trigger work: an id, a publisher to report and,
    // since the options ask for video and audio, a reason to publish. After stop() none of it may
    // have an effect.
    gateway.pluginReply(publisherJoin, joined);
    auto viewer = janus::Subscriber::create(gateway.session);
    viewer->start("9", ends, note);
    gateway.answer({{"janus", "success"}, {"data", {{"id", 504}}}});
    const json subscriberJoin = gateway.request("join");
    viewer->stop();
    EXPECT_EQ(detached(504), 1);
    gateway.pluginReply(subscriberJoin, {{"videoroom", "attached"}}, json({{"type", "offer"}, {"sdp", "v=0"}}));
    gateway.event({{"videoroom", "destroyed"}});

    EXPECT_EQ(gateway.count("publish"), 0u);
    EXPECT_EQ(gateway.count("start"), 0u);
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list here or on the next line.
    EXPECT_TRUE(done.empty()) << done.front();
    EXPECT_TRUE(recorder->calls.empty()) << recorder->calls.front();
    EXPECT_EQ(ends->ended.load(), 0);
}

} // namespace
} // namespace korvessa
