// Removes ranges from a movie the way the cut editor's "Delete the Parts, Keep the Rest" does,
// key frames probed as the editor probes them; timed from outside (hyperfine).
//   bench_cut_export SOURCE DESTINATION START-END [START-END ...]
#include "KorvessaCut/FFmpegService.hpp"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION START-END [START-END ...]\n", argv[0]);
        return 2;
    }
    std::vector<std::pair<double, double>> ranges;
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const double from = std::strtod(argv[i], &end);
        if (!end || *end != '-') {
            std::fprintf(stderr, "not a range: %s\n", argv[i]);
            return 2;
        }
        ranges.emplace_back(from, std::strtod(end + 1, nullptr));
    }
    try {
        // The editor hands over absolute paths; the tools run in a work folder of their own.
        const auto absolute = [](const char* path) { return std::filesystem::absolute(path).string(); };
        korvessa::FFmpegService::shared().exportLossless(absolute(argv[1]), ranges, {}, absolute(argv[2]));
    } catch (const korvessa::FFmpegError& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
