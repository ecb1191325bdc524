#include "Korvessa/Capture/CameraFormats.hpp"

#include "KorvessaCamera/FrameBus.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvessa::CameraFormats {
namespace {

constexpr CaptureSize externalSizes[] = {{1920, 1080}, {1280, 720}, {1920, 1200}, {960, 540}, {640, 480}};
constexpr CaptureSize preferredExternal[] = {{1920, 1080}, {1280, 720}, {1920, 1200}, {960, 540}, {720, 480}, {640, 480}};

bool fitsBox(const CaptureSize& size) { return size.width <= 1920 && size.height <= 1200; }
long long area(const CaptureSize& size) { return static_cast<long long>(size.width) * size.height; }

bool contains(const std::vector<CaptureSize>& list, const CaptureSize& size) {
    return std::find(list.begin(), list.end(), size) != list.end();
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int subtypeBase(std::uint32_t subtype, bool preferCompressed) {
    switch (subtype) {
    case MediaSubtype::nv12Video: return preferCompressed ? 500 : 200;
    case MediaSubtype::mjpeg: return preferCompressed ? 480 : 180;
    case MediaSubtype::jpeg: return preferCompressed ? 470 : 170;
    case MediaSubtype::nv12Full: return 300;
    case MediaSubtype::yuyv: return preferCompressed ? 80 : 250;
    case MediaSubtype::uyvy: return preferCompressed ? 70 : 240;
    default: return 50;
    }
}

bool fixedAt(const FrameRateRange& range, double want) {
    return std::abs(range.minFrameRate - want) <= 0.51 && std::abs(range.maxFrameRate - want) <= 0.51;
}

bool spans(const FrameRateRange& range, double want) {
    return range.minFrameRate - 0.01 <= want && want <= range.maxFrameRate + 0.01;
}

} // namespace

std::vector<CaptureSize> sizes(const CaptureDeviceInfo& device) {
    std::vector<CaptureSize> out;
    for (const auto& format : device.formats) {
        const CaptureSize size {format.width, format.height};
        if (!contains(out, size)) out.push_back(size);
    }
    std::stable_sort(out.begin(), out.end(), [](const CaptureSize& a, const CaptureSize& b) { return area(a) > area(b); });
    return out;
}

std::optional<CaptureSize> preferredSize(const CaptureDeviceInfo& device) {
    const auto offered = sizes(device);
    if (offered.empty()) return std::nullopt;
    if (!device.external) {
        if (contains(offered, {1920, 1080})) return CaptureSize {1920, 1080};
        return offered.front();
    }
    for (const auto& size : preferredExternal)
        if (contains(offered, size)) return size;
    for (const auto& size : offered)  // largest first
        if (fitsBox(size)) return size;
    return offered.back();
}

CaptureTarget captureTarget(int pickedWidth, int pickedHeight, int width, int height, int programFPS, bool onAir) {
    CaptureTarget target;
    target.width = std::max(pickedWidth > 0 ? pickedWidth : std::max(width, 2), 2);
    target.height = std::max(pickedHeight > 0 ? pickedHeight : std::max(height, 2), 2);
    target.fps = std::max(programFPS, 1);
    if (!onAir) target.fps = std::min(target.fps, 30);
    return target;
}

int formatScore(const CaptureFormat& format, int wantFPS, bool preferCompressed) {
    const double want = std::max(wantFPS, 1);
    int fit = 0;
    if (std::any_of(format.frameRateRanges.begin(), format.frameRateRanges.end(),
                    [&](const FrameRateRange& r) { return fixedAt(r, want); }))
        fit = 1000;
    else if (std::any_of(format.frameRateRanges.begin(), format.frameRateRanges.end(),
                         [&](const FrameRateRange& r) { return spans(r, want); }))
        fit = 400;
    double highest = 0;
    for (const auto& range : format.frameRateRanges) highest = std::max(highest, range.maxFrameRate);
    return subtypeBase(format.mediaSubtype, preferCompressed) + fit + static_cast<int>(highest);
}

std::vector<std::size_t> formatCandidates(const CaptureDeviceInfo& device, int width, int height, int fps) {
    std::vector<CaptureSize> order;
    auto add = [&](const CaptureSize& size) {
        if (size.width < 1 || size.height < 1 || contains(order, size)) return;
        order.push_back(size);
    };
    add({width, height});
    if (device.external)
        for (const auto& size : externalSizes) add(size);
    auto rest = sizes(device);
    std::stable_sort(rest.begin(), rest.end(), [](const CaptureSize& a, const CaptureSize& b) {
        if (fitsBox(a) != fitsBox(b)) return fitsBox(a);
        return area(a) > area(b);
    });
    for (const auto& size : rest) add(size);

    std::vector<std::size_t> candidates;
    for (const auto& size : order) {
        std::vector<std::pair<std::size_t, int>> scored;
        for (std::size_t i = 0; i < device.formats.size(); ++i) {
            const auto& format = device.formats[i];
            if (format.width == size.width && format.height == size.height)
                scored.emplace_back(i, formatScore(format, fps, device.external));
        }
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [index, score] : scored)
            if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()) candidates.push_back(index);
    }
    return candidates;
}

