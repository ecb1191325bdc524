#pragma once
// A camera's live statistics, sent once a second while its capture runs.

#include <string>

namespace korvessa {

struct CameraLiveInfo {
    int width = 0;   // size of the last delivered picture; 0 until the first frame
    int height = 0;
    double fps = 0;
    std::string pixelFormat;   // delivered, e.g. "420v"
    std::string nativeFormat;  // the device's format, e.g. "dmb1"; empty with no device
    int formatWidth = 0;       // size of the device format that was set
    int formatHeight = 0;
    std::string deviceName;
    bool operator==(const CameraLiveInfo&) const = default;
};

} // namespace korvessa
