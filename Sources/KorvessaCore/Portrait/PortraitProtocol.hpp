#pragma once
// The portrait helper's socket messages: "KLP1", one type byte, a big-endian 32-bit payload
// length and the payload. Both ends read and write through these functions; a message is
// never reused after a short, broken or malformed read.

#include "Platform/Expected.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvessa::PortraitProtocol {

inline constexpr char magic[4] = {'K', 'L', 'P', '1'};
inline constexpr std::uint8_t cmdSetSource = 1, cmdFrame = 2, cmdPing = 3, cmdShutdown = 4;
inline constexpr std::uint8_t rspOK = 0, rspErr = 1, rspNoFace = 2, rspFrame = 10;
inline constexpr std::uint32_t maxPayload = 64u << 20;

struct Message {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

// A pixel picture in a frame request or reply: width, height, BGRA rows without padding.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

void putBE(std::vector<std::uint8_t>& out, std::uint32_t value);
std::uint32_t readBE(const std::uint8_t* bytes);

// Writes the whole message (never raising SIGPIPE); "portrait.socketError" when the peer is gone
// or a write times out.
Expected<void> send(int fd, std::uint8_t type, std::span<const std::uint8_t> payload);
// Reads one message: "portrait.socketError" on a closed, failed or timed-out read,
// "portrait.protocolError" on a wrong magic or a payload over 64 MiB.
Expected<Message> receive(int fd);

// A frame payload; none when it is shorter than 8 bytes or its size does not match.
std::vector<std::uint8_t> framePayload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra);
// Reads a frame payload: "portrait.frameFailed" with "bad frame body <w>x<h> bytes=<n>" when the
// body does not hold exactly w × h × 4 bytes (or a side is 0).
Expected<Picture> parsePicture(std::span<const std::uint8_t> payload);

// Bounds every later read and write on the socket.
void setTimeouts(int fd, int milliseconds);

// The payload as UTF-8 text, or the fallback when it is not valid UTF-8.
std::string textOr(std::span<const std::uint8_t> payload, const std::string& fallback);

} // namespace korvessa::PortraitProtocol
