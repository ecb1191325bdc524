#pragma once
// 32-bit float stereo WAV files at 48 kHz, as pw-play reads and pw-record writes them.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace korvessa::test {

bool writeFloatWav(const std::filesystem::path& path, std::span<const float> interleavedStereo);
// The samples of a float WAV file (of any channel count, as written); none when it is not one.
std::optional<std::vector<float>> readFloatWav(const std::filesystem::path& path);

} // namespace korvessa::test
