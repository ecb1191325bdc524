#pragma once
// The receive side's RTP payload rules for video: a packet's payload, and the H.264 / H.265
// depacketizer that turns payloads back into Annex B access units.

#include "GuestLink/Codec/VideoCodec.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvessa::janus {

// Network byte order reads of RTP and RTCP fields.
inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The payload of one RTP packet: false when it is not RTP or carries nothing after its header
// (CSRCs, extension and padding walked with bounds checks).
bool RtpPayload(const std::uint8_t* packet, std::size_t size, std::size_t& offset, std::size_t& length);

// Whether an Annex B access unit (as the depacketizer makes them) holds a key picture: an IDR
// slice in H.264, an IRAP picture in H.265.
bool IsKeyUnit(const std::vector<std::uint8_t>& unit, VideoCodec codec);

// Reassembles H.264 / H.265 RTP payloads (single units, aggregation and fragmentation units)
// into Annex B access units with four-byte start codes; a unit ends at the marker bit or when
// the timestamp moves on. Fragments whose start was lost are dropped.
class Depacketizer {
public:
    using Units = std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>;
    explicit Depacketizer(VideoCodec codec) : codec_(codec) {}
    // Appends the access units this packet finishes (with their RTP timestamps) to `out`.
    bool add(const std::uint8_t* packet, std::size_t size, Units& out);

private:
    void appendNal(const std::uint8_t* data, std::size_t size);
    VideoCodec codec_;
    std::vector<std::uint8_t> current_;
    std::uint32_t timestamp_ = 0;
    bool haveTimestamp_ = false;
    bool inFragment_ = false;
    std::size_t fragmentStart_ = 0;
    std::uint16_t lastSequence_ = 0;
};

} // namespace korvessa::janus
