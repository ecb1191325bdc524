/*
 * Makes test movies and measures finished ones by running ffmpeg and ffprobe as child processes.
 * The makers build an argument list, run it through tool() and assert that it exits with 0. The
 * measuring functions turn printed text, raw samples or ffprobe's JSON into plain values; only the
 * box reader opens a movie file itself. A measurement that fails shows up as an empty list, zero,
 * false or -1 instead of an exception, so callers have to check sizes and values.
 */
#include "CutMovies.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/FfProbe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace korvessa::cuttest {

namespace fs = std::filesystem;

// The process id keeps test programs running side by side apart. Two of these objects in one
// process share the same path, and the first one destroyed deletes it for both, so keep one alive
// at a time.
MovieFolder::MovieFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = fs::path(tmp ? tmp : "/tmp") / ("cut movies it's ✂ " + std::to_string(::getpid()));
    fs::create_directories(path);
}

MovieFolder::~MovieFolder() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Outcome tool(const std::vector<std::string>& arguments, int timeoutSeconds) {
    const auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(timeoutSeconds));
    // A process that gave no result returns the default Outcome, whose status of -1 fails the
    // callers' checks for 0.
    if (!result) return {};
    return {result->status, result->out, result->err};
}

void makeMovie(const std::string& path, double seconds, const std::vector<std::string>& video,
               const std::string& audioCodec, int gop) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=320x240:rate=25"};
    if (!audioCodec.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    // Both generated sources are endless; this output limit is what ends the movie.
    args.insert(args.end(), {"-t", std::to_string(seconds)});
    args.insert(args.end(), video.begin(), video.end());
    // Setting the largest and smallest key frame distance to the same value keeps the spacing
    // regular: a `gop` of 50 at 25 fps puts a key frame every 2 seconds.
    args.insert(args.end(), {"-g", std::to_string(gop), "-keyint_min", std::to_string(gop)});
    if (!audioCodec.empty()) args.insert(args.end(), {"-c:a", audioCodec});
    args.push_back(path);
    const Outcome made = tool(args);
    // A fatal failure returns from this function only. The calling test goes on unless it checks
    // for the failure itself.
    ASSERT_EQ(made.status, 0) << made.err;
}

// The select expression keeps a frame when either term holds. Frame 90, at 3 s, fails the first
// (630 mod 23 is 9, not below 7) but passes the second (90 mod 60 is 30), so the start of that
// flash survives. The first term keeps 7 of 23 frames, about 9 a second.
void makeFlashBeepRecording(const std::string& path, double seconds) {
    const std::string length = std::to_string(seconds);
    // Frames are kept at uneven steps of the grid; the first frame of each flash always.
    const std::string picture = "color=black:size=320x180:rate=30:duration=" + length +
                                ",drawbox=enable='gte(t,1)*lt(mod(t-1,2),0.2)':x=0:y=0:w=iw:h=ih:color=white:t=fill,"
                                "select='lt(mod(n*7,23),7)+eq(mod(n,60),30)'";
    // Uses the same two-second cycle as the picture, so sound and flash start together: at 3.05 s
    // the remainder is 0.05, inside both the 0.1 s beep and the 0.2 s flash.
    const std::string sound = "aevalsrc='if(gte(t,1)*lt(mod(t-1,2),0.1),0.5*sin(2*PI*1000*t),0)':s=48000:d=" + length;
    // Passthrough keeps the uneven times of the selected frames instead of filling the gaps. At a
    // timescale of 600 one step of the 30 fps grid is exactly 20 ticks, so no time is rounded.
    const Outcome made = tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound,
                               "-fps_mode:v", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "60",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-video_track_timescale", "600", path});
    ASSERT_EQ(made.status, 0) << made.err;
}

// For each frame ffmpeg prints a line with the time and then one with the brightness, so the time
// is held until its brightness arrives.
std::vector<double> flashStarts(const std::string& path) {
    // The picture's mean brightness, frame by frame, as ffmpeg's own filter measures it.
    const Outcome frames = tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                                 "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
    static const std::regex at(R"(pts_time:([-0-9.]+))"), luma(R"(YAVG=([0-9.]+))");
    std::vector<double> starts;
    double t = 0, previous = 0;
    std::istringstream lines(frames.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, at)) t = std::atof(match[1].str().c_str());
        else if (std::regex_search(line, match, luma)) {
            const double y = std::atof(match[1].str().c_str());
            // Only the step from dark to bright counts: brightness 16, 235, 235, 16 gives one
            // start. As `previous` begins at 0, a file that opens on white reports its first
            // frame.
            if (y > 128 && previous <= 128) starts.push_back(t);
            previous = y;
        }
    }
    return starts;
}

std::vector<double> beepStarts(const std::string& path) {
    const auto sound = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "48000",
                                          "-f", "s16le", "-"},
                                         {}, std::chrono::seconds(120));
    std::vector<double> starts;
    if (!sound) return starts;
    const std::string& bytes = sound->out;
    // Far enough before zero that a beep in the very first sample still counts as a start.
    double last = -10;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Samples are little-endian. The bytes are widened as unsigned so that the low one cannot
        // spread its sign over the high one; the cast to 16 bits then restores the sign, as 0x18
        // 0xFC becomes 0xFC18, which is -1000.
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (std::abs(sample) < 3000) continue;
        const double t = static_cast<double>(i / 2) / 48000;
        // Measured from the last loud sample, not from the last start. A sine falls below the
        // threshold around each zero crossing, and those short dips must not split one beep into
        // many.
        if (t - last > 0.5) starts.push_back(t);
        last = t;
    }
    return starts;
}

