/*
 * Picks a camera format for a wish, describes the usable formats as text, and cuts frames to a
 * 16:9 or 9:16 shape. Only the two NV12 subtypes take part: choose and list skip other formats,
 * and crop returns an empty picture for them. A caller takes the index from choose, the rate from
 * frameRate, and passes what cropFor returns on to crop. Nothing is kept here between calls; the
 * pool that crop reuses belongs to the caller.
 */
#include "Media/CameraFormats.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace korvessa::CameraFormats {

namespace {

int longEdge(const CaptureFormat& f) { return std::max(f.width, f.height); }
int shortEdge(const CaptureFormat& f) { return std::min(f.width, f.height); }

} // namespace

bool isNV12(const CaptureFormat& format) {
    return format.mediaSubtype == MediaSubtype::nv12Video || format.mediaSubtype == MediaSubtype::nv12Full;
}

double topRate(const CaptureFormat& format) {
    if (format.frameRateRanges.empty()) return 30;
    double top = 0;
    for (const auto& range : format.frameRateRanges) top = std::max(top, range.maxFrameRate);
    return top;
}

std::optional<std::size_t> choose(const std::vector<CaptureFormat>& formats, const CameraWish& wish) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (isNV12(formats[i])) candidates.push_back(i);
    std::vector<std::size_t> list;
    for (std::size_t i : candidates)
        if (longEdge(formats[i]) <= wish.edge) list.push_back(i);
    // Every NV12 format is longer than the wish, so the one with the smallest long edge stands in:
    // a wish of 640 against 1920 and 1280 gives 1280.
    if (list.empty() && !candidates.empty()) {
        std::size_t smallest = candidates.front();
        for (std::size_t i : candidates)
            if (longEdge(formats[i]) < longEdge(formats[smallest])) smallest = i;
        list.push_back(smallest);
    }
    // An exact size match replaces the list; without one the long-edge list stands, so an
    // unmatched short edge never makes the choice fail.
    if (wish.shortEdge >= 1) {
        std::vector<std::size_t> exact;
        for (std::size_t i : candidates)
            if (longEdge(formats[i]) == wish.edge && shortEdge(formats[i]) == wish.shortEdge) exact.push_back(i);
        if (!exact.empty()) list = exact;
    }
    const double fps = wish.fps;
    // Capped at the wished rate, so for a wish of 30 a 60 fps format gains nothing over a 30 fps
    // one.
    auto reach = [&](std::size_t i) { return std::min(fps, topRate(formats[i])); };
    std::vector<std::size_t> fast;
    // The half-frame margin lets 29.97 count as 30. If no format is fast enough the slower ones
    // stay, and size is then weighed before rate.
    for (std::size_t i : list)
        if (reach(i) >= fps - 0.5) fast.push_back(i);
    if (!fast.empty()) list = fast;
    if (list.empty()) return std::nullopt;

    constexpr double wide = 16.0 / 9.0;
    // Distance from 16:9: 1280x720 gives 0 and 1280x960 about 0.44. The lower bound of 1 avoids a
    // division by zero.
    auto aspectMiss = [&](std::size_t i) {
        return std::fabs(static_cast<double>(longEdge(formats[i])) / std::max(shortEdge(formats[i]), 1) - wide);
    };
    std::size_t best = list.front();
    for (std::size_t k = 1; k < list.size(); ++k) {
        const std::size_t i = list[k];
        const int edge = longEdge(formats[i]), bestEdge = longEdge(formats[best]);
        const double rate = reach(i), bestRate = reach(best);
        if (edge > bestEdge) {
            best = i;
        } else if (edge == bestEdge) {
            // Rates within 0.5 count as equal and the aspect decides; on a full tie the earlier
            // format stays.
            if (std::fabs(rate - bestRate) > 0.5) {
                if (rate > bestRate) best = i;
            } else if (aspectMiss(i) < aspectMiss(best)) {
                best = i;
            }
        }
    }
    return best;
}

int frameRate(const CaptureFormat& format, int fps) {
    return static_cast<int>(std::lround(std::min(topRate(format), static_cast<double>(fps))));
}

