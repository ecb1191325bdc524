#pragma once
// The video capture nodes of the machine (through libudev) and the formats each offers
// (through the V4L2 enumeration ioctls). Formats the studio cannot turn into pictures, such as
// H.264 streams, are left out, so every listed format can be opened and shown.

#include "Platform/Capture/CaptureDevice.hpp"

#include <optional>
#include <string>
#include <vector>

namespace korvessa::V4L2Devices {

// Every node that captures video, in the order of their device numbers. Nodes that cannot be
// opened (busy elsewhere, no access) are still listed, with the formats they could report.
std::vector<CaptureDeviceInfo> list();

// The formats of an open device: per pixel format, each size with its frame-rate ranges.
std::vector<CaptureFormat> readFormats(int fd);

// Whether frames of this V4L2 pixel format can be converted to the studio's pictures.
bool canDeliver(std::uint32_t pixelFormat);

// True when at least one capture node exists and none of them may be opened by this user.
bool accessDenied();

} // namespace korvessa::V4L2Devices
