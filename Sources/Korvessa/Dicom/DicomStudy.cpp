/*
 * Wraps the reader's C handles in owning objects and copies their facts into plain C++ values. A
 * path goes through the cache to a scan, the resulting study turns a uid into an index, and that
 * index with the study's handle opens a series. Each handle is released by its wrapper's
 * destructor. One mutex guards the cache, whose entries are shared pointers, so a study dropped
 * from it lives on while a caller holds it.
 */
#include "Korvessa/Dicom/DicomStudy.hpp"

#include "DicomReader/kvdicom.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace korvessa {

std::string dicomFieldText(const char* field, std::size_t size) {
    // Bounded by the field size, so text that fills the field without a terminator is still read
    // within it.
    const std::size_t length = strnlen(field, size);
    return QString::fromUtf8(field, static_cast<qsizetype>(length)).toStdString();
}

DicomStudy::DicomStudy(kvdicom_study* handle) : handle_(handle) {
    const int count = kvdicom_study_series_count(handle_);
    // A negative count would turn into a huge size_t and make reserve throw; the loop below simply
    // runs zero times for it.
    entries_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        kvdicom_series_entry raw;
        // Zeroed first, so whatever the reader leaves unset comes out as empty text or 0. An entry
        // is added for each i regardless, keeping positions in entries_ equal to the reader's
        // series indices.
        std::memset(&raw, 0, sizeof raw);
        kvdicom_study_series(handle_, i, &raw);
        entries_.push_back({dicomFieldText(raw.uid, sizeof raw.uid), dicomFieldText(raw.modality, sizeof raw.modality),
                            dicomFieldText(raw.description, sizeof raw.description), raw.frames, raw.columns, raw.rows,
                            raw.files});
    }
}

DicomStudy::~DicomStudy() { kvdicom_study_free(handle_); }

namespace {
std::atomic<std::uint64_t> scans {0};
std::mutex keptStudiesLock;
std::vector<std::pair<std::string, std::shared_ptr<DicomStudy>>> keptStudies;
} // namespace

std::shared_ptr<DicomStudy> DicomStudy::scan(const std::filesystem::path& path, bool* unreadable) {
    // Counts failed scans and direct calls too, not just those made through the cache.
    ++scans;
    std::int32_t unread = 0;
    kvdicom_study* handle = kvdicom_scan_counted(path.c_str(), &unread);
    // Reported before the null check, so the caller learns of an unreadable file even when no
    // study results.
    if (unreadable) *unreadable = unread > 0;
    if (!handle) return nullptr;
    // make_shared cannot reach the private constructor, hence the explicit new.
    return std::shared_ptr<DicomStudy>(new DicomStudy(handle));
}

int DicomStudy::index(const std::optional<std::string>& uid) const {
    if (!uid || uid->empty()) return 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].uid == *uid) return static_cast<int>(i);
    // A miss looks the same as a match on the first series, and an empty study also yields 0, so
    // the result is not proof that the entry exists.
    return 0;
}

std::shared_ptr<DicomStudy> DicomStudies::study(const std::filesystem::path& path, bool* unreadable) {
    if (unreadable) *unreadable = false;
    // The path text is used as given, not normalised: "a/b" and "a/./b" are separate entries.
    const std::string key = path.string();
    {
        std::lock_guard guard(keptStudiesLock);
        // A hit does not move the entry forward, so eviction follows scan order, not last use.
        for (const auto& [p, s] : keptStudies)
            if (p == key) return s;
    }
    // Scanning can take long: outside the lock.
    auto fresh = DicomStudy::scan(path, unreadable);
    // Failures are not kept; the next call for this path scans again.
    if (!fresh) return nullptr;
    std::lock_guard guard(keptStudiesLock);
    keptStudies.insert(keptStudies.begin(), {key, fresh});
    if (keptStudies.size() > capacity) keptStudies.pop_back();
    return fresh;
}

void DicomStudies::forget(const std::filesystem::path& path) {
    const std::string key = path.string();
    std::lock_guard guard(keptStudiesLock);
    std::erase_if(keptStudies, [&](const auto& element) { return element.first == key; });
}

std::uint64_t DicomStudies::scanCount() { return scans.load(); }

DicomSeries::DicomSeries(kvdicom_series* handle) : handle_(handle) {
    kvdicom_series_info raw;
    // Zeroed so that fields the reader does not set have defined values before they are copied.
    std::memset(&raw, 0, sizeof raw);
    kvdicom_info_get(handle_, &raw);
    info_.frames = raw.frames;
    info_.columns = raw.columns;
    info_.rows = raw.rows;
    info_.color = raw.colour != 0;
    info_.mask = static_cast<std::uint32_t>(raw.stored_mask);
    // Zero means unsigned samples; DicomRenderer::storedValue sign-extends only when this is set.
    info_.signBit = static_cast<std::uint32_t>(raw.sign_bit);
    info_.slope = raw.slope;
    info_.intercept = raw.intercept;
    info_.hasSavedWindow = raw.has_window != 0;
    info_.savedCenter = raw.window_center;
    info_.savedWidth = raw.window_width;
    info_.autoCenter = raw.auto_center;
    info_.autoWidth = raw.auto_width;
    info_.minValue = raw.min_value;
    info_.maxValue = raw.max_value;
    info_.monochrome1 = raw.inverted != 0;
    info_.fps = raw.frame_rate;
    info_.modality = dicomFieldText(raw.modality, sizeof raw.modality);
    info_.description = dicomFieldText(raw.description, sizeof raw.description);
    info_.spacingKind = raw.spacing_kind;
    info_.rowSpacing = raw.row_spacing;
    info_.columnSpacing = raw.column_spacing;
    info_.sliceThickness = raw.slice_thickness;
    info_.sliceSpacing = raw.slice_spacing;
}

Expected<std::unique_ptr<DicomSeries>> DicomSeries::open(const DicomStudy& study, int index) {
    char buffer[256] = {};
    kvdicom_series* handle = kvdicom_open(study.handle(), index, buffer, sizeof buffer);
    if (!handle) return Error {"dicom.openFailed", dicomFieldText(buffer, sizeof buffer)};
    return std::unique_ptr<DicomSeries>(new DicomSeries(handle));
}

DicomSeries::~DicomSeries() { kvdicom_close(handle_); }

std::size_t DicomSeries::readFrame(int frame, void* destination, std::size_t capacity) {
    return kvdicom_read_frame(handle_, frame, destination, capacity);
}

std::optional<double> DicomSeries::frameLocation(int frame) const {
    double location = 0;
    // Only a return of 1 counts as success; nullopt keeps a missing location apart from a real one
    // at 0.
    if (kvdicom_frame_location(handle_, frame, &location) == 1) return location;
    return std::nullopt;
}

std::string DicomSeries::dump(int frame) const {
    std::string buffer(65536, '\0');
    std::size_t length = kvdicom_dump(handle_, frame, buffer.data(), buffer.size());
    if (length == 0) return {};
    // A length above 65535 leaves no room for the terminator in the first buffer, so the dump is
    // repeated with an exact size: 70000 characters get 70001 bytes. A second length that still
    // does not fit yields an empty string.
    if (length > 65535) {
        buffer.assign(length + 1, '\0');
        const std::size_t again = kvdicom_dump(handle_, frame, buffer.data(), buffer.size());
        if (again == 0 || again >= buffer.size()) return {};
    }
    // Cuts at the first NUL, which drops the unused rest of the buffer.
    return dicomFieldText(buffer.data(), buffer.size());
}

} // namespace korvessa
