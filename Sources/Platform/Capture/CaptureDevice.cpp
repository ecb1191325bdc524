#include "Platform/Capture/CaptureDevice.hpp"

#include <linux/videodev2.h>

#include <cstdio>

namespace korvessa {

FrameRateRange FrameRateRange::fixed(std::int64_t numerator, std::int32_t denominator) {
    MediaTime duration {numerator, denominator};
    return between(duration, duration);
}

FrameRateRange FrameRateRange::between(MediaTime shortest, MediaTime longest) {
    FrameRateRange range;
    range.minFrameDuration = shortest;
    range.maxFrameDuration = longest;
    range.maxFrameRate = shortest.seconds() > 0 ? 1.0 / shortest.seconds() : 0;
    range.minFrameRate = longest.seconds() > 0 ? 1.0 / longest.seconds() : 0;
    return range;
}

namespace MediaSubtype {

std::uint32_t fromV4L2(std::uint32_t pixelFormat, bool fullRange) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_NV12: return fullRange ? nv12Full : nv12Video;
    case V4L2_PIX_FMT_YUYV: return yuyv;
    case V4L2_PIX_FMT_UYVY: return uyvy;
    case V4L2_PIX_FMT_MJPEG: return mjpeg;
    case V4L2_PIX_FMT_JPEG: return jpeg;
    case V4L2_PIX_FMT_H264: return h264;
    case V4L2_PIX_FMT_HEVC: return hevc;
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32: return bgra;
    default: break;
    }
    // V4L2 codes keep their first character in the lowest byte.
    return code(char(pixelFormat & 0xff), char((pixelFormat >> 8) & 0xff), char((pixelFormat >> 16) & 0xff),
                char((pixelFormat >> 24) & 0xff));
}

std::string text(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((value >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08x", value);
            return hex;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace MediaSubtype
} // namespace korvessa
