#pragma once
// A scanned study: files grouped into series by series UID and picture size, each series in
// viewing order, the largest series first. Built from header elements only.

#include "DicomReader/GdcmReading.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::dicomreader {

struct ScannedFile {
    std::string path;
    std::string uid;
    std::string modality;
    std::string description;
    int32_t frames = 1;
    int32_t columns = 0;
    int32_t rows = 0;
    double instance = 0;
    bool hasInstance = false;
    bool hasGeometry = false;
    std::array<double, 3> position{};
    std::array<double, 6> orientation{};
    double location = 0;
    bool hasLocation = false;
};

struct ScannedSeries {
    std::string uid;
    std::string modality;
    std::string description;
    int32_t columns = 0;
    int32_t rows = 0;
    int64_t frames = 0; // may exceed 32 bits when headers claim absurd frame counts
    std::vector<ScannedFile> files;
};

// Sorts the files of one series into viewing order (image position along the normal, else
// instance number, else path) and sets their locations when ordered by position.
void orderSeriesFiles(std::vector<ScannedFile>& files);

// The fallback series name: the file name without extension, or the folder's name.
std::string fallbackDescription(const ScannedSeries& series);

} // namespace korvessa::dicomreader

struct kvdicom_study {
    std::vector<korvessa::dicomreader::ScannedSeries> series;
};

namespace korvessa::dicomreader {

// Null when the path names nothing scannable or no file has a usable picture size. With
// `unreadable`, the count of files that could not be read at all: nested past the bound (never
// handed to GDCM) or bringing the worker down. Throws on GDCM or file-system errors.
std::unique_ptr<kvdicom_study> scanStudy(const std::string& path, int32_t* unreadable = nullptr);

// Groups and orders scanned files (values as GDCM's scanner read them, none for files it did
// not read) into a study; null when no file has a usable picture size.
std::unique_ptr<kvdicom_study> buildStudy(const std::vector<std::string>& candidates,
                                          const std::vector<std::optional<ScanValues>>& values);

// True when a folder scan takes the file by its name.
bool isCandidateName(const std::string& name);

} // namespace korvessa::dicomreader
