/*
 * Turns the two picture messages into byte bodies and back. Numbers are written byte by byte in a
 * fixed order, so the result does not depend on the machine's own byte order. Readers check the
 * size before they touch a field and take whatever follows the header as picture data, without
 * looking inside it.
 */
#include "KorvessaCore/Remote/RemotePictures.hpp"

#include <nlohmann/json.hpp>

namespace korvessa {

namespace {

// Writes the lowest `bytes` bytes, highest first: 0x0123 in two bytes uses shifts 8 and 0 and
// gives 01 23. Higher bits are dropped, so callers must keep the value in range.
void putBigEndian(RemoteBytes& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Does no bounds check; the caller must know that `at + bytes` lies within `in`.
std::uint64_t readBigEndian(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    return value;
}

} // namespace

RemoteBytes RemoteThumb::body() const {
    std::string head;
    try {
        nlohmann::json filledJSON = nlohmann::json::array();
        for (bool flag : filled) filledJSON.push_back(flag);
        head = nlohmann::json {{"scene", scene}, {"filled", std::move(filledJSON)}}.dump();
    } catch (const nlohmann::json::exception&) {
        head.clear();  // the scene is not UTF-8
    }
    // Two bytes cannot hold a larger length: 65536 would be written as 0 and the reader would take
    // the head for picture data. An emptied head makes `fromBody` refuse the whole body.
    if (head.size() > 0xFFFF) head.clear();
    RemoteBytes out;
    out.reserve(2 + head.size() + jpeg.size());
    putBigEndian(out, head.size(), 2);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

std::optional<RemoteThumb> RemoteThumb::fromBody(std::span<const std::uint8_t> body) {
    if (body.size() < 2) return std::nullopt;
    const std::size_t length = readBigEndian(body, 0, 2);
    // With a head of 20 bytes, 22 bytes are the least accepted, and exactly 22 give an empty JPEG.
    if (body.size() < 2 + length) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which the object test below turns
    // away.
    const auto head = nlohmann::json::parse(body.begin() + 2, body.begin() + 2 + static_cast<std::ptrdiff_t>(length), nullptr, false);
    if (!head.is_object()) return std::nullopt;
    const auto scene = head.find("scene");
    const auto filled = head.find("filled");
    if (scene == head.end() || !scene->is_string() || filled == head.end() || !filled->is_array()) return std::nullopt;
    RemoteThumb thumb;
    thumb.scene = scene->get<std::string>();
    for (const auto& flag : *filled) {
        if (!flag.is_boolean()) return std::nullopt;
        thumb.filled.push_back(flag.get<bool>());
    }
    thumb.jpeg.assign(body.begin() + 2 + static_cast<std::ptrdiff_t>(length), body.end());
    return thumb;
}

RemoteBytes RemoteVideo::body() const {
    RemoteBytes out;
    out.reserve(9 + payload.size());
    out.push_back(static_cast<std::uint8_t>((keyframe ? 1 : 0) | (vertical ? 2 : 0)));
    putBigEndian(out, sequence, 4);
    putBigEndian(out, width, 2);
    putBigEndian(out, height, 2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<RemoteVideo> RemoteVideo::fromBody(std::span<const std::uint8_t> body) {
    // The fixed part is 1 + 4 + 2 + 2 bytes; a body of exactly nine is accepted with an empty
    // payload.
    if (body.size() < 9) return std::nullopt;
    RemoteVideo video;
    video.keyframe = (body[0] & 1) != 0;
    video.vertical = (body[0] & 2) != 0;
    video.sequence = static_cast<std::uint32_t>(readBigEndian(body, 1, 4));
    video.width = static_cast<std::uint16_t>(readBigEndian(body, 5, 2));
    video.height = static_cast<std::uint16_t>(readBigEndian(body, 7, 2));
    video.payload.assign(body.begin() + 9, body.end());
    return video;
}

} // namespace korvessa
