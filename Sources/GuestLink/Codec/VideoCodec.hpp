#pragma once
// The codec of a guest-link video track, and of its encoder and decoder.

#include <cstdint>

namespace korvessa::janus {

enum class VideoCodec : std::int32_t {
    H265 = 0,
    H264 = 1,
};

constexpr std::int32_t rawValue(VideoCodec codec) { return static_cast<std::int32_t>(codec); }

} // namespace korvessa::janus
