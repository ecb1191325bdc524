// What an RTMP server sends back after the handshake, read as the publisher reads it:
//   mode 0: the rest is the byte stream, delivered in pieces of input-chosen sizes; every whole
//           message is handled (chunk size, commands read as AMF0)
//   mode 1: the rest is one command payload for the AMF0 reader, whose values must come back
//           the same after writing them out again

#include "KorvessaCore/Streaming/AMFCursor.hpp"
#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"

#include "FuzzFolder.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace korvessa;

namespace {

std::vector<std::uint8_t> encoded(const AMFValue& value)
{
    switch (value.kind) {
    case AMFValue::Kind::number:
        return AMFCursor::number(value.number);
    case AMFValue::Kind::string:
        return AMFCursor::string(value.string);
    case AMFValue::Kind::object:
        return AMFCursor::object(value.object);
    case AMFValue::Kind::boolean:
        return {0x01, std::uint8_t(value.boolean ? 1 : 0)};
    case AMFValue::Kind::null:
        break;
    }
    return {0x05};
}

void readCommand(std::span<const std::uint8_t> payload)
{
    AMFCursor cursor(payload);
    const auto values = cursor.values();
    FUZZ_CHECK(cursor.offset() <= payload.size());
    for (const auto& value : values) {
        (void)value.property("code");
        (void)value.property("level");
        // What was read writes out and reads back as the same value.
        const auto bytes = encoded(value);
        AMFCursor again(bytes);
        const auto back = again.read();
        FUZZ_CHECK(back && *back == value && again.offset() == bytes.size());
    }
    AMFCursor strings(payload);
    (void)strings.string(1);
}

void readStream(FuzzedDataProvider& in)
{
    RTMPChunkStream chunks;
    while (in.remaining_bytes() > 0) {
        const auto piece = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 512));
        chunks.receive(piece);
        for (;;) {
            const std::size_t before = chunks.buffered();
            auto chunk = chunks.nextChunk();
            if (chunk.outcome == RTMPChunkStream::Outcome::needMore) {
                FUZZ_CHECK(chunks.buffered() == before);
                break;
            }
            if (chunk.outcome == RTMPChunkStream::Outcome::protocolError)
                return;
            FUZZ_CHECK(chunks.buffered() < before);
            if (chunk.outcome != RTMPChunkStream::Outcome::message)
                continue;
            const auto& payload = chunk.message.payload;
            if (chunk.message.type == 1 && payload.size() >= 4) {
                const std::uint32_t size = (std::uint32_t(payload[0]) << 24) | (std::uint32_t(payload[1]) << 16) |
                                           (std::uint32_t(payload[2]) << 8) | payload[3];
                if (!chunks.setInChunk(size))
                    return;
                FUZZ_CHECK(chunks.inChunk() == size);
            } else if (chunk.message.type == 20) {
                readCommand(payload);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0) {
        FuzzedDataProvider in(data + 1, size - 1);
        readStream(in);
    } else {
        readCommand({data + 1, size - 1});
    }
    return 0;
}
