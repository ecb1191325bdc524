#include "SoundFiles.hpp"

#include "Platform/ChildProcess.hpp"

#include <cstdio>
#include <vector>

namespace korvessa::test {

namespace {

bool run(const std::vector<std::string>& args) {
    const auto result = ChildProcess::run(args);
    return result && result->status == 0;
}

} // namespace

std::filesystem::path makeTone(const std::filesystem::path& file, double hz, double seconds, double amplitude, int rate,
                               int channels) {
    char wave[80], source[240];
    std::snprintf(wave, sizeof wave, "%.4f*sin(2*PI*%.3f*t)", amplitude, hz);
    // One expression per channel: no up-mix changes the level.
    std::snprintf(source, sizeof source, "aevalsrc=%s%s%s:s=%d:d=%.3f", wave, channels == 2 ? "|" : "", channels == 2 ? wave : "",
                  rate, seconds);
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, file.string()}))
        return {};
    return file;
}

std::filesystem::path makeClip(const std::filesystem::path& file, double seconds) {
    const std::string length = std::to_string(seconds);
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=" + length, "-f",
              "lavfi", "-i", "sine=f=440:d=" + length, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
              file.string()}))
        return {};
    return file;
}

std::string jq(const std::string& filter, const std::filesystem::path& file) {
    const auto result = ChildProcess::run({"jq", "-c", filter, file.string()});
    return result && result->status == 0 ? result->out : std::string();
}

} // namespace korvessa::test
