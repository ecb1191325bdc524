#pragma once
// The object layer over the kvdicom reader: a scanned folder or file becomes a DicomStudy (its
// series list), the last few studies stay in a process-wide cache, and one series opens as a
// DicomSeries owning its reader handle and a copy of the series facts. Safe from any thread.

#include "Platform/Expected.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct kvdicom_study;
struct kvdicom_series;

namespace korvessa {

class DicomStudy {
public:
    struct Entry {
        std::string uid;
        std::string modality;
        std::string description;
        int frames = 0;
        int columns = 0;
        int rows = 0;
        int files = 0;
    };

    // Scans through the reader; null when the reader finds no study there. `unreadable`, when
    // given, tells whether a file there could not be read at all.
    static std::shared_ptr<DicomStudy> scan(const std::filesystem::path& path, bool* unreadable = nullptr);
    ~DicomStudy();
    DicomStudy(const DicomStudy&) = delete;
    DicomStudy& operator=(const DicomStudy&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    // The index of the series with this uid; 0 when the uid is absent, empty or unknown.
    int index(const std::optional<std::string>& uid) const;
    const kvdicom_study* handle() const { return handle_; }

private:
    explicit DicomStudy(kvdicom_study* handle);
    kvdicom_study* handle_;
    std::vector<Entry> entries_;
};

// The six most recently scanned studies, keyed by path, newest first.
class DicomStudies {
public:
    // `unreadable` as for DicomStudy::scan, when this call scans (false for a kept study).
    static std::shared_ptr<DicomStudy> study(const std::filesystem::path& path, bool* unreadable = nullptr);
    static void forget(const std::filesystem::path& path);
    // How many scans `study` has made (tests see the cache at work).
    static std::uint64_t scanCount();
    static constexpr std::size_t capacity = 6;
};

class DicomSeries {
public:
    struct Info {
        int frames = 0;
        int columns = 0;
        int rows = 0;
        bool color = false;
        std::uint32_t mask = 0;
        std::uint32_t signBit = 0;
        double slope = 1;
        double intercept = 0;
        bool hasSavedWindow = false;
        double savedCenter = 0;
        double savedWidth = 0;
        double autoCenter = 0;
        double autoWidth = 1;
        double minValue = 0;
        double maxValue = 0;
        bool monochrome1 = false;
        double fps = 0;
        std::string modality;
        std::string description;
        int spacingKind = 0;
        double rowSpacing = 0;
        double columnSpacing = 0;
        double sliceThickness = 0;
        double sliceSpacing = 0;

        std::size_t frameBytes() const {
            return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * (color ? 4u : 2u);
        }
    };

    // Opens series `index` of the study; "dicom.openFailed" with the reader's message on failure.
    static Expected<std::unique_ptr<DicomSeries>> open(const DicomStudy& study, int index);
    ~DicomSeries();
    DicomSeries(const DicomSeries&) = delete;
    DicomSeries& operator=(const DicomSeries&) = delete;

    const Info& info() const { return info_; }
    // Copies one frame; the byte count copied (frameBytes) or 0 on any failure.
    std::size_t readFrame(int frame, void* destination, std::size_t capacity);
    std::optional<double> frameLocation(int frame) const;
    // The textual header of the file holding the frame; empty when unavailable.
    std::string dump(int frame) const;

private:
    explicit DicomSeries(kvdicom_series* handle);
    kvdicom_series* handle_;
    Info info_;
};

// A fixed-size NUL-terminated field as UTF-8, invalid bytes replaced.
std::string dicomFieldText(const char* field, std::size_t size);

} // namespace korvessa
