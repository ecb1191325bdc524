#pragma once
// A private folder for the files a harness makes, removed when the process ends: under TMPDIR
// when it is set (the test run points it into its own work folder, so nothing of a run, nor of
// one that crashed, is left outside its build tree), else in memory when /dev/shm can be used
// (the product's writes sync to disk, which would slow every run).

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
    std::string base = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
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

#include <cstdio>
#include <string_view>

namespace korvessa::fuzz {

// Seeds come from the product's own writers: run a harness with KORVESSA_FUZZ_SEEDS=<folder>
// and its initialisation writes them there and ends the process.
inline const char* seedFolder() { return std::getenv("KORVESSA_FUZZ_SEEDS"); }

inline void writeSeed(const char* name, std::string_view prefix, std::string_view bytes)
{
    const auto path = std::filesystem::path(seedFolder()) / name;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(prefix.data(), 1, prefix.size(), out);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
}

} // namespace korvessa::fuzz

// A broken promise of the code under test: says which, then ends the run as a crash.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)
