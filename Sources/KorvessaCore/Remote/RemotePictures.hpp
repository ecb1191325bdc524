#pragma once
// The two picture messages of the phone remote that carry a binary body: a scene thumbnail
// (a length-prefixed JSON head, then the JPEG) and one preview video picture (flags, number,
// size, then the Annex B bytes). Writers never fail; readers give none for a body they refuse.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

using RemoteBytes = std::vector<std::uint8_t>;

struct RemoteThumb {
    std::string scene;           // a scene of the vertical program ends in ".v"
    std::vector<bool> filled;    // per layout piece, in drawing order: its picture was drawn
    RemoteBytes jpeg;

    // [head length, u16 big-endian][head: {"scene","filled"} as UTF-8 JSON][JPEG]. A head that
    // cannot be written (text that is not UTF-8, longer than 65535 bytes) goes as length 0.
    RemoteBytes body() const;
    static std::optional<RemoteThumb> fromBody(std::span<const std::uint8_t> body);
    bool operator==(const RemoteThumb&) const = default;
};

struct RemoteVideo {
    bool keyframe = false;
    bool vertical = false;
    std::uint32_t sequence = 0;
    std::uint16_t width = 0, height = 0;
    RemoteBytes payload;  // Annex B: 00 00 00 01 before every unit

    // [flags: bit 0 key, bit 1 vertical][sequence u32][width u16][height u16][payload], big-endian.
    RemoteBytes body() const;
    static std::optional<RemoteVideo> fromBody(std::span<const std::uint8_t> body);
    bool operator==(const RemoteVideo&) const = default;
};

} // namespace korvessa
