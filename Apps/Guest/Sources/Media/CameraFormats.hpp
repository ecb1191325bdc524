#pragma once
// How the guest's camera answers the host's wish: which of the camera's formats to run (long
// edge, frame rate, optionally an exact short edge), the format list the host chooses from,
// and the crop of each frame to the orientation the host asks for.

#include "Platform/Capture/CaptureDevice.hpp"
#include "Platform/PixelBuffer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct CameraWish {
    int edge = 1280;    // long edge in pixels
    int fps = 30;
    int shortEdge = 0;  // exact short edge, 0 for any
    bool operator==(const CameraWish&) const = default;
};

// The host's orientation wish.
enum class OrientationWish { none = 0, landscape = 1, portrait = 2 };

namespace CameraFormats {

inline constexpr std::size_t maxListed = 14;

bool isNV12(const CaptureFormat& format);
// The largest maximum rate among the format's ranges, 30 when it lists none.
double topRate(const CaptureFormat& format);
// The index of the format that best answers `wish`; none when no NV12 format fits at all.
std::optional<std::size_t> choose(const std::vector<CaptureFormat>& formats, const CameraWish& wish);
// The rate the camera is set to for that format: min(top rate, fps), rounded half away from zero.
int frameRate(const CaptureFormat& format, int fps);
// "WxH@R" entries joined by ",": the NV12 formats merged by size with their highest rate,
// largest area first, then highest rate, at most 14.
std::string list(const std::vector<CaptureFormat>& formats);

struct Crop {
    int width = 0, height = 0;  // even
    int x = 0, y = 0;           // offsets into the luma plane, even
    bool operator==(const Crop&) const = default;
};
// The crop of a `width` x `height` frame for the wish; none when the frame already has the
// target aspect (within 0.01) or cannot be cropped.
std::optional<Crop> cropFor(int width, int height, OrientationWish wish);

// Copies the crop out of an NV12 picture into a picture from `pool`, remade when the cropped
// size changes; none (the frame goes out uncropped) when the source is not NV12 or no picture
// can be had.
PixelBuffer crop(const PixelBuffer& source, const Crop& crop, std::unique_ptr<PixelBufferPool>& pool);

} // namespace CameraFormats

} // namespace korvessa
