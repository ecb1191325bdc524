#include "DicomReader/StudyScan.hpp"

#include "DicomReader/FileStructure.hpp"
#include "DicomReader/FolderWalk.hpp"
#include "DicomReader/GdcmSetup.hpp"
#include "DicomReader/TextValues.hpp"

#include <gdcmScanner.h>
#include <gdcmTag.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace korvessa::dicomreader {

namespace {

const gdcm::Tag kSeriesUid(0x0020, 0x000E);
const gdcm::Tag kInstanceNumber(0x0020, 0x0013);
const gdcm::Tag kImagePosition(0x0020, 0x0032);
const gdcm::Tag kImageOrientation(0x0020, 0x0037);
const gdcm::Tag kRows(0x0028, 0x0010);
const gdcm::Tag kColumns(0x0028, 0x0011);
const gdcm::Tag kNumberOfFrames(0x0028, 0x0008);
const gdcm::Tag kModality(0x0008, 0x0060);
const gdcm::Tag kSeriesDescription(0x0008, 0x103E);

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

ScannedFile readFile(const std::string& path, const gdcm::Scanner::TagToValue& values)
{
    auto value = [&](const gdcm::Tag& tag) {
        const auto it = values.find(tag);
        return it == values.end() ? std::string() : trimmed(it->second);
    };
    ScannedFile file;
    file.path = path;
    file.columns = leadingInt32(value(kColumns));
    file.rows = leadingInt32(value(kRows));
    file.uid = value(kSeriesUid);
    file.modality = value(kModality);
    file.description = value(kSeriesDescription);
    const int32_t frames = leadingInt32(value(kNumberOfFrames));
    file.frames = frames > 1 ? frames : 1;
    const std::string instance = value(kInstanceNumber);
    file.hasInstance = !instance.empty();
    file.instance = firstNumber(instance, 0);
    const auto position = numbers(value(kImagePosition));
    const auto orientation = numbers(value(kImageOrientation));
    if (position.size() == 3 && orientation.size() == 6) {
        file.hasGeometry = true;
        std::copy(position.begin(), position.end(), file.position.begin());
        std::copy(orientation.begin(), orientation.end(), file.orientation.begin());
    }
    return file;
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

std::unique_ptr<kvdicom_study> scanStudy(const std::string& path)
{
    quietGdcm();

    std::vector<std::string> candidates;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    if (S_ISDIR(st.st_mode)) {
        for (auto& file : listFilesBelow(path))
            if (isCandidateName(std::filesystem::path(file).filename().string()))
                candidates.push_back(std::move(file));
    } else if (S_ISREG(st.st_mode)) {
        candidates.push_back(path);
    }
    std::erase_if(candidates, [](const std::string& file) { return !hasSoundStructure(file); });
    if (candidates.empty())
        return nullptr;

    gdcm::Scanner scanner;
    for (const auto& tag : {kSeriesUid, kInstanceNumber, kImagePosition, kImageOrientation, kRows, kColumns,
                            kNumberOfFrames, kModality, kSeriesDescription})
        scanner.AddTag(tag);
    if (!scanner.Scan(candidates))
        return nullptr;

    std::map<std::string, ScannedSeries> byKey;
    for (const auto& candidate : candidates) {
        if (!scanner.IsKey(candidate.c_str()))
            continue;
        ScannedFile file = readFile(candidate, scanner.GetMapping(candidate.c_str()));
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
