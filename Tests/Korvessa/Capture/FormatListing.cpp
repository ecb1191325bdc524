#include "FormatListing.hpp"

#include "Platform/Capture/V4L2Devices.hpp"
#include "Platform/Paths.hpp"

#include <linux/videodev2.h>

#include <cmath>
#include <regex>
#include <sstream>

namespace korvessa::test {
namespace {

MediaTime durationOf(double fps) {
    const double whole = std::round(fps);
    if (std::abs(fps - whole) < 0.001) return {1, static_cast<std::int32_t>(whole)};
    const double ntsc = fps * 1.001;
    if (std::abs(ntsc - std::round(ntsc)) < 0.01) return {1001, static_cast<std::int32_t>(std::round(ntsc)) * 1000};
    return {static_cast<std::int64_t>(std::llround(1e6 / fps)), 1000000};
}

} // namespace

std::vector<CaptureFormat> parseFormatListing(std::string_view text) {
    static const std::regex formatLine(R"(\[\d+\]: '(....)')");
    static const std::regex sizeLine(R"(Size: Discrete (\d+)x(\d+))");
    static const std::regex discreteRate(R"(Interval: Discrete [0-9.]+s \(([0-9.]+) fps\))");
    static const std::regex rangeRate(R"(Interval: (?:Stepwise|Continuous) .*\(([0-9.]+)-([0-9.]+) fps\))");
    std::vector<CaptureFormat> formats;
    std::uint32_t pixelFormat = 0;
    std::istringstream lines {std::string(text)};
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, formatLine)) {
            const std::string c = m[1].str();
            pixelFormat = v4l2_fourcc(c[0], c[1], c[2], c[3]);
        } else if (std::regex_search(line, m, sizeLine)) {
            if (!V4L2Devices::canDeliver(pixelFormat)) continue;
            CaptureFormat format;
            format.width = std::stoi(m[1].str());
            format.height = std::stoi(m[2].str());
            format.driverPixelFormat = pixelFormat;
            format.mediaSubtype = MediaSubtype::fromV4L2(pixelFormat);
            formats.push_back(format);
        } else if (std::regex_search(line, m, discreteRate)) {
            if (!V4L2Devices::canDeliver(pixelFormat) || formats.empty()) continue;
            const MediaTime d = durationOf(std::stod(m[1].str()));
            formats.back().frameRateRanges.push_back(FrameRateRange::fixed(d.value, d.timescale));
        } else if (std::regex_search(line, m, rangeRate)) {
            if (!V4L2Devices::canDeliver(pixelFormat) || formats.empty()) continue;
            formats.back().frameRateRanges.push_back(
                FrameRateRange::between(durationOf(std::stod(m[2].str())), durationOf(std::stod(m[1].str()))));
        }
    }
    return formats;
}

CaptureDeviceInfo deviceFromListing(const std::filesystem::path& file, std::string uniqueID, std::string name,
                                    bool external) {
    std::string text;
    Paths::readFile(file, text);
    CaptureDeviceInfo device;
    device.uniqueID = std::move(uniqueID);
    device.name = std::move(name);
    device.devicePath = "/dev/null";
    device.external = external;
    device.frontFacing = !external;
    device.formats = parseFormatListing(text);
    return device;
}

} // namespace korvessa::test