std::optional<MediaTime> lockedDuration(const CaptureFormat& format, int wantFPS) {
    const auto& ranges = format.frameRateRanges;
    if (ranges.empty()) return std::nullopt;
    const double want = std::max(wantFPS, 1);
    for (const auto& range : ranges)
        if (fixedAt(range, want)) return range.minFrameDuration;
    for (const auto& range : ranges) {
        if (!spans(range, want)) continue;
        if (range.maxFrameRate - range.minFrameRate < 0.01) return range.minFrameDuration;
        const double rate = std::max(std::clamp(want, range.minFrameRate, range.maxFrameRate), 1.0);
        MediaTime duration {static_cast<std::int64_t>(std::llround(600.0 / rate)), 600};
        if (duration < range.minFrameDuration) duration = range.minFrameDuration;
        if (duration > range.maxFrameDuration) duration = range.maxFrameDuration;
        return duration;
    }
    const FrameRateRange* nearest = &ranges.front();
    double best = std::abs((nearest->minFrameRate + nearest->maxFrameRate) / 2 - want);
    for (const auto& range : ranges) {
        const double distance = std::abs((range.minFrameRate + range.maxFrameRate) / 2 - want);
        if (distance < best) {
            best = distance;
            nearest = &range;
        }
    }
    return nearest->minFrameDuration;
}

std::optional<PixelFormat> installedPixels(const std::vector<PixelFormat>& available) {
    for (PixelFormat wanted : {PixelFormat::nv12Video, PixelFormat::nv12Full, PixelFormat::bgra})
        if (std::find(available.begin(), available.end(), wanted) != available.end()) return wanted;
    if (!available.empty()) return available.front();
    return std::nullopt;
}

std::optional<PixelFormat> outputPixels(const CaptureFormat& format, const std::vector<PixelFormat>& available) {
    std::vector<PixelFormat> candidates;
    if (format.width % 2 == 0 && format.height % 2 == 0) {
        if (format.mediaSubtype == MediaSubtype::nv12Video) candidates.push_back(PixelFormat::nv12Video);
        if (format.mediaSubtype == MediaSubtype::nv12Full) candidates.push_back(PixelFormat::nv12Full);
        candidates.push_back(PixelFormat::nv12Video);
        candidates.push_back(PixelFormat::nv12Full);
    }
    candidates.push_back(PixelFormat::bgra);
    for (PixelFormat candidate : candidates)
        if (std::find(available.begin(), available.end(), candidate) != available.end()) return candidate;
    return std::nullopt;
}

bool isOwnVirtualCamera(std::string_view uniqueID, std::string_view name) {
    using FrameBus::Channel;
    const std::string_view mainName = FrameBus::deviceName(Channel::main);
    const std::string_view verticalName = FrameBus::deviceName(Channel::vertical);
    if (uniqueID == mainName) return true;
    if (uniqueID == FrameBus::deviceID(Channel::main)) return true;
    if (lowered(uniqueID) == lowered(FrameBus::deviceID(Channel::vertical))) return true;
    if (uniqueID == verticalName) return true;
    if (name == mainName) return true;
    const std::string lowerName = lowered(name);
    return lowerName.find(lowered(mainName)) != std::string::npos ||
           lowerName.find(lowered(verticalName)) != std::string::npos;
}

} // namespace korvessa::CameraFormats