std::string probeEntry(const std::string& path, const std::string& stream, const std::string& entry) {
    return test::ffprobeEntry(path, stream, entry);
}

double probeDuration(const std::string& path) { return std::atof(probeEntry(path, "", "format=duration").c_str()); }

int countFrames(const std::string& path) {
    // Decodes the stream to count its frames instead of relying on a number stored in the file.
    // ffprobe gives the count as text.
    const auto counted = test::ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", path});
    if (!counted || !counted->contains("streams") || (*counted)["streams"].empty()) return 0;
    return std::atoi((*counted)["streams"][0].value("nb_read_frames", "0").c_str());
}

bool firstPacketIsKey(const std::string& path) {
    // The interval stops ffprobe after one packet, so the length of the file does not matter.
    const auto packets = test::ffprobe({"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries", "packet=flags", path});
    if (!packets || !packets->contains("packets") || (*packets)["packets"].empty()) return false;
    return (*packets)["packets"][0].value("flags", "").find('K') != std::string::npos;
}

std::string decodeErrors(const std::string& path) {
    // Fresh output times: the null output's fixed clock would take two close frames of a
    // variable-rate file for one and complain, which is no decoding error.
    const Outcome decoded = tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-fps_mode:v", "drop", "-f", "null", "-"});
    // The exit status is put in front so that a run which failed without a message does not return
    // the empty text that stands for success.
    return decoded.status == 0 ? decoded.err : "exit " + std::to_string(decoded.status) + ": " + decoded.err;
}

double framePsnr(const std::string& fileA, int a, const std::string& fileB, int b) { return framePsnrs(fileA, fileB, {{a, b}}).at(0); }

std::vector<double> framePsnrs(const std::string& fileA, const std::string& fileB, const std::vector<std::pair<int, int>>& pairs) {
    // Each file decoded once and split, one comparison per pair; each psnr reports under its
    // place in the graph, which follows the pairs' order.
    const auto trim = [](int frame) {
        // The end frame is exclusive, so frame 7 is trimmed as 7 to 8. Restarting both frames at
        // time zero lets psnr pair them although they come from different moments, and it needs
        // both in one pixel format.
        return "trim=start_frame=" + std::to_string(frame) + ":end_frame=" + std::to_string(frame + 1) + ",setpts=PTS-STARTPTS,format=yuv420p";
    };
    const std::string n = std::to_string(pairs.size());
    std::string graph = "[0:v]split=" + n;
    for (std::size_t i = 0; i < pairs.size(); ++i) graph += "[a" + std::to_string(i) + "]";
    graph += ";[1:v]split=" + n;
    for (std::size_t i = 0; i < pairs.size(); ++i) graph += "[b" + std::to_string(i) + "]";
    // The error level used elsewhere is left out here, because psnr prints its averages as
    // information on the error output.
    std::vector<std::string> args {"ffmpeg", "-nostdin", "-hide_banner", "-i", fileA, "-i", fileB, "-filter_complex"};
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string k = std::to_string(i);
        // For a first pair {3, 5} this adds a0 trimmed to frame 3 as x0, b0 trimmed to frame 5 as
        // y0, and a psnr of the two named o0.
        graph += ";[a" + k + "]" + trim(pairs[i].first) + "[x" + k + "];[b" + k + "]" + trim(pairs[i].second) + "[y" + k + "];[x" + k +
                 "][y" + k + "]psnr[o" + k + "]";
        outputs.insert(outputs.end(), {"-map", "[o" + k + "]", "-f", "null", "-"});
    }
    args.push_back(graph);
    args.insert(args.end(), outputs.begin(), outputs.end());
    const Outcome measured = tool(args);
    static const std::regex average(R"(Parsed_psnr_(\d+)[^\n]*average:(inf|[0-9.]+))");
    std::vector<std::pair<int, double>> found;
    for (auto it = std::sregex_iterator(measured.err.begin(), measured.err.end(), average); it != std::sregex_iterator(); ++it) {
        const auto& match = *it;
        // Identical frames have an infinite ratio, stored as 1000. The filter's number is kept as
        // an integer so that 10 sorts after 9, which brings the results back into the order of the
        // pairs.
        found.emplace_back(std::stoi(match[1]), match[2] == "inf" ? 1000 : std::atof(match[2].str().c_str()));
    }
    std::sort(found.begin(), found.end());
    std::vector<double> values(pairs.size(), -1);
    // Values are assigned only when every pair reported. With one absent, the rest would shift to
    // the wrong pairs, so all stay at -1.
    if (found.size() == pairs.size())
        for (std::size_t i = 0; i < pairs.size(); ++i) values[i] = found[i].second;
    return values;
}

std::vector<std::string> frameMd5s(const std::string& path, int first, int count) {
    const Outcome md5 = tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                              "trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(first + count),
                              "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream lines(md5.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The checksum is the last field and keeps the space after its comma, so compare these
        // strings with each other and not with a bare md5. A file with too few frames gives a
        // shorter list.
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// Reads each box's size and four-letter type and skips its content. The size includes the header,
// so a 32-byte box needs a seek of 24 after the 8 bytes read.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> boxes;
    unsigned char header[16];
    while (file.read(reinterpret_cast<char*>(header), 8)) {
        unsigned long long size = (static_cast<unsigned long long>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        size_t headerSize = 8;
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes long.
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(header + 8), 8)) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
            headerSize = 16;
        }
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // A size of 0 marks a box that runs to the end of the file. It is recorded first and then
        // ends the loop, which also keeps the subtraction below from wrapping.
        if (size < headerSize) break;
        file.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return boxes;
}

} // namespace korvessa::cuttest
