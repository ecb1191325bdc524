#pragma once
// A private folder for the files a harness makes, in memory when /dev/shm can be used (the
// product's writes sync to disk, which would slow every run), removed when the process ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvessa::fuzz {

inline std::filesystem::path privateFolder(const char* name)
{
    static std::filesystem::path made;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/kv-fuzz-" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    made = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}

// Makes the folder empty again.
inline void emptyFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace korvessa::fuzz
