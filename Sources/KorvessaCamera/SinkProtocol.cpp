/*
 * Turns a message into a packet of fixed size and back. Both directions share one layout: magic,
 * version, type and channel in bytes 0 to 11, then fields whose meaning depends on the type.
 * encode leaves bytes it does not use at zero, and decode refuses a packet when a value is out of
 * range or certain unused bytes are set. The offsets appear in both functions, so a change to one
 * needs the same change in the other.
 */
#include "KorvessaCamera/SinkProtocol.hpp"

#include "Platform/Paths.hpp"

#include <algorithm>

namespace korvessa::SinkProtocol {

namespace {

// These helpers shift byte by byte, so the packet is little-endian on any machine and the pointer
// needs no alignment: 0x1234 is stored as 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32; }

// Lets through only numbers that match a listed format. `unsupported` is one of them, so a decoded
// message can carry it.
std::optional<PixelFormat> formatFrom(std::uint32_t raw) {
    switch (static_cast<PixelFormat>(raw)) {
    case PixelFormat::unsupported:
    case PixelFormat::bgra:
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: return static_cast<PixelFormat>(raw);
    }
    return std::nullopt;
}

} // namespace

std::array<std::uint8_t, messageSize> encode(const SinkMessage& m) {
    std::array<std::uint8_t, messageSize> out {};
    std::uint8_t* p = out.data();
    put32(p, magic);
    put16(p + 4, version);
    put16(p + 6, static_cast<std::uint16_t>(m.type));
    put32(p + 8, m.channel == FrameBus::Channel::main ? 0 : 1);
    switch (m.type) {
    case SinkMessageType::hello: put32(p + 12, static_cast<std::uint32_t>(m.role)); break;
    case SinkMessageType::welcome:
    case SinkMessageType::status:
        // Status shares welcome's layout, but capacity here and the releases flag at 36 belong to
        // welcome alone.
        put32(p + 12, m.type == SinkMessageType::welcome ? m.capacity : 0);
        put32(p + 16, static_cast<std::uint32_t>(m.status.width));
        put32(p + 20, static_cast<std::uint32_t>(m.status.height));
        put32(p + 24, m.status.clientsRunning ? 1 : 0);
        put32(p + 28, static_cast<std::uint32_t>(m.status.format));
        // A negative rate would wrap to a huge unsigned number (-1 becomes 4294967295), and decode
        // refuses anything above 1000.
        put32(p + 32, static_cast<std::uint32_t>(std::max(m.status.fps, 0)));
        if (m.type == SinkMessageType::welcome) put32(p + 36, m.releases ? 1 : 0);
        break;
    case SinkMessageType::frame:
        put32(p + 12, static_cast<std::uint32_t>(m.format));
        put32(p + 16, m.width);
        put32(p + 20, m.height);
        put32(p + 24, m.bytesPerRow);
        put64(p + 32, m.offset);
        put64(p + 40, static_cast<std::uint64_t>(m.ptsNanos));
        // decode refuses a BGRA frame with anything in bytes 48 to 59, so chroma values left in
        // such a message are not written.
        if (m.format != PixelFormat::bgra) {
            put64(p + 48, m.chromaOffset);
            put32(p + 56, m.chromaBytesPerRow);
        }
        put32(p + 60, m.picture);
        break;
    case SinkMessageType::released: put32(p + 12, m.picture); break;
    }
    return out;
}

std::optional<SinkMessage> decode(std::span<const std::uint8_t> packet) {
    // The size is checked before any read, since the fields below are read at fixed offsets, up to
    // byte 63.
    if (packet.size() != messageSize) return std::nullopt;
    const std::uint8_t* p = packet.data();
    if (get32(p) != magic || get16(p + 4) != version) return std::nullopt;
    SinkMessage m;
    const std::uint16_t type = get16(p + 6);
    // Checked before the cast below, so the switch meets no number outside 1 to 5.
    if (type < 1 || type > 5) return std::nullopt;
    // Only a frame carries a number there.
    if (type != static_cast<std::uint16_t>(SinkMessageType::frame))
        for (std::size_t i = 60; i < messageSize; ++i)
            if (p[i] != 0) return std::nullopt;
    m.type = static_cast<SinkMessageType>(type);
    // Only a frame in two planes says where its second plane is.
    const bool chroma = type == static_cast<std::uint16_t>(SinkMessageType::frame) &&
                        (get32(p + 12) == static_cast<std::uint32_t>(PixelFormat::nv12Video) ||
                         get32(p + 12) == static_cast<std::uint32_t>(PixelFormat::nv12Full));
    if (!chroma)
        for (std::size_t i = 48; i < 60; ++i)
            if (p[i] != 0) return std::nullopt;
    const std::uint32_t channel = get32(p + 8);
    if (channel > 1) return std::nullopt;
    m.channel = channel == 0 ? FrameBus::Channel::main : FrameBus::Channel::vertical;
    switch (m.type) {
    case SinkMessageType::hello: {
        const std::uint32_t role = get32(p + 12);
        if (role != 1 && role != 2) return std::nullopt;
        m.role = static_cast<SinkRole>(role);
        break;
    }
    case SinkMessageType::welcome:
    case SinkMessageType::status: {
        const auto format = formatFrom(get32(p + 28));
        const std::uint32_t running = get32(p + 24);
        const std::uint32_t width = get32(p + 16), height = get32(p + 20);
        const std::uint32_t fps = get32(p + 32);
        const std::uint32_t releases = m.type == SinkMessageType::welcome ? get32(p + 36) : 0;
        // The limits are applied while the values are still unsigned, so the casts to int below
        // cannot turn negative. Zero passes for width, height and rate.
        if (!format || running > 1 || width > 65535 || height > 65535 || fps > 1000 || releases > 1) return std::nullopt;
        m.capacity = m.type == SinkMessageType::welcome ? get32(p + 12) : 0;
        m.releases = releases == 1;
        m.status = {running == 1, static_cast<int>(width), static_cast<int>(height), *format, static_cast<int>(fps)};
        break;
    }
    case SinkMessageType::frame: {
        const auto format = formatFrom(get32(p + 12));
        if (!format) return std::nullopt;
        // Only the format is checked here. Sizes, strides and offsets come through as sent, so the
        // code that uses them has to hold them against the memory they refer to.
        m.format = *format;
        m.width = get32(p + 16);
        m.height = get32(p + 20);
        m.bytesPerRow = get32(p + 24);
        m.offset = get64(p + 32);
        // The time travels as unsigned bits and is cast back, so negative times survive the trip.
        m.ptsNanos = static_cast<std::int64_t>(get64(p + 40));
        m.chromaOffset = get64(p + 48);
        m.chromaBytesPerRow = get32(p + 56);
        m.picture = get32(p + 60);
        break;
    }
    case SinkMessageType::released:
        m.picture = get32(p + 12);
        // A release must name a picture, and zero names none; a frame, in contrast, may carry
        // zero.
        if (m.picture == 0) return std::nullopt;
        break;
    }
    return m;
}

std::filesystem::path socketPath() { return Paths::runtimeFilePath(socketName); }

} // namespace korvessa::SinkProtocol
