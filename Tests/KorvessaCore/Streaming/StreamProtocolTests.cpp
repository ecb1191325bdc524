// AMF0, the RTMP chunk layer, destination parsing and the stream payloads, byte for byte.

#include "KorvessaCore/Streaming/AACPacker.hpp"
#include "KorvessaCore/Streaming/AMFCursor.hpp"
#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"
#include "KorvessaCore/Streaming/RTMPEndpoint.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Streaming/StreamPayloads.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace korvessa;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(AMF0, WritesTheValuesOfCommands) {
    EXPECT_EQ(AMFCursor::number(1), (Bytes {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(AMFCursor::number(0), (Bytes {0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(AMFCursor::string("live"), (Bytes {0x02, 0x00, 0x04, 0x6C, 0x69, 0x76, 0x65}));
    EXPECT_EQ(AMFCursor::string(""), (Bytes {0x02, 0x00, 0x00}));
    EXPECT_EQ(AMFCursor::object({}), (Bytes {0x03, 0x00, 0x00, 0x09}));
    EXPECT_EQ(AMFCursor::object({{"fpad", AMFValue::makeBoolean(false)}}),
              (Bytes {0x03, 0x00, 0x04, 0x66, 0x70, 0x61, 0x64, 0x01, 0x00, 0x00, 0x00, 0x09}));
    // A text too long for the 16-bit count is cut at a whole character.
    const std::string longText = std::string(65534, 'a') + "\u00e9";
    const Bytes written = AMFCursor::string(longText);
    EXPECT_EQ(written.size(), 3u + 65534u);
    EXPECT_EQ(written[1], 0xFF);
    EXPECT_EQ(written[2], 0xFE);
}

TEST(AMF0, ReadsWhatAServerSendsAndStopsAtWhatItCannot) {
    EXPECT_TRUE(AMFCursor({}).values().empty());
    EXPECT_FALSE(AMFCursor({}).string(0));

    const Bytes result = concat({AMFCursor::string("_result"), AMFCursor::number(1), {0x08, 0, 0, 0, 0}});
    const auto values = AMFCursor(result).values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], AMFValue::makeString("_result"));
    EXPECT_EQ(values[1], AMFValue::makeNumber(1));

    const Bytes shortNumber {0x00, 1, 2, 3, 4, 5};
    EXPECT_FALSE(AMFCursor(shortNumber).read());
    EXPECT_TRUE(AMFCursor(shortNumber).values().empty());

    // An object cut short keeps what it read; a key met twice keeps the later value.
    const Bytes object {0x03, 0, 1, 'a', 0x01, 0x01, 0, 1, 'a', 0x01, 0x00, 0, 1, 'b', 0x05};
    const auto read = AMFCursor(object).read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->object.size(), 2u);
    EXPECT_EQ(*read->property("a"), AMFValue::makeBoolean(false));
    EXPECT_EQ(read->property("b")->kind, AMFValue::Kind::null);

    // Only top-level strings count.
    const Bytes mixed = concat({AMFCursor::string("onStatus"), AMFCursor::number(0), {0x05},
                                AMFCursor::object({{"code", AMFValue::makeString("NetStream.Publish.Start")}})});
    EXPECT_EQ(AMFCursor(mixed).string(0), "onStatus");
    EXPECT_FALSE(AMFCursor(mixed).string(1));
    // Bytes that are not UTF-8 read as an empty string; a non-zero boolean byte is true.
    const Bytes odd {0x02, 0, 2, 0xC3, 0x28, 0x01, 0x07};
    const auto oddValues = AMFCursor(odd).values();
    ASSERT_EQ(oddValues.size(), 2u);
    EXPECT_EQ(oddValues[0], AMFValue::makeString(""));
    EXPECT_EQ(oddValues[1], AMFValue::makeBoolean(true));
}

TEST(AMF0, AHostileReplyNeitherExhaustsTheStackNorTakesTheSquareOfItsKeys) {
    // A million objects nested in one another: the walk ends where nesting goes deeper than
    // any real reply (what was read so far is kept), and the program stays up.
    Bytes deep;
    for (int i = 0; i < 1000000; ++i) deep.insert(deep.end(), {0x03, 0, 1, 'a'});
    const auto outer = AMFCursor(deep).read();
    ASSERT_TRUE(outer);
    int depth = 1;
    for (const AMFValue* v = &*outer; (v = v->property("a")); ++depth) {}
    EXPECT_LT(depth, 100);
    // Nesting as deep as real replies go still reads.
    Bytes nested {0x05};
    for (int i = 0; i < 32; ++i) nested = concat({{0x03, 0, 1, 'a'}, nested, {0, 0, 9}});
    EXPECT_TRUE(AMFCursor(nested).read());

    // Two hundred thousand keys, each twice: read in a moment, the later values kept.
    Bytes wide {0x03};
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 200000; ++i) {
            const std::string key = "k" + std::to_string(i);
            wide.push_back(0);
            wide.push_back(static_cast<std::uint8_t>(key.size()));
            wide.insert(wide.end(), key.begin(), key.end());
            wide.insert(wide.end(), {0x01, static_cast<std::uint8_t>(round)});
        }
    wide.insert(wide.end(), {0, 0, 9});
    const auto started = std::chrono::steady_clock::now();
    const auto object = AMFCursor(wide).read();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->object.size(), 200000u);
    EXPECT_EQ(*object->property("k199999"), AMFValue::makeBoolean(true));
}

