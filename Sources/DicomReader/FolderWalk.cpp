#include "DicomReader/FolderWalk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace korvessa::dicomreader {

namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

void walk(const fs::path& folder, std::set<FolderId>& visited, std::vector<std::string>& files, bool top)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (top)
            throw fs::filesystem_error("cannot list folder", folder, ec);
        return;
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec && top)
        throw fs::filesystem_error("cannot list folder", folder, ec);
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (visited.insert({st.st_dev, st.st_ino}).second)
                walk(path, visited, files, false);
        } else if (S_ISREG(st.st_mode)) {
            // Devices and pipes are left out: opening one could block the scan.
            files.push_back(path.string());
        }
    }
}

} // namespace

std::vector<std::string> listFilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::set<FolderId> visited;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        visited.insert({st.st_dev, st.st_ino});
    walk(fs::path(folder), visited, files, true);
    return files;
}

} // namespace korvessa::dicomreader