std::string list(const std::vector<CaptureFormat>& formats) {
    struct Entry {
        int width, height, rate;
    };
    std::map<long, Entry> merged;
    // Keeps the camera's own order, which the stable sort preserves for entries equal in area and
    // rate; the map alone would order them by key.
    std::vector<long> order;
    for (const auto& f : formats) {
        if (!isNV12(f)) continue;
        const int rate = static_cast<int>(std::lround(topRate(f)));
        // 1280x720 becomes 12800720; sizes stay distinct while heights are below 10000.
        const long key = static_cast<long>(f.width) * 10000 + f.height;
        auto it = merged.find(key);
        if (it == merged.end()) {
            merged.emplace(key, Entry {f.width, f.height, rate});
            order.push_back(key);
        } else if (rate > it->second.rate) {
            it->second.rate = rate;
        }
    }
    std::vector<Entry> entries;
    for (long key : order) entries.push_back(merged.at(key));
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const long areaA = static_cast<long>(a.width) * a.height, areaB = static_cast<long>(b.width) * b.height;
        if (areaA != areaB) return areaA > areaB;
        return a.rate > b.rate;
    });
    // Runs after the sort, so the smallest areas are the ones dropped.
    if (entries.size() > maxListed) entries.resize(maxListed);
    std::string text;
    for (const Entry& e : entries) {
        if (!text.empty()) text += ',';
        text += std::to_string(e.width) + 'x' + std::to_string(e.height) + '@' + std::to_string(e.rate);
    }
    return text;
}

std::optional<Crop> cropFor(int w, int h, OrientationWish wish) {
    if (w <= 1 || h <= 1) return std::nullopt;
    // Without a wish the frame's own orientation decides, and a square frame counts as landscape.
    const double target =
        wish == OrientationWish::landscape || (wish != OrientationWish::portrait && w >= h) ? 16.0 / 9.0 : 9.0 / 16.0;
    const double aspect = static_cast<double>(w) / h;
    if (std::fabs(aspect - target) < 0.01) return std::nullopt;
    int cw = w, ch = h;
    // Only the side that is too long shrinks. For portrait, 1280x720 gives a width of 405, cut to
    // 404 with x 438; for landscape, 640x480 gives a height of 360 with y 60.
    if (aspect > target)
        cw = static_cast<int>(std::lround(target * h));
    else
        ch = static_cast<int>(std::lround(w / target));
    if (cw <= 1 || ch <= 1) return std::nullopt;
    Crop c;
    // Sizes and offsets are rounded down to even because NV12 shares one chroma pair among 2x2
    // luma pixels; an odd offset would split a pair.
    c.width = cw & ~1;
    c.height = ch & ~1;
    c.x = ((w - c.width) / 2) & ~1;
    c.y = 2 * (((h - c.height) / 2) / 2);
    return c;
}

PixelBuffer crop(const PixelBuffer& source, const Crop& crop, std::unique_ptr<PixelBufferPool>& pool) {
    if (!source) return {};
    const PixelFormat format = source.format();
    if (format != PixelFormat::nv12Video && format != PixelFormat::nv12Full) return {};
    if (crop.x < 0 || crop.y < 0 || crop.x + crop.width > source.width() || crop.y + crop.height > source.height())
        return {};
    // Video and full range need separate pools even at the same size. An invalid pool is dropped
    // so that the next frame tries again.
    if (!pool || pool->width() != crop.width || pool->height() != crop.height || pool->format() != format) {
        pool = std::make_unique<PixelBufferPool>(crop.width, crop.height, format);
        if (!pool->valid()) {
            pool.reset();
            return {};
        }
    }
    PixelBuffer out = pool->get();
    if (!out) return {};
    const auto srcY = source.plane(0), srcUV = source.plane(1);
    auto dstY = out.plane(0), dstUV = out.plane(1);
    if (srcY.empty() || srcUV.empty() || dstY.empty() || dstUV.empty()) return {};
    const std::size_t bytes = static_cast<std::size_t>(crop.width);
    // Copied row by row, since the two pictures may have different row strides.
    for (int i = 0; i < crop.height; ++i)
        std::memcpy(dstY.data() + out.bytesPerRow(0) * i, srcY.data() + source.bytesPerRow(0) * (crop.y + i) + crop.x, bytes);
    // Chroma has half the rows but interleaves two bytes per pair, so a row takes the same byte
    // count and x offset as luma.
    for (int j = 0; j < crop.height / 2; ++j)
        std::memcpy(dstUV.data() + out.bytesPerRow(1) * j,
                    srcUV.data() + source.bytesPerRow(1) * (crop.y / 2 + j) + crop.x, bytes);
    out.setPresentationTime(source.presentationTime());
    return out;
}

} // namespace korvessa::CameraFormats
