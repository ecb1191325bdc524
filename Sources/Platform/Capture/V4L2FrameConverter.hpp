#pragma once
// Turns one raw V4L2 frame into a studio picture (NV12 in video or full range, or BGRA):
// uncompressed formats through libswscale, JPEG and Bayer frames decoded by libv4lconvert
// first. Pictures come from a pool, so a steady stream allocates nothing.

#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace korvessa {

struct V4L2RawFrame {
    std::span<const std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0;  // V4L2 code
    std::size_t bytesPerLine = 0;   // 0 for compressed formats
    bool fullRange = false;         // the driver reports full-range samples
};

class V4L2FrameConverter {
public:
    // `fd` lets libv4lconvert learn the device's quirks; -1 works for plain conversions.
    explicit V4L2FrameConverter(int fd = -1);
    ~V4L2FrameConverter();
    V4L2FrameConverter(const V4L2FrameConverter&) = delete;
    V4L2FrameConverter& operator=(const V4L2FrameConverter&) = delete;

    // Null when the frame is short, corrupt or of a format that cannot be converted.
    PixelBuffer convert(const V4L2RawFrame& frame, PixelFormat output, bool mirrored);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Mirrors a picture left to right in place.
void mirrorHorizontally(PixelBuffer& buffer);

} // namespace korvessa
