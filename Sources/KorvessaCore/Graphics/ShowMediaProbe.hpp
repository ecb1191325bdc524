#pragma once
// Quick facts about a media file without playing it (FFmpeg's demuxer).

#include <filesystem>
#include <optional>

namespace korvessa::ShowMediaProbe {

// The length in seconds, or none when the file does not open or tells no finite length.
std::optional<double> duration(const std::filesystem::path& file);

} // namespace korvessa::ShowMediaProbe
