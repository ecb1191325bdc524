#pragma once
// How a camera slot picks what to ask of its device: the sizes a device offers, the default
// size, the ordered list of formats to try for a target, each format's score, the frame
// duration that locks the rate, and the pixel format frames are delivered in. Pure functions.

#include "Platform/Capture/CaptureDevice.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvessa {

struct CaptureSize {
    int width = 0;
    int height = 0;
    bool operator==(const CaptureSize&) const = default;
};

// What a session is opened for: the size to ask for and the frame rate to lock.
struct CaptureTarget {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool operator==(const CaptureTarget&) const = default;
};

namespace CameraFormats {

// The distinct sizes of a device, largest area first (equal areas keep the device's order).
std::vector<CaptureSize> sizes(const CaptureDeviceInfo& device);

// The default size for a device; none when it has no formats.
std::optional<CaptureSize> preferredSize(const CaptureDeviceInfo& device);

// Picked size first (else the current size), each side at least 2; the program rate, capped
// at 30 while the camera is off air.
CaptureTarget captureTarget(int pickedWidth, int pickedHeight, int width, int height, int programFPS, bool onAir);

int formatScore(const CaptureFormat& format, int wantFPS, bool preferCompressed);

// Indexes into device.formats, in the order to try them for the target.
std::vector<std::size_t> formatCandidates(const CaptureDeviceInfo& device, int width, int height, int fps);

// The frame duration that locks the format to a rate near `want`; none without rate ranges.
std::optional<MediaTime> lockedDuration(const CaptureFormat& format, int want);

// The delivered pixel format when the output is first installed: 420v, else 420f, else BGRA,
// else the first the output offers; none when it offers nothing.
std::optional<PixelFormat> installedPixels(const std::vector<PixelFormat>& available);

// The delivered pixel format for a device format: NV12 (its own range when the device sends
// NV12) for even sizes, BGRA for odd ones; none when the output offers no candidate.
std::optional<PixelFormat> outputPixels(const CaptureFormat& format, const std::vector<PixelFormat>& available);

// The studio's own virtual cameras, which are never offered as inputs.
bool isOwnVirtualCamera(std::string_view uniqueID, std::string_view name);

} // namespace CameraFormats
} // namespace korvessa
