#include "CutMovies.hpp"

#include "Platform/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace korvessa::cuttest {

namespace fs = std::filesystem;

MovieFolder::MovieFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = fs::path(tmp ? tmp : "/tmp") / ("cut movies it's ✂ " + std::to_string(::getpid()));
    fs::create_directories(path);
}

MovieFolder::~MovieFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Outcome tool(const std::vector<std::string>& arguments, int timeoutSeconds) {
    const auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(timeoutSeconds));
    if (!result) return {};
    return {result->status, result->out, result->err};
}

void makeMovie(const std::string& path, double seconds, const std::vector<std::string>& video,
               const std::string& audioCodec, int gop) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=320x240:rate=25"};
    if (!audioCodec.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    args.insert(args.end(), {"-t", std::to_string(seconds)});
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), {"-g", std::to_string(gop), "-keyint_min", std::to_string(gop)});
    if (!audioCodec.empty()) args.insert(args.end(), {"-c:a", audioCodec});
    args.push_back(path);
    const Outcome made = tool(args);
    ASSERT_EQ(made.status, 0) << made.err;
}

std::string probeEntry(const std::string& path, const std::string& stream, const std::string& entry) {
    std::vector<std::string> args{"ffprobe", "-v", "error"};
    if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
    args.insert(args.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", path});
    std::string out = tool(args).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

double probeDuration(const std::string& path) { return std::atof(probeEntry(path, "", "format=duration").c_str()); }

int countFrames(const std::string& path) {
    const Outcome counted = tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", path});
    return std::atoi(counted.out.c_str());
}

bool firstPacketIsKey(const std::string& path) {
    const Outcome packets = tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                  "-show_entries", "packet=flags", "-of", "csv=p=0", path});
    return packets.out.find('K') != std::string::npos;
}

std::string decodeErrors(const std::string& path) {
    const Outcome decoded = tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    return decoded.status == 0 ? decoded.err : "exit " + std::to_string(decoded.status) + ": " + decoded.err;
}

double framePsnr(const std::string& fileA, int a, const std::string& fileB, int b) {
    const std::string graph = "[0:v]trim=start_frame=" + std::to_string(a) + ":end_frame=" + std::to_string(a + 1) +
                              ",setpts=PTS-STARTPTS,format=yuv420p[a];[1:v]trim=start_frame=" + std::to_string(b) +
                              ":end_frame=" + std::to_string(b + 1) + ",setpts=PTS-STARTPTS,format=yuv420p[b];[a][b]psnr";
    const Outcome measured =
        tool({"ffmpeg", "-nostdin", "-hide_banner", "-i", fileA, "-i", fileB, "-filter_complex", graph, "-f", "null", "-"});
    std::smatch match;
    static const std::regex average(R"(average:(inf|[0-9.]+))");
    if (!std::regex_search(measured.err, match, average)) return -1;
    return match[1] == "inf" ? 1000 : std::atof(match[1].str().c_str());
}

std::vector<std::string> frameMd5s(const std::string& path, int first, int count) {
    const Outcome md5 = tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                              "trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(first + count),
                              "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream lines(md5.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> boxes;
    unsigned char header[16];
    while (file.read(reinterpret_cast<char*>(header), 8)) {
        unsigned long long size = (static_cast<unsigned long long>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        size_t headerSize = 8;
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(header + 8), 8)) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
            headerSize = 16;
        }
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (size < headerSize) break;
        file.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return boxes;
}

} // namespace korvessa::cuttest
