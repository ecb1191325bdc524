#pragma once
// Sound and movie files for the soundboard's tests, made by ffmpeg, and jq over written files.

#include <filesystem>
#include <string>

namespace korvessa::test {

// A sine of `hz` at `amplitude` (0 to 1), `seconds` long; ffmpeg picks the format from the
// extension. Empty path when ffmpeg failed.
std::filesystem::path makeTone(const std::filesystem::path& file, double hz, double seconds, double amplitude = 0.5,
                               int rate = 48000, int channels = 2);
// A small movie with a tone, `seconds` long.
std::filesystem::path makeClip(const std::filesystem::path& file, double seconds);
// jq -c over a file; empty when jq failed.
std::string jq(const std::string& filter, const std::filesystem::path& file);

} // namespace korvessa::test
