#pragma once
// Joins finished replay segments into one movie without encoding again: the packets of each
// segment's first video track (and first sound track, trimmed to the video's span) follow one
// another, and only the last `seconds` are kept, from the key frame at or before that point.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::ReplayJoin {

struct Outcome {
    std::optional<std::filesystem::path> file;
    bool empty = false;     // nothing usable to join
    std::string error;      // a failure of the files or the muxer, as text
};

// "Korvessa Replay <yyyy-MM-dd HH-mm-ss>.mov" in local time.
std::string fileName(std::time_t when);

// Both lists in segment order without repeats: "part-<n>.mov" by n.
std::vector<std::filesystem::path> segmentOrder(const std::vector<std::filesystem::path>& a,
                                                const std::vector<std::filesystem::path>& b);
// Never replaces a file: a second save within the same second gets " 2", " 3", ...
Outcome join(const std::vector<std::filesystem::path>& segments, double seconds, const std::filesystem::path& into,
             std::time_t when);

} // namespace korvessa::ReplayJoin
