#pragma once
// The still picture of the program that phones see while no preview video flows: at most 480
// pixels wide (never enlarged), JPEG at quality 60. Any thread.

#include "KorvessaCore/Remote/RemotePictures.hpp"
#include "Platform/PixelBuffer.hpp"

#include <optional>

namespace korvessa::PreviewStill {

inline constexpr int widest = 480;
inline constexpr int jpegQuality = 60;

// None for an empty picture, one that is not BGRA, or one that cannot be encoded.
std::optional<RemoteBytes> encode(const PixelBuffer& surface);

} // namespace korvessa::PreviewStill
