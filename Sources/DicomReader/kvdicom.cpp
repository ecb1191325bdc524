// The C boundary: null-tolerant, exception-free wrappers over the scan, the series reader and
// the header listing.

#include "DicomReader/kvdicom.h"

#include "DicomReader/GdcmReading.hpp"
#include "DicomReader/WorkerLaunch.hpp"
#include "DicomReader/SeriesReader.hpp"
#include "DicomReader/StudyScan.hpp"
#include "DicomReader/TextValues.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

using namespace korvessa::dicomreader;

namespace {

struct Preset {
    const char* name;
    double center;
    double width;
};

constexpr Preset kPresets[] = {
    {"Brain", 40, 80},        {"Subdural", 75, 215}, {"Stroke", 40, 40}, {"Soft tissue", 40, 400},
    {"Mediastinum", 50, 350}, {"Lung", -600, 1500},  {"Liver", 60, 150}, {"Bone", 400, 1800},
};

bool hasDicomExtension(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return ext == ".dcm" || ext == ".dic" || ext == ".dicom";
}

} // namespace

extern "C" {

int32_t kvdicom_looks_like_dicom(const char* path)
{
    try {
        const std::string p = path ? path : "";
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        std::ifstream in(p, std::ios::binary);
        char head[132];
        if (in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0)
            return 1;
        return hasDicomExtension(p) ? 1 : 0;
    } catch (...) {  // no exception crosses the C interface
        return 0;
    }
}

kvdicom_study* kvdicom_scan(const char* path)
{
    return kvdicom_scan_counted(path, nullptr);
}

kvdicom_study* kvdicom_scan_counted(const char* path, int32_t* unreadable)
{
    if (unreadable)
        *unreadable = 0;
    try {
        return scanStudy(path ? path : "", unreadable).release();
    } catch (...) {  // no exception crosses the C interface
        return nullptr;
    }
}

int32_t kvdicom_study_series_count(const kvdicom_study* study)
{
    return study ? static_cast<int32_t>(study->series.size()) : 0;
}

void kvdicom_study_series(const kvdicom_study* study, int32_t index, kvdicom_series_entry* entry)
{
    if (!entry)
        return;
    std::memset(entry, 0, sizeof *entry);
    if (!study || index < 0 || std::size_t(index) >= study->series.size())
        return;
    const ScannedSeries& series = study->series[std::size_t(index)];
    copyField(entry->uid, sizeof entry->uid, series.uid);
    copyField(entry->modality, sizeof entry->modality, series.modality);
    copyField(entry->description, sizeof entry->description, series.description);
    entry->frames = static_cast<int32_t>(std::min<int64_t>(series.frames, INT32_MAX));
    entry->columns = series.columns;
    entry->rows = series.rows;
    entry->files = static_cast<int32_t>(std::min<std::size_t>(series.files.size(), INT32_MAX));
}

void kvdicom_study_free(kvdicom_study* study)
{
    delete study;
}

kvdicom_series* kvdicom_open(const kvdicom_study* study, int32_t index, char* error, size_t error_size)
{
    std::string message;
    auto series = openSeries(study, index, message);
    if (!series && error && error_size > 0) {
        const std::size_t n = std::min(message.size(), error_size - 1);
        std::memcpy(error, message.data(), n);
        error[n] = '\0';
    }
    return series.release();
}

void kvdicom_info_get(const kvdicom_series* series, kvdicom_series_info* info)
{
    if (!info)
        return;
    if (!series) {
        std::memset(info, 0, sizeof *info);
        return;
    }
    std::memcpy(info, &series->info, sizeof *info);
}

size_t kvdicom_read_frame(kvdicom_series* series, int32_t frame, void* destination, size_t capacity)
{
    if (!series || !destination)
        return 0;
    try {
        return series->readFrame(frame, destination, capacity);
    } catch (...) {  // no exception crosses the C interface
        return 0;
    }
}

int32_t kvdicom_frame_location(const kvdicom_series* series, int32_t frame, double* location)
{
    if (!series || !location)
        return 0;
    const std::size_t part = series->partFor(frame);
    if (part >= series->parts.size() || !series->parts[part].hasLocation)
        return 0;
    *location = series->parts[part].location;
    return 1;
}

int32_t kvdicom_preset(int32_t index, const char** name, double* center, double* width)
{
    if (index < 0 || index >= static_cast<int32_t>(std::size(kPresets)))
        return 0;
    const Preset& preset = kPresets[index];
    if (name)
        *name = preset.name;
    if (center)
        *center = preset.center;
    if (width)
        *width = preset.width;
    return 1;
}

size_t kvdicom_dump(const kvdicom_series* series, int32_t frame, char* destination, size_t capacity)
{
    if (destination && capacity > 0)
        destination[0] = '\0';
    if (!series || frame < 0)
        return 0;
    try {
        const std::size_t part = series->partFor(frame);
        if (part >= series->parts.size())
            return 0;
        const auto listing = printHeader(series->parts[part].path);
        if (!listing)
            return 0;
        if (destination && capacity > 0) {
            const std::size_t n = std::min(capacity - 1, listing->size());
            std::memcpy(destination, listing->data(), n);
            destination[n] = '\0';
        }
        return listing->size();
    } catch (...) {  // no exception crosses the C interface
        return 0;
    }
}

void kvdicom_close(kvdicom_series* series)
{
    delete series;
}

void kvdicom_set_worker_observer(void (*observer)(int32_t event, void* context), void* context)
{
    korvessa::dicomreader::setWorkerObserver(observer, context);
}

} // extern "C"
