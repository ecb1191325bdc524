#include "DicomReader/SeriesReader.hpp"

#include "DicomReader/TextValues.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using korvessa::dicomreader::Decoded;

std::size_t kvdicom_series::partFor(int32_t frame) const
{
    if (frame < 0)
        return parts.size();
    // Parts cover consecutive, non-empty frame ranges in order.
    auto it = std::upper_bound(parts.begin(), parts.end(), int64_t(frame),
                               [](int64_t f, const Part& part) { return f < part.first; });
    if (it == parts.begin())
        return parts.size();
    --it;
    if (frame - it->first >= it->frames)
        return parts.size();
    return static_cast<std::size_t>(it - parts.begin());
}

std::shared_ptr<Decoded> kvdicom_series::load(std::size_t part)
{
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == part) {
            cache.splice(cache.begin(), cache, it);
            return cache.front().second;
        }
    }
    auto decoded = korvessa::dicomreader::decodeFile(parts[part].path, parts[part].expectedBytes);
    ++decodes;
    const uint64_t bytes = decoded->pixels.size();
    // A file bigger than the whole budget is handed out but never kept.
    if (decoded->error.empty() && bytes <= cacheBudget) {
        cachedBytes += bytes;
        cache.emplace_front(part, decoded);
        while (cache.size() >= 2 && cachedBytes > cacheBudget) {
            cachedBytes -= cache.back().second->pixels.size();
            cache.pop_back();
        }
    }
    return decoded;
}

std::shared_ptr<Decoded> kvdicom_series::frameSource(int32_t frame, uint64_t& offset,
                                                     const std::shared_ptr<Decoded>& knownFirst)
{
    const std::size_t part = partFor(frame);
    if (part >= parts.size())
        return nullptr;
    auto decoded = part == 0 && knownFirst ? knownFirst : load(part);
    if (!decoded->error.empty() || decoded->columns != info.columns || decoded->rows != info.rows ||
        decoded->colour != info.colour)
        return nullptr;
    const int64_t within = frame - parts[part].first;
    if (within >= decoded->frames)
        return nullptr;
    offset = uint64_t(within) * uint64_t(decoded->frameBytes);
    if (offset + uint64_t(decoded->frameBytes) > decoded->pixels.size())
        return nullptr;
    return decoded;
}

std::size_t kvdicom_series::readFrame(int32_t frame, void* destination, std::size_t capacity)
{
    if (!destination || frame < 0 || frame >= info.frames || parts.empty())
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    uint64_t offset = 0;
    const auto decoded = frameSource(frame, offset);
    if (!decoded || capacity < uint64_t(decoded->frameBytes))
        return 0;
    std::memcpy(destination, decoded->pixels.data() + offset, decoded->frameBytes);
    return static_cast<std::size_t>(decoded->frameBytes);
}

