#pragma once
// Reads the text `v4l2-ctl --list-formats-ext` prints into the formats a device offers, the
// same way the studio's enumeration lists them (formats it cannot deliver left out).

#include "Platform/Capture/CaptureDevice.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::test {

std::vector<CaptureFormat> parseFormatListing(std::string_view text);
CaptureDeviceInfo deviceFromListing(const std::filesystem::path& file, std::string uniqueID, std::string name,
                                    bool external);

} // namespace korvessa::test
