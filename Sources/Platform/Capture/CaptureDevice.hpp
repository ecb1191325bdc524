#pragma once
// What the studio knows about one camera: its identity, whether it is built in, and the
// formats it offers (one entry per pixel format and size, with its frame-rate ranges).
// Pixel formats are named by four-character media subtypes ('420v', 'yuvs', 'dmb1', ...),
// the names the format scoring and the live badge use, whatever the driver calls them.

#include "Platform/HostClock.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace korvessa {

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    MediaTime minFrameDuration;  // 1 / maxFrameRate
    MediaTime maxFrameDuration;  // 1 / minFrameRate
    bool operator==(const FrameRateRange&) const = default;

    // A fixed rate given as a frame duration of numerator / denominator seconds.
    static FrameRateRange fixed(std::int64_t numerator, std::int32_t denominator);
    // Every rate between the two durations (the shorter one gives the maximum rate).
    static FrameRateRange between(MediaTime shortest, MediaTime longest);
};

struct CaptureFormat {
    int width = 0;
    int height = 0;
    std::uint32_t mediaSubtype = 0;     // big-endian four-character code
    std::uint32_t driverPixelFormat = 0;  // the V4L2 pixel format behind it
    std::vector<FrameRateRange> frameRateRanges;
    bool operator==(const CaptureFormat&) const = default;
};

struct CaptureDeviceInfo {
    std::string uniqueID;    // stable across reconnects of the same camera
    std::string name;        // the driver's card name
    std::string devicePath;  // "/dev/videoN"
    bool external = true;    // a USB camera or capture card, not one built into the machine
    bool frontFacing = false;  // a built-in camera looking at the user
    std::vector<CaptureFormat> formats;
    bool operator==(const CaptureDeviceInfo&) const = default;
};

namespace MediaSubtype {
constexpr std::uint32_t code(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
inline constexpr std::uint32_t nv12Video = code('4', '2', '0', 'v');
inline constexpr std::uint32_t nv12Full = code('4', '2', '0', 'f');
inline constexpr std::uint32_t bgra = code('B', 'G', 'R', 'A');
inline constexpr std::uint32_t yuyv = code('y', 'u', 'v', 's');
inline constexpr std::uint32_t uyvy = code('2', 'v', 'u', 'y');
inline constexpr std::uint32_t mjpeg = code('d', 'm', 'b', '1');
inline constexpr std::uint32_t jpeg = code('j', 'p', 'e', 'g');
inline constexpr std::uint32_t h264 = code('a', 'v', 'c', '1');
inline constexpr std::uint32_t hevc = code('h', 'v', 'c', '1');

// The subtype of a V4L2 pixel format. NV12 is '420f' when the driver says full range; a
// format without a name of its own keeps its V4L2 code, read most significant byte first.
std::uint32_t fromV4L2(std::uint32_t pixelFormat, bool fullRange = false);
// The code as text: its four bytes, most significant first, when they are printable ASCII;
// otherwise eight lower-case hexadecimal digits.
std::string text(std::uint32_t code);
} // namespace MediaSubtype

} // namespace korvessa
