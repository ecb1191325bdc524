// CPU cost of the program recorder against the ffmpeg command line encoding the same frames
// with the same settings: 60 s of 720p30 NV12 program frames by default.
//   record_bench [--seconds N] [--unpaced] [--keep FOLDER]
// The recorder is fed in real time (as the compositor would), each frame carrying its program
// time; ffmpeg reads at the native rate too (-re), or as fast as it can with --unpaced.

#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Encodes the same repeating frames twice, first with the recorder inside this process and then
// with an ffmpeg child fed through a pipe, and compares the CPU time. The frames are made
// beforehand and shared by both, so drawing them is charged to neither. Each side's time is read
// before it starts and again once its movie is finished, so closing the file is included. The
// recorder's share comes from the process's own usage and ffmpeg's from that of its children,
// which is why the child must be waited for before the second reading.
constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr std::int64_t kBitrate = 6'000'000;
constexpr const char* kPreset = "veryfast";  // the recorder's own choice without a hardware encoder

// The argument picks this process or its children. The system adds a child's time only after it
// has ended and been waited for.
double cpuSeconds(int who) {
    rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A moving scene: bars sliding over a gradient, with a bright square crossing the picture.
std::vector<PixelBuffer> makeFrames(int count) {
    std::vector<PixelBuffer> frames;
    for (int n = 0; n < count; ++n) {
        PixelBuffer frame = PixelBuffer::create(kWidth, kHeight, PixelFormat::nv12Video);
        auto y = frame.plane(0);
        for (int row = 0; row < kHeight; ++row)
            for (int x = 0; x < kWidth; ++x) {
                // The gradient stays between 16 and 215 and moves on by 3 levels a frame.
                int v = 16 + (x / 4 + row / 8 + n * 3) % 200;
                // Every other 64-pixel bar is inverted and flattened: 16 becomes 227 and 215
                // becomes 128. The bars shift by 8 pixels a frame.
                if (((x + n * 8) / 64) % 2) v = 235 - v / 2;
                // The square is 119 pixels on a side and its centre moves 20 pixels a frame, from
                // x = 0 to x = 1180 over the 60 frames.
                if (std::abs(x - n * 20) < 60 && std::abs(row - 360) < 60) v = 235;
                y[row * frame.bytesPerRow(0) + x] = static_cast<std::uint8_t>(v);
            }
        auto uv = frame.plane(1);
        for (int row = 0; row < kHeight / 2; ++row)
            for (int x = 0; x < kWidth / 2; ++x) {
                // Chroma stays between 96 and 159, near the neutral 128. U and V bytes alternate,
                // hence the step of two.
                uv[row * frame.bytesPerRow(1) + 2 * x] = static_cast<std::uint8_t>(96 + (x + n) % 64);
                uv[row * frame.bytesPerRow(1) + 2 * x + 1] = static_cast<std::uint8_t>(96 + (row + 2 * n) % 64);
            }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A pipe may accept only part of the data, so writing goes on from where it stopped. Returns false
// when a write fails or takes nothing.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool paced = true;
    std::filesystem::path folder;
    // Unknown arguments are skipped without a message, and so is an option that lacks its value.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::stod(argv[++i]);
        else if (!std::strcmp(argv[i], "--unpaced")) paced = false;
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) folder = argv[++i];
    }
    av_log_set_level(AV_LOG_ERROR);
    const bool keep = !folder.empty();
    if (!keep) folder = std::filesystem::temp_directory_path() / ("korvessa-record-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const int total = static_cast<int>(seconds * kFps);
    // Two seconds of pictures, 60 frames or about 83 MB, repeat for the whole run instead of
    // keeping all 1800 of a minute in memory.
    const auto frames = makeFrames(2 * kFps);
    DispatchQueue::main();

    // The recorder.
    ShowRecorder recorder;
    recorder.setSoftwarePreset(kPreset);
    // Read before start, so that opening the encoder and the movie counts, as it does for ffmpeg.
    const double ownBefore = cpuSeconds(RUSAGE_SELF);
    const auto wallBefore = std::chrono::steady_clock::now();
    const auto movie = recorder.start(folder / "recorder.mov", kWidth, kHeight, kFps, kBitrate, false, false, false,
                                      PixelFormat::nv12Video);
    auto next = std::chrono::steady_clock::now();
    const std::int64_t origin = HostClock::nowNanos();
    for (int i = 0; i < total; ++i) {
        // Paced frames wait for their turn on a fixed schedule. Unpaced ones wait until all but
        // eight of the earlier frames are written or dropped: frame 100 waits for 92. This keeps
        // the loop from flooding the recorder.
        if (paced) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1'000'000 / kFps);
        } else {
            while (recorder.snapshot().frames + recorder.snapshot().dropped < i - 8) std::this_thread::sleep_for(1ms);
        }
        PixelBuffer frame = frames[static_cast<std::size_t>(i) % frames.size()];
        // The time comes from the frame's number and not from the clock, so a thread that wakes
        // late leaves the spacing even. Frame 45 lies 1.5 s after origin.
        frame.setPresentationTime(MediaTime::fromNanos(origin + static_cast<std::int64_t>(i) * 1'000'000'000 / kFps));
        recorder.append(frame);
    }
    std::optional<ShowRecordResult> result;
    // Stopping finishes the movie in the background and reports through the callback, so the main
    // queue is drained until the result arrives, for at most 120 seconds. Reading the CPU time
    // only afterwards includes that last work.
    recorder.stop([&](const ShowRecordResult& r) { result = r; });
    DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 120s);
    const double ownCPU = cpuSeconds(RUSAGE_SELF) - ownBefore;
    const double ownWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Covers both a result that never came and one that reports no saved movie.
    if (!result || !result->saved) {
        std::fprintf(stderr, "the recorder saved nothing: %s\n", result && result->message ? result->message->c_str() : "");
        return 1;
    }

    // The ffmpeg command line with the same encoder settings and movie layout.
    const auto reference = folder / "ffmpeg.mov";
    ChildProcess::Options options;
    // The key frame distance is 2 * 30 = 60 frames, with no B-frames and no extra key frames at
    // scene cuts, and a movie fragment lasts up to 5000000 microseconds, or 5 s. Where -re is not
    // wanted, -nostats fills its place in the list, as an empty argument would be taken for a file
    // name.
    options.arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "nv12",
                         "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-framerate", std::to_string(kFps),
                         paced ? "-re" : "-nostats", "-i", "pipe:0", "-c:v", "libx264", "-preset", kPreset, "-profile:v", "high",
                         "-b:v", std::to_string(kBitrate), "-g", std::to_string(2 * kFps), "-bf", "0",
                         "-x264-params", "scenecut=0", "-forced-idr", "1", "-color_primaries", "bt709",
                         "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv",
                         "-movflags", "empty_moov+default_base_moof", "-frag_duration", "5000000",
                         "-flush_packets", "1", "-f", "mov", reference.string()};
    options.pipeStdin = true;
    options.pipeStdout = false;
    options.pipeStderr = false;
    // The ffmpeg tool reads stdin on the other end of the pipe: the writes below stall when it is busy.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto ffmpegWallBefore = std::chrono::steady_clock::now();
    std::unique_ptr<ChildProcess> child;
    if (auto started = ChildProcess::spawn(options)) child = std::move(*started);
    if (!child) {
        std::fprintf(stderr, "ffmpeg did not start\n");
        return 1;
    }
    const std::size_t lumaBytes = static_cast<std::size_t>(kWidth) * kHeight;
    // Raw video on a pipe has no row padding, so each frame is packed into exactly 1280 * 720 * 3
    // / 2 = 1382400 bytes. ffmpeg finds frame borders by that size alone.
    std::vector<std::uint8_t> packed(lumaBytes * 3 / 2);
    for (int i = 0; i < total; ++i) {
        const PixelBuffer& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        for (int row = 0; row < kHeight; ++row)
            std::memcpy(packed.data() + static_cast<std::size_t>(row) * kWidth, frame.plane(0).data() + row * frame.bytesPerRow(0), kWidth);
        for (int row = 0; row < kHeight / 2; ++row)
            std::memcpy(packed.data() + lumaBytes + static_cast<std::size_t>(row) * kWidth,
                        frame.plane(1).data() + row * frame.bytesPerRow(1), kWidth);
        // A failed write usually means ffmpeg has ended early. The loop only stops here; the exit
        // status below tells whether the run failed.
        if (!writeAll(child->stdinFd(), packed.data(), packed.size())) break;
    }
    // Closing the pipe tells ffmpeg that the input is over. Without it ffmpeg would keep reading
    // while wait blocks on it.
    child->closeStdin();
    const int status = child->wait();
    // Must follow wait, or the child's time would not be included yet.
    const double ffmpegCPU = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double ffmpegWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ffmpegWallBefore).count();
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed with status %d\n", status);
        return 1;
    }

    std::printf("frames: %d of %dx%d at %d fps, libx264 %s, %.1f Mbit/s\n", total, kWidth, kHeight, kFps, kPreset,
                kBitrate / 1e6);
    // This figure includes the feeding loop, which runs in the same process. Packing and writing
    // frames for ffmpeg also happens here and is therefore not part of ffmpeg's figure.
    std::printf("recorder: %.2f s CPU over %.2f s (%d written, %d dropped, %.1f MB)\n", ownCPU, ownWall, result->frames,
                result->dropped, static_cast<double>(result->bytes) / 1e6);
    std::printf("ffmpeg:   %.2f s CPU over %.2f s (%.1f MB)\n", ffmpegCPU, ffmpegWall,
                static_cast<double>(std::filesystem::file_size(reference)) / 1e6);
    // Above 1 the recorder used more CPU than ffmpeg, below 1 less. It prints 0 when no child time
    // was measured, which avoids a division by zero.
    std::printf("ratio (recorder / ffmpeg CPU): %.2f\n", ffmpegCPU > 0 ? ownCPU / ffmpegCPU : 0.0);
    // A folder given with --keep stays, with both movies in it for comparison.
    if (!keep) std::filesystem::remove_all(folder);
    (void)movie;
    return 0;
}
