#pragma once
// Small movies made by the real ffmpeg for the cut editor's tests, and what ffprobe and
// ffmpeg say about the files the editor writes.

#include <filesystem>
#include <string>
#include <vector>

namespace korvessa::cuttest {

// A private folder whose name has a quote, spaces and non-ASCII letters; removed at the end.
struct MovieFolder {
    MovieFolder();
    ~MovieFolder();
    std::filesystem::path path;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// testsrc2 at 320x240 and 25 fps with a key frame every `gop` frames, and a 440 Hz sine when
// `audioCodec` is not empty. `video` holds the encoder's arguments.
void makeMovie(const std::string& path, double seconds, const std::vector<std::string>& video,
               const std::string& audioCodec, int gop = 50);

// A recording as the studio makes one on a busy machine: H.264 in QuickTime at 1/600 s, about
// 9 pictures a second at uneven steps of its 30 fps grid, with a white flash and a 1 kHz beep
// together for 0.2 s and 0.1 s every two seconds from 1 s on.
void makeFlashBeepRecording(const std::string& path, double seconds);
// When each flash starts in a file's picture and each beep in its sound, in seconds.
std::vector<double> flashStarts(const std::string& path);
std::vector<double> beepStarts(const std::string& path);

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};
Outcome tool(const std::vector<std::string>& arguments, int timeoutSeconds = 120);

std::string probeEntry(const std::string& path, const std::string& stream, const std::string& entry);
double probeDuration(const std::string& path);
int countFrames(const std::string& path);
bool firstPacketIsKey(const std::string& path);
// What ffmpeg prints when it decodes the whole file at error level (empty when clean).
std::string decodeErrors(const std::string& path);
// PSNR of frame `a` of one file against frame `b` of another, in dB (1000 when identical).
double framePsnr(const std::string& fileA, int a, const std::string& fileB, int b);
// The same for several pairs (frame of A, frame of B) in one decoding of both files, in order.
std::vector<double> framePsnrs(const std::string& fileA, const std::string& fileB, const std::vector<std::pair<int, int>>& pairs);
// The md5 of each decoded frame from `first` on, `count` frames.
std::vector<std::string> frameMd5s(const std::string& path, int first, int count);
// The order of the top-level boxes of an MP4/MOV file.
std::vector<std::string> topLevelBoxes(const std::string& path);

} // namespace korvessa::cuttest
