#pragma once
// Quick facts about a media file without playing it (FFmpeg's demuxer).

#include <filesystem>
#include <optional>

#include <QImage>
#include <QTransform>

namespace korvessa::ShowMediaProbe {

// The length in seconds, or none when the file does not open or tells no finite length.
std::optional<double> duration(const std::filesystem::path& file);
// The picture of a video near its start (0.1 s), turned upright, at most `largest` pixels on
// its longer side; null when the file has no decodable picture.
QImage poster(const std::filesystem::path& file, int largest = 1280);

} // namespace korvessa::ShowMediaProbe
