#pragma once
// Media helpers of the recording and streaming tests: synthetic program frames and sound, and
// what ffprobe / ffmpeg say about a file.

#include "Platform/PixelBuffer.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace korvessa::test {

// An NV12 (BT.709 video range) picture with a pattern that moves with `index`.
PixelBuffer makeFrame(int width, int height, int index, PixelFormat format = PixelFormat::nv12Video);
// Interleaved stereo float: a sine of `hz` continuing from `phase`.
std::vector<float> tone(int frames, double hz, double& phase);

// ffprobe -show_streams -show_format as JSON (null on failure).
nlohmann::json probe(const std::filesystem::path& file);
// Presentation times in seconds of one stream's packets ("v:0", "a:1", ...).
std::vector<double> packetTimes(const std::filesystem::path& file, const std::string& stream);
// Durations in seconds of one stream's packets, as a reader takes them from the file.
std::vector<double> packetDurations(const std::filesystem::path& file, const std::string& stream);
// Decodes every stream; true when ffmpeg reported no error. `log` gets what it said.
bool decodesCleanly(const std::filesystem::path& file, std::string* log = nullptr);

} // namespace korvessa::test
