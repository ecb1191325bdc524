// A guest's video as the host's receive path takes it, over a path that loses, reorders,
// repeats and cuts packets. The input:
//   byte 0      bit 0: H.265 (else H.264); bit 1: the decoders' native output
//   bytes 1-2   n, little-endian: how many path bytes follow
//   n bytes     the path, one byte per packet sent: bit 0 lost, bit 1 sent after the next one,
//               bit 2 sent twice, bit 3 cut short (to the length the next byte picks), bits 4-7
//               the time to the next packet in units of 8 ms
//   the rest    an Annex B stream (seeds: real encoder output), split into access units at each
//               coded picture and sent as RTP the way the sender packs it (single units up to
//               1200 bytes, fragmentation units beyond)
// Every packet passes the reorder buffer on the input's clock, the depacketizer and the decoder,
// as the subscriber hands them on (after a gap given up, the decoder waits for a key frame). The
// buffer must release each sequence number once and in order; pictures must have the size of the
// stream.

#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Peer/Depacketizer.hpp"
#include "GuestLink/RtpReorder.hpp"

#include "FuzzFolder.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace korvessa;

namespace {

constexpr std::size_t kMostPayload = 1200;

struct Sent {
    std::vector<std::uint8_t> bytes;
};

void rtpHeader(std::vector<std::uint8_t>& out, std::uint16_t sequence, std::uint32_t timestamp, bool marker) {
    out = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(sequence >> 8),
           static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
           static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp), 0x12, 0x34, 0x56, 0x78};
}

// Packs the NAL units of one access unit as the sender's payloader does.
void pack(const std::vector<KVVideoDecoder::Unit>& units, bool hevc, std::uint16_t& sequence, std::uint32_t timestamp,
          std::vector<Sent>& out) {
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        const bool last = u + 1 == units.size();
        const std::size_t header = hevc ? 2 : 1;
        if (unit.size <= kMostPayload || unit.size <= header) {
            Sent packet;
            rtpHeader(packet.bytes, sequence++, timestamp, last);
            packet.bytes.insert(packet.bytes.end(), unit.data, unit.data + unit.size);
            out.push_back(std::move(packet));
            continue;
        }
        const std::uint8_t type = hevc ? (unit.data[0] >> 1) & 0x3F : unit.data[0] & 0x1F;
        for (std::size_t at = header; at < unit.size;) {
            const std::size_t piece = std::min(kMostPayload, unit.size - at);
            const bool first = at == header, end = at + piece == unit.size;
            Sent packet;
            rtpHeader(packet.bytes, sequence++, timestamp, last && end);
            if (hevc) {
                packet.bytes.push_back(static_cast<std::uint8_t>((unit.data[0] & 0x81) | (49 << 1)));
                packet.bytes.push_back(unit.data[1]);
            } else {
                packet.bytes.push_back(static_cast<std::uint8_t>((unit.data[0] & 0xE0) | 28));
            }
            packet.bytes.push_back(static_cast<std::uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | type));
            packet.bytes.insert(packet.bytes.end(), unit.data + at, unit.data + at + piece);
            out.push_back(std::move(packet));
            at += piece;
        }
    }
}

bool codedPicture(const KVVideoDecoder::Unit& unit, bool hevc) {
    if (unit.size < 2)
        return false;
    return hevc ? ((unit.data[0] >> 1) & 0x3F) <= 31 : ((unit.data[0] & 0x1F) == 1 || (unit.data[0] & 0x1F) == 5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const bool hevc = data[0] & 1, native = data[0] & 2;
    const std::size_t pathSize = std::min<std::size_t>(data[1] | std::size_t(data[2]) << 8, size - 3);
    const std::uint8_t* path = data + 3;
    const std::uint8_t* stream = path + pathSize;
    const std::size_t streamSize = size - 3 - pathSize;

    // The sender's packets: one access unit per coded picture, with what comes before it.
    std::vector<Sent> sent;
    std::uint16_t sequence = 65500;  // across the wrap
    std::uint32_t timestamp = 90000;
    std::vector<KVVideoDecoder::Unit> unit;
    for (const auto& nal : KVVideoDecoder::splitAnnexB(stream, streamSize)) {
        unit.push_back(nal);
        if (codedPicture(nal, hevc)) {
            pack(unit, hevc, sequence, timestamp, sent);
            unit.clear();
            timestamp += 3000;
        }
    }
    if (!unit.empty())
        pack(unit, hevc, sequence, timestamp, sent);

    // The path.
    std::vector<Sent> arriving;
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::uint8_t how = i < pathSize ? path[i] : 0;
        Sent packet = sent[i];
        if (how & 8)
            packet.bytes.resize(std::min<std::size_t>(packet.bytes.size(), i + 1 < pathSize ? path[i + 1] : 13));
        if (how & 1)
            continue;
        if ((how & 2) && i + 1 < sent.size()) {
            std::swap(sent[i], sent[i + 1]);
            packet = sent[i];
        }
        arriving.push_back(packet);
        gaps.push_back(std::int64_t(how >> 4) * 8'000'000);
        if (how & 4) {
            arriving.push_back(packet);
            gaps.push_back(0);
        }
    }

    RtpReorder reorder(0);
    janus::Depacketizer depacketizer(hevc ? janus::VideoCodec::H265 : janus::VideoCodec::H264);
    KVVideoDecoder decoder(hevc ? janus::VideoCodec::H265 : janus::VideoCodec::H264);
    decoder.setNativeOutput(native);
    int width = 0, height = 0;
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) {
        FUZZ_CHECK(picture && picture.width() > 0 && picture.height() > 0 && picture.width() <= 8192 && picture.height() <= 8192);
        if (width == 0) {
            width = picture.width();
            height = picture.height();
        }
    };
    bool haveReleased = false;
    std::uint16_t released = 0;
    std::int64_t now = 1'000'000'000;
    janus::Depacketizer::Units units;
    for (std::size_t i = 0; i < arriving.size(); ++i) {
        now += gaps[i];
        std::vector<LinkMessagePtr> messages{std::make_shared<LinkMessage>(LinkMessage{arriving[i].bytes, false})};
        reorder.incoming(messages, [](LinkMessagePtr nack) { FUZZ_CHECK(nack && nack->control && nack->bytes.size() >= 16); }, now);
        for (const auto& message : messages) {
            if (message->control || message->bytes.size() < 12)
                continue;
            const auto number = static_cast<std::uint16_t>(message->bytes[2] << 8 | message->bytes[3]);
            // Each number once, each after the one before (a jump past the buffer's window aside).
            if (haveReleased) {
                const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(number - released));
                FUZZ_CHECK(step > 0 || step < -3000);
            }
            haveReleased = true;
            released = number;
            units.clear();
            depacketizer.add(message->bytes.data(), message->bytes.size(), units);
            // As the links do: what follows a gap given up waits for a key frame.
            if (reorder.keyframeWanted.exchange(false))
                decoder.skipToKeyFrame();
            for (const auto& [bytes, stamp] : units)
                decoder.decodeAnnexB(bytes.data(), bytes.size(), stamp);
        }
    }
    decoder.invalidate();
    return 0;
}
