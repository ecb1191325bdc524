#pragma once
// Movies made by ffmpeg for the player tests: each frame shows its number in eight black or
// white blocks across the picture (bit i in block i, 40 pixels wide), so a picture can be
// read back as the frame it is.

#include "Platform/PixelBuffer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

struct MovieSpec {
    std::string name;
    double seconds = 4;
    int firstNumber = 0;       // the number shown by frame 0
    bool sound = true;         // a 440 Hz tone at 44.1 kHz (the player resamples it)
    bool quarterTurn = false;  // a display matrix turning it a quarter
    std::string container = "mp4";
};

// Makes the movie (once per process) and answers its path; 320 x 96 at 30 frames a second.
std::filesystem::path makeMovie(const MovieSpec& spec);
// An HLS copy (one-second segments) of a movie, in its own folder; answers the playlist's path.
std::filesystem::path makeHls(const std::filesystem::path& movie);

// The number a picture (BGRA or NV12) shows, read upright after undoing a clockwise turn of `degrees`; none
// when the blocks are not cleanly black or white.
std::optional<int> frameNumber(const PixelBuffer& picture, int degrees = 0);

// What ffmpeg itself shows for a movie at `seconds` (with its own turning): a BGRA picture.
struct RawPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> bgra;
};
std::optional<RawPicture> ffmpegPicture(const std::filesystem::path& movie, double seconds);

} // namespace korvessa::test