TEST(RTMPChunks, WritesTypeZeroHeadersAndContinuations) {
    const Bytes command(10, 0xAB);
    const auto one = RTMPChunkStream::chunks(3, 20, 0, 0, command, 128);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(Bytes(one[0].begin(), one[0].begin() + 12), (Bytes {0x03, 0, 0, 0, 0, 0, 0x0A, 0x14, 0, 0, 0, 0}));
    EXPECT_EQ(one[0].size(), 22u);

    const Bytes video(9000, 0x55);
    const auto three = RTMPChunkStream::chunks(6, 9, 1, 40, video, 4096);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].size(), 12u + 4096u);
    EXPECT_EQ(Bytes(three[0].begin() + 8, three[0].begin() + 12), (Bytes {0x01, 0, 0, 0}));  // stream 1, little-endian
    EXPECT_EQ(three[1].size(), 1u + 4096u);
    EXPECT_EQ(three[2].size(), 1u + 808u);
    EXPECT_EQ(three[1][0], 0xC6);
    EXPECT_EQ(three[2][0], 0xC6);

    const auto extended = RTMPChunkStream::chunks(6, 9, 1, 16777215, Bytes(4), 4096);
    EXPECT_EQ(Bytes(extended[0].begin() + 1, extended[0].begin() + 4), (Bytes {0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(extended[0].begin() + 12, extended[0].begin() + 16), (Bytes {0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(RTMPChunkStream::chunks(6, 9, 1, 16777214, Bytes(4), 4096)[0].size(), 12u + 4u);

    const auto later = RTMPChunkStream::chunks(6, 9, 1, 20000000, video, 4096);
    ASSERT_EQ(later.size(), 3u);
    for (int i : {1, 2}) EXPECT_EQ(Bytes(later[i].begin(), later[i].begin() + 5), (Bytes {0xC6, 0x01, 0x31, 0x2D, 0x00}));
    EXPECT_EQ(RTMPChunkStream::chunks(3, 20, 0, 0, {}, 128).size(), 1u);
}

TEST(RTMPChunks, ReassemblesIncomingMessages) {
    RTMPChunkStream reader;
    Bytes wire {0x03, 0, 0, 5, 0x00, 0x01, 0x2C, 20, 1, 0, 0, 0};  // 300 bytes, stream 1, timestamp 5
    wire.insert(wire.end(), 128, 1);
    wire.push_back(0xC3);
    wire.insert(wire.end(), 128, 2);
    wire.push_back(0xC3);
    wire.insert(wire.end(), 44, 3);
    reader.receive(std::span(wire).first(2));
    EXPECT_EQ(reader.nextChunk().outcome, RTMPChunkStream::Outcome::needMore);
    EXPECT_EQ(reader.buffered(), 2u);
    reader.receive(std::span(wire).subspan(2));
    EXPECT_EQ(reader.nextChunk().outcome, RTMPChunkStream::Outcome::partial);
    EXPECT_EQ(reader.nextChunk().outcome, RTMPChunkStream::Outcome::partial);
    auto done = reader.nextChunk();
    ASSERT_EQ(done.outcome, RTMPChunkStream::Outcome::message);
    EXPECT_EQ(done.message.payload.size(), 300u);
    EXPECT_EQ(done.message.streamID, 1u);
    EXPECT_EQ(done.message.timestamp, 5u);
    EXPECT_EQ(done.message.payload[299], 3);

    // A type 1 header on a new chunk stream starts from stream 0 and timestamp 0.
    RTMPChunkStream fresh;
    fresh.receive(Bytes {0x44, 0, 0, 7, 0, 0, 1, 18, 0xEE});
    auto delta = fresh.nextChunk();
    ASSERT_EQ(delta.outcome, RTMPChunkStream::Outcome::message);
    EXPECT_EQ(delta.message.timestamp, 7u);
    EXPECT_EQ(delta.message.streamID, 0u);

    // Extended timestamps repeat on every continuation chunk and are skipped there.
    RTMPChunkStream extended;
    Bytes ext {0x04, 0xFF, 0xFF, 0xFF, 0, 0, 200, 9, 0, 0, 0, 0, 0x01, 0x31, 0x2D, 0x00};
    ext.insert(ext.end(), 128, 7);
    ext.insert(ext.end(), {0xC4, 0x01, 0x31, 0x2D, 0x00});
    ext.insert(ext.end(), 72, 8);
    extended.receive(ext);
    EXPECT_EQ(extended.nextChunk().outcome, RTMPChunkStream::Outcome::partial);
    auto big = extended.nextChunk();
    ASSERT_EQ(big.outcome, RTMPChunkStream::Outcome::message);
    EXPECT_EQ(big.message.timestamp, 20000000u);
    EXPECT_EQ(big.message.payload.size(), 200u);
    EXPECT_EQ(big.message.payload.back(), 8);

    // Two- and three-byte basic headers.
    RTMPChunkStream ids;
    ids.receive(Bytes {0x00, 0x05, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0x42});
    EXPECT_EQ(ids.nextChunk().outcome, RTMPChunkStream::Outcome::message);
    ids.receive(Bytes {0x01, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(ids.nextChunk().outcome, RTMPChunkStream::Outcome::message);
}

TEST(RTMPChunks, BoundsWhatAPeerCanMakeItHold) {
    RTMPChunkStream reader;
    EXPECT_FALSE(reader.setInChunk(0));
    EXPECT_FALSE(reader.setInChunk(0x80000000u));
    EXPECT_TRUE(reader.setInChunk(0xFFFFFF));
    EXPECT_TRUE(reader.setInChunk(128));

    // Sixty-four chunk streams may be open; the next one is a protocol error.
    RTMPChunkStream streams;
    for (std::uint32_t id = 2; id < 2 + RTMPChunkStream::kMaxChunkStreams; ++id) {
        Bytes header = id < 64 ? Bytes {static_cast<std::uint8_t>(id), 0, 0, 0, 0, 1, 0, 18, 0, 0, 0, 0}
                               : Bytes {0x00, static_cast<std::uint8_t>(id - 64), 0, 0, 0, 0, 1, 0, 18, 0, 0, 0, 0};
        header.insert(header.end(), 128, 0);
        streams.receive(header);
        ASSERT_EQ(streams.nextChunk().outcome, RTMPChunkStream::Outcome::partial) << id;
    }
    Bytes one_more {0x00, 200, 0, 0, 0, 0, 1, 0, 18, 0, 0, 0, 0};
    one_more.insert(one_more.end(), 128, 0);
    streams.receive(one_more);
    EXPECT_EQ(streams.nextChunk().outcome, RTMPChunkStream::Outcome::protocolError);

    // Unfinished messages may hold at most 16 MiB between them.
    RTMPChunkStream gathered;
    ASSERT_TRUE(gathered.setInChunk(0xFFFFFF));
    Bytes first {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0};
    first.resize(first.size() + 0xFFFFFE, 0);
    gathered.receive(first);
    gathered.receive(Bytes(1, 0));  // the last byte of the first chunk, completing it
    EXPECT_EQ(gathered.nextChunk().outcome, RTMPChunkStream::Outcome::message);
    Bytes second {0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0};
    ASSERT_TRUE(gathered.setInChunk(0x800001));
    second.resize(second.size() + 0x800001, 0);
    gathered.receive(second);
    EXPECT_EQ(gathered.nextChunk().outcome, RTMPChunkStream::Outcome::partial);
    Bytes third {0x05, 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0};
    third.resize(third.size() + 0x800001, 0);
    gathered.receive(third);
    EXPECT_EQ(gathered.nextChunk().outcome, RTMPChunkStream::Outcome::protocolError);
}

struct EndpointCase {
    const char* server;
    const char* key;
    const char* host;
    int port;
    bool tls;
    const char* app;
    const char* streamName;
    const char* tcUrl;
};

TEST(RTMPEndpointParsing, ReadsDestinations) {
    const EndpointCase cases[] = {
        {"rtmp://ingest.example.net/live2", "k", "ingest.example.net", 1935, false, "live2", "k", "rtmp://ingest.example.net/live2"},
        {"RTMPS://ingest.example.net/app", "k", "ingest.example.net", 443, true, "app", "k", "rtmps://ingest.example.net/app"},
        {"rtmp://h:1936/x", "k", "h", 1936, false, "x", "k", "rtmp://h:1936/x"},
        {"rtmp://h:1935/x", "k", "h", 1935, false, "x", "k", "rtmp://h/x"},
        {"rtmp://h/a/b/c", "k", "h", 1935, false, "a", "b/c/k", "rtmp://h/a"},
        {"rtmp://h", "k", "h", 1935, false, "live", "k", "rtmp://h/live"},
        {"rtmp://h//a//b/", "", "h", 1935, false, "a", "b/korvessa", "rtmp://h/a"},
        {"rtmp://h/a", "", "h", 1935, false, "a", "korvessa", "rtmp://h/a"},
        {"srt://h/a", "k", "h", 1935, false, "a", "k", "rtmp://h/a"},
        {"  rtmp://h/a \n", "k", "h", 1935, false, "a", "k", "rtmp://h/a"},
        {"rtmp://[::1]:1940/a", "k", "::1", 1940, false, "a", "k", "rtmp://[::1]:1940/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const auto e = RTMPEndpoint::parse(c.server, c.key);
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
        EXPECT_EQ(e.usesTLS, c.tls);
        EXPECT_EQ(e.app, c.app);
        EXPECT_EQ(e.streamName, c.streamName);
        EXPECT_EQ(e.tcUrl, c.tcUrl);
    }
    for (const char* bad : {"ingest.example.net/live", "", "rtmp://", "rtmp:///live", "rtmp://h:70000/a", "rtmp://h:x/a",
                            "rtmp://h a/b"}) {
        SCOPED_TRACE(bad);
        try {
            RTMPEndpoint::parse(bad, "k");
            ADD_FAILURE() << "accepted";
        } catch (const ShowStreamError& e) {
            EXPECT_EQ(e.message(), ShowStreamError::invalidAddress());
        }
    }
    EXPECT_EQ(trimStreamText(" \tkey\r\n"), "key");
}

TEST(StreamPayloadsTest, BuildsConfigurationRecordsAndPictures) {
    using namespace StreamPayloads;
    EXPECT_EQ(specificConfig(48000, 2), (std::array<std::uint8_t, 2> {0x11, 0x90}));
    EXPECT_EQ(specificConfig(44100, 2), (std::array<std::uint8_t, 2> {0x12, 0x10}));
    EXPECT_EQ(specificConfig(96000, 1), (std::array<std::uint8_t, 2> {0x10, 0x08}));
    EXPECT_EQ(specificConfig(48000, 8)[1] >> 3 & 0x0F, 6);
    EXPECT_EQ(specificConfig(46050, 2), specificConfig(48000, 2));

    const Bytes sps {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9};
    const Bytes pps {0x68, 0xEE, 0x3C, 0x80};
    const auto record = avcHeader(sps, pps);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, concat({{0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x06}, sps, {0x01, 0x00, 0x04}, pps}));
    EXPECT_FALSE(avcHeader(Bytes {0x67, 0x64, 0x00, 0x28}, pps));

    const Bytes annexB = concat({{0, 0, 0, 1}, sps, {0, 0, 1}, pps, {0, 0, 0, 1, 0x65, 0x88, 0x84}});
    const auto sets = parameterSets(annexB);
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets->sps, sps);
    EXPECT_EQ(sets->pps, pps);
    const auto fromRecord = parameterSets(*record);
    ASSERT_TRUE(fromRecord);
    EXPECT_EQ(fromRecord->pps, pps);
    EXPECT_EQ(*avccPayload(annexB), concat({{0, 0, 0, 6}, sps, {0, 0, 0, 4}, pps, {0, 0, 0, 3, 0x65, 0x88, 0x84}}));
    EXPECT_FALSE(avccPayload({}));
}

TEST(AACPackerTest, OffersTheConfigOnceAndEveryFrameItCompletes) {
    MixFormat planar;
    planar.interleaved = false;
    EXPECT_FALSE(AACPacker::create(planar));
    MixFormat silent;
    silent.channels = 0;
    EXPECT_FALSE(AACPacker::create(silent));

    auto packer = AACPacker::create(MixFormat {});
    ASSERT_TRUE(packer);
    const std::vector<float> block(960, 0.1f);
    auto first = packer->pack(block);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->carriesConfig);
    EXPECT_EQ(first->config, (Bytes {0x11, 0x90}));
    EXPECT_TRUE(first->packets.empty());
    int frames = 0;
    for (int i = 0; i < 20; ++i) {
        auto next = packer->pack(block);
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->carriesConfig);
        EXPECT_TRUE(next->config.empty());
        frames += static_cast<int>(next->packets.size());
    }
    EXPECT_GE(frames, 7);  // 21 x 480 frames, less the encoder's delay
    const std::vector<float> large(2 * 4096, 0.1f);
    auto many = packer->pack(large);
    ASSERT_TRUE(many);
    EXPECT_GE(many->packets.size(), 4u) << "a large block must not leave a backlog";
}

} // namespace