namespace korvessa::dicomreader {

void copyPictureFacts(const Decoded& d, kvdicom_series_info& info)
{
    info.columns = d.columns;
    info.rows = d.rows;
    info.colour = d.colour;
    info.stored_mask = d.storedMask;
    info.sign_bit = d.signBit;
    info.slope = d.slope;
    info.intercept = d.intercept;
    info.has_window = d.hasWindow ? 1 : 0;
    info.window_center = d.windowCenter;
    info.window_width = d.windowWidth;
    info.inverted = d.inverted ? 1 : 0;
    info.frame_rate = d.frameRate;
    info.spacing_kind = d.spacingKind;
    info.row_spacing = d.rowSpacing;
    info.column_spacing = d.columnSpacing;
    info.slice_thickness = d.sliceThickness;
    info.slice_spacing = d.sliceGap;
}

void computeAutoWindow(kvdicom_series_info& info, const uint16_t* words)
{
    const uint64_t count = uint64_t(info.columns) * uint64_t(info.rows);
    const int64_t mask = info.stored_mask;
    const int64_t sign = info.sign_bit;
    const int64_t binOffset = sign != 0 ? 32768 : 0;
    std::vector<uint64_t> histogram(65536, 0);
    int64_t smallest = std::numeric_limits<int64_t>::max();
    int64_t largest = std::numeric_limits<int64_t>::min();
    for (uint64_t i = 0; i < count; ++i) {
        int64_t s = words[i] & mask;
        if (words[i] & sign)
            s -= mask + 1;
        smallest = std::min(smallest, s);
        largest = std::max(largest, s);
        histogram[std::clamp<int64_t>(s + binOffset, 0, 65535)] += 1;
    }
    const uint64_t threshold = count / 200;
    int64_t low = smallest;
    int64_t high = largest;
    uint64_t running = 0;
    for (int64_t bin = 0; bin < 65536; ++bin) {
        running += histogram[bin];
        if (running > threshold) {
            low = bin - binOffset;
            break;
        }
    }
    running = 0;
    for (int64_t bin = 65535; bin >= 0; --bin) {
        running += histogram[bin];
        if (running > threshold) {
            high = bin - binOffset;
            break;
        }
    }
    if (high <= low) {
        low = smallest;
        high = largest;
    }
    auto rescale = [&](int64_t v) { return double(v) * info.slope + info.intercept; };
    const double a = rescale(low);
    const double b = rescale(high);
    info.auto_center = (a + b) / 2;
    info.auto_width = std::max(std::fabs(a - b), 1.0);
    const double lo = rescale(smallest);
    const double hi = rescale(largest);
    info.min_value = std::min(lo, hi);
    info.max_value = std::max(lo, hi);
}

namespace {

int32_t saturate(int64_t value)
{
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::unique_ptr<kvdicom_series> buildSeries(const ScannedSeries& scanned, uint64_t cacheBudget, std::string& error)
{
    auto series = std::make_unique<kvdicom_series>();
    series->cacheBudget = cacheBudget;
    int64_t total = 0;
    for (const auto& file : scanned.files) {
        kvdicom_series::Part part;
        part.path = file.path;
        part.frames = file.frames;
        part.first = total;
        part.location = file.location;
        part.hasLocation = file.hasLocation && file.frames == 1;
        // Up to three 16-bit samples a pixel; kept in doubles, as hostile headers overflow 64 bits.
        part.expectedBytes = uint64_t(std::min(double(file.columns) * file.rows * file.frames * 6, 0x1p62));
        series->parts.push_back(std::move(part));
        total += file.frames;
    }
    kvdicom_series_info& info = series->info;
    info.frames = saturate(total);
    copyField(info.modality, sizeof info.modality, scanned.modality);
    copyField(info.description, sizeof info.description, scanned.description);
    if (series->parts.empty()) {
        error = kErrorNoPicture;
        return nullptr;
    }

    std::lock_guard<std::mutex> guard(series->lock);
    const auto first = series->load(0);
    if (!first->error.empty()) {
        error = first->error;
        return nullptr;
    }
    copyPictureFacts(*first, info);

    const auto& files = scanned.files;
    if (files.size() >= 2 && files.front().hasLocation && files.back().hasLocation) {
        const double d = files.back().location - files.front().location;
        if (d != 0 && !std::isnan(d))
            info.slice_spacing = std::fabs(d) / double(files.size() - 1);
    }
    if (series->parts.size() == 1 && first->frames >= 2) {
        info.frames = first->frames;
        series->parts.front().frames = first->frames;
    }
    if (info.colour != 0)
        return series;

    uint64_t offset = 0;
    auto sample = series->frameSource(info.frames / 2, offset, first);
    if (!sample)
        sample = series->frameSource(0, offset, first);
    if (!sample) {
        error = kErrorFirstPicture;
        return nullptr;
    }
    computeAutoWindow(info, reinterpret_cast<const uint16_t*>(sample->pixels.data() + offset));
    return series;
}

} // namespace

std::unique_ptr<kvdicom_series> openSeries(const kvdicom_study* study, int32_t index, std::string& error,
                                           uint64_t cacheBudget)
{
    try {
        if (!study || index < 0 || std::size_t(index) >= study->series.size()) {
            error = kErrorNoPicture;
            return nullptr;
        }
        return buildSeries(study->series[std::size_t(index)], cacheBudget, error);
    } catch (...) {  // nothing may cross the C interface this answers through
        error = kErrorOpen;
        return nullptr;
    }
}

} // namespace korvessa::dicomreader
