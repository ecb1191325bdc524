#include "KorvessaCore/Portrait/PortraitProtocol.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvessa::PortraitProtocol {
namespace {

Error socketError(const char* what) { return {"portrait.socketError", std::string(what) + ": " + std::strerror(errno)}; }

bool readExactly(int fd, std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::recv(fd, out + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ECONNRESET;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool validUtf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

} // namespace

void putBE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t readBE(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

Expected<void> send(int fd, std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (fd < 0) return Error {"portrait.socketError", "not connected"};
    if (payload.size() > 0xFFFFFFFFu) return Error {"portrait.protocolError", "payload too large"};
    std::vector<std::uint8_t> head(magic, magic + 4);
    head.push_back(type);
    putBE(head, static_cast<std::uint32_t>(payload.size()));
    for (auto part : {std::span<const std::uint8_t>(head), payload}) {
        std::size_t done = 0;
        while (done < part.size()) {
            const ssize_t n = ::send(fd, part.data() + done, part.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return socketError("write");
            done += static_cast<std::size_t>(n);
        }
    }
    return {};
}

Expected<Message> receive(int fd) {
    if (fd < 0) return Error {"portrait.socketError", "not connected"};
    std::uint8_t head[9];
    if (!readExactly(fd, head, sizeof head)) return socketError("read header");
    if (std::memcmp(head, magic, 4) != 0) return Error {"portrait.protocolError", "bad magic"};
    const std::uint32_t length = readBE(head + 5);
    if (length > maxPayload) return Error {"portrait.protocolError", "payload of " + std::to_string(length) + " bytes"};
    Message message;
    message.type = head[4];
    message.payload.resize(length);
    if (length > 0 && !readExactly(fd, message.payload.data(), length)) return socketError("read payload");
    return message;
}

std::vector<std::uint8_t> framePayload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + bgra.size());
    putBE(out, width);
    putBE(out, height);
    out.insert(out.end(), bgra.begin(), bgra.end());
    return out;
}

Expected<Picture> parsePicture(std::span<const std::uint8_t> payload) {
    if (payload.size() < 8) return Error {"portrait.frameFailed", "short frame"};
    Picture picture;
    picture.width = readBE(payload.data());
    picture.height = readBE(payload.data() + 4);
    const std::size_t body = payload.size() - 8;
    const unsigned __int128 expected = static_cast<unsigned __int128>(picture.width) * picture.height * 4;
    if (picture.width == 0 || picture.height == 0 || expected != body)
        return Error {"portrait.frameFailed", "bad frame body " + std::to_string(picture.width) + "x" +
                                                  std::to_string(picture.height) + " bytes=" + std::to_string(body)};
    picture.bgra.assign(payload.begin() + 8, payload.end());
    return picture;
}

void setTimeouts(int fd, int milliseconds) {
    timeval tv {milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string textOr(std::span<const std::uint8_t> payload, const std::string& fallback) {
    if (!validUtf8(payload)) return fallback;
    return std::string(payload.begin(), payload.end());
}

} // namespace korvessa::PortraitProtocol
