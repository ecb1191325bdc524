#include "DicomReader/StudyScan.hpp"

#include "DicomReader/FileStructure.hpp"
#include "DicomReader/FolderWalk.hpp"
#include "DicomReader/GdcmReading.hpp"
#include "DicomReader/TextValues.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace korvessa::dicomreader {

namespace {

// Strict weak order on doubles even with NaN (NaN sorts last); a plain < would let one
// hostile header break the sort.
bool lessNumber(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

std::string lowerExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string folderKey(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

ScannedFile readFile(const std::string& path, const ScanValues& values)
{
    auto value = [&](ScanValue which) { return trimmed(std::string_view(values[which])); };
    ScannedFile file;
    file.path = path;
    file.columns = leadingInt32(value(kScanColumns));
    file.rows = leadingInt32(value(kScanRows));
    file.uid = value(kScanSeriesUid);
    file.modality = value(kScanModality);
    file.description = value(kScanSeriesDescription);
    const int32_t frames = leadingInt32(value(kScanNumberOfFrames));
    file.frames = frames > 1 ? frames : 1;
    const std::string instance = value(kScanInstanceNumber);
    file.hasInstance = !instance.empty();
    file.instance = firstNumber(instance, 0);
    const auto position = numbers(value(kScanImagePosition));
    const auto orientation = numbers(value(kScanImageOrientation));
    if (position.size() == 3 && orientation.size() == 6) {
        file.hasGeometry = true;
        std::copy(position.begin(), position.end(), file.position.begin());
        std::copy(orientation.begin(), orientation.end(), file.orientation.begin());
    }
    return file;
}

// Scans the candidates in one worker run; when a file brings the scanner down, the batch is
// halved until that file stands alone and is left out. False when GDCM's scan itself fails or
// the worker cannot be started (halving would only try again for every file).
bool scanCandidates(const std::vector<std::string>& candidates, std::size_t from, std::size_t to,
                    std::vector<std::optional<ScanValues>>& out, int32_t& unreadable)
{
    const std::vector<std::string> batch(candidates.begin() + std::ptrdiff_t(from), candidates.begin() + std::ptrdiff_t(to));
    auto outcome = scanHeaderValues(batch);
    if (outcome.kind == ScanOutcome::Kind::Read) {
        std::move(outcome.values.begin(), outcome.values.end(), out.begin() + std::ptrdiff_t(from));
        return true;
    }
    if (outcome.kind != ScanOutcome::Kind::Crashed)
        return false;
    if (to - from == 1) {
        ++unreadable; // this file stays unread
        return true;
    }
    const std::size_t middle = from + (to - from) / 2;
    return scanCandidates(candidates, from, middle, out, unreadable) && scanCandidates(candidates, middle, to, out, unreadable);
}

} // namespace

bool isCandidateName(const std::string& name)
{
    if (name.empty() || name.front() == '.')
        return false;
    if (name == "VERSION" || name == "DICOMDIR" || name == "LOCKFILE")
        return false;
    const std::string ext = lowerExtension(name);
    if (ext.empty() || ext == ".dcm" || ext == ".dic" || ext == ".ima" || ext == ".dicom")
        return true;
    if (ext.size() < 2)
        return false; // a name ending in a bare point
    return std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void orderSeriesFiles(std::vector<ScannedFile>& files)
{
    if (files.size() < 2)
        return;
    const bool geometry = std::all_of(files.begin(), files.end(), [](const ScannedFile& f) { return f.hasGeometry; });
    if (geometry) {
        const auto& o = files.front().orientation;
        const double nx = o[1] * o[5] - o[2] * o[4];
        const double ny = o[2] * o[3] - o[0] * o[5];
        const double nz = o[0] * o[4] - o[1] * o[3];
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (length > 0.5) {
            for (auto& f : files) {
                f.location = (f.position[0] * nx + f.position[1] * ny + f.position[2] * nz) / length;
                f.hasLocation = true;
            }
            std::stable_sort(files.begin(), files.end(),
                             [](const ScannedFile& a, const ScannedFile& b) { return lessNumber(a.location, b.location); });
            return;
        }
    }
    if (std::all_of(files.begin(), files.end(), [](const ScannedFile& f) { return f.hasInstance; })) {
        std::stable_sort(files.begin(), files.end(),
                         [](const ScannedFile& a, const ScannedFile& b) { return lessNumber(a.instance, b.instance); });
        return;
    }
    std::stable_sort(files.begin(), files.end(), [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
}

std::string fallbackDescription(const ScannedSeries& series)
{
    if (series.files.empty())
        return {};
    const std::filesystem::path first(series.files.front().path);
    if (series.files.size() == 1)
        return first.stem().string();
    return first.parent_path().filename().string();
}

namespace {

// scanStudy, counting the files that could not be read into `unread`.
std::unique_ptr<kvdicom_study> scanCounting(const std::string& path, int32_t& unread)
{
    std::vector<std::string> candidates;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    std::vector<std::string> found;
    if (S_ISDIR(st.st_mode)) {
        for (auto& file : listFilesBelow(path))
            if (isCandidateName(std::filesystem::path(file).filename().string()))
                found.push_back(std::move(file));
    } else if (S_ISREG(st.st_mode)) {
        found.push_back(path);
    }
    // GDCM's scanner follows a file's nesting as deep as it goes, until its stack runs out.
    for (auto& file : found) {
        if (fileStructure(file) == Structure::Nested)
            ++unread;
        else
            candidates.push_back(std::move(file));
    }
    if (candidates.empty())
        return nullptr;

    std::vector<std::optional<ScanValues>> values(candidates.size());
    if (!scanCandidates(candidates, 0, candidates.size(), values, unread))
        return nullptr;
    return buildStudy(candidates, values);
}

} // namespace

std::unique_ptr<kvdicom_study> scanStudy(const std::string& path, int32_t* unreadable)
{
    int32_t unread = 0;
    auto study = scanCounting(path, unread);
    if (unreadable)
        *unreadable = unread;
    return study;
}

std::unique_ptr<kvdicom_study> buildStudy(const std::vector<std::string>& candidates,
                                          const std::vector<std::optional<ScanValues>>& values)
{
    std::map<std::string, ScannedSeries> byKey;
    for (std::size_t i = 0; i < candidates.size() && i < values.size(); ++i) {
        if (!values[i])
            continue;
        ScannedFile file = readFile(candidates[i], *values[i]);
        if (file.columns < 1 || file.rows < 1)
            continue;
        const std::string key = (file.uid.empty() ? folderKey(file.path) : file.uid) + "|" +
                                std::to_string(file.columns) + "x" + std::to_string(file.rows);
        auto [it, created] = byKey.try_emplace(key);
        ScannedSeries& series = it->second;
        if (created) {
            series.uid = file.uid;
            series.modality = file.modality;
            series.description = file.description;
            series.columns = file.columns;
            series.rows = file.rows;
        }
        series.files.push_back(std::move(file));
    }
    if (byKey.empty())
        return nullptr;

    auto study = std::make_unique<kvdicom_study>();
    for (auto& [key, series] : byKey) {
        orderSeriesFiles(series.files);
        series.frames = 0;
        for (const auto& file : series.files)
            series.frames += file.frames;
        if (series.description.empty())
            series.description = fallbackDescription(series);
        study->series.push_back(std::move(series));
    }
    std::stable_sort(study->series.begin(), study->series.end(),
                     [](const ScannedSeries& a, const ScannedSeries& b) { return a.frames > b.frames; });
    return study;
}

} // namespace korvessa::dicomreader
