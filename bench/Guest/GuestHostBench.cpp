// CPU of the studio's side of a guest room: four guests' 720p30 H.265 cameras decoded as the
// host link decodes them (one decoder thread each, pictures kept in NV12) while the 1080p30
// program is encoded in H.265 from the compositor's BGRA as the host link encodes it, all at
// once; against one ffmpeg command line decoding the same four streams and encoding the same
// program pictures with the same x265 settings. Runs on the cores it is given (taskset -c ...),
// x265's workers and ffmpeg's held there too, and prints medians of several runs.
// Usage: guest_host_bench [seconds] [runs]

#include "BenchCores.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"

#include <cstdio>
#include <fstream>

using namespace korvessa;
using namespace korvessa::bench;
using janus::VideoCodec;

namespace {

constexpr int kGuests = 4, kFps = 30;
// Distinct program pictures, played round; a longer run repeats them.
constexpr int kProgramPictures = 20;

// A program picture as the compositor hands it over: BGRA, four moving quarters.
PixelBuffer programPicture(int i) {
    PixelBuffer f = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
    auto p = f.plane(0);
    for (int r = 0; r < 1080; ++r) {
        std::uint8_t* row = p.data() + r * f.bytesPerRow(0);
        for (int c = 0; c < 1920; ++c) {
            const unsigned h = static_cast<unsigned>(c * 7919 + r * 104729 + i) * 2654435761u;
            const int quarter = (r >= 540) * 2 + (c >= 960);
            const std::uint8_t v = static_cast<std::uint8_t>(40 + ((c + 6 * i) / 24 % 2) * 90 + (h >> 29) * 3);
            row[4 * c + 0] = static_cast<std::uint8_t>(v / (quarter + 1));
            row[4 * c + 1] = static_cast<std::uint8_t>(v - 20 * quarter);
            row[4 * c + 2] = static_cast<std::uint8_t>(255 - v);
            row[4 * c + 3] = 255;
        }
    }
    return f;
}

// As the host link asks of a guest's camera and opens its program encoder.
KVVideoEncoderOptions options(int width, int height, int bitrate) {
    KVVideoEncoderOptions o;
    o.kind = VideoCodec::H265;
    o.width = width;
    o.height = height;
    o.fps = kFps;
    o.bitrate = bitrate;
    o.keyFrameSeconds = 2;
    o.peakFactor = 1.5;
    return o;
}

using Units = std::vector<std::vector<std::uint8_t>>;

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int frames = seconds * kFps;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    CoreKeeper keeper(set);
    const auto dir = std::filesystem::temp_directory_path() / ("guest-host-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // The four guests' cameras as they arrive: 720p30 H.265 at 2.5 Mbit/s, also written for ffmpeg.
    std::vector<Units> guests(kGuests);
    for (int g = 0; g < kGuests; ++g) {
        auto enc = KVVideoEncoder::create(options(1280, 720, 2'500'000));
        if (!enc) {
            std::fprintf(stderr, "no H.265 encoder\n");
            return 1;
        }
        enc->setOnFrame([&](std::span<const std::uint8_t> d, std::uint32_t, bool) { guests[g].emplace_back(d.begin(), d.end()); });
        for (int i = 0; i < frames; ++i) enc->encode(texturedPicture(1280, 720, i, 977u * (g + 1), kFps), MediaTime {i, kFps});
        enc->invalidate();
        std::ofstream out(dir / ("guest" + std::to_string(g + 1) + ".hevc"), std::ios::binary);
        for (const auto& u : guests[g]) out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    }
    std::vector<PixelBuffer> program;
    {
        std::ofstream out(dir / "program.bgra", std::ios::binary);
        for (int i = 0; i < kProgramPictures; ++i) {
            program.push_back(programPicture(i));
            const PixelBuffer& f = program.back();
            for (int r = 0; r < 1080; ++r)
                out.write(reinterpret_cast<const char*>(f.plane(0).data() + r * f.bytesPerRow(0)), 1920 * 4);
        }
    }

    std::vector<double> ours, oursWall, theirs, theirsWall;
    for (int run = 0; run < runs; ++run) {
        std::atomic<int> shown {0}, sent {0};
        const double c0 = cpuOf(RUSAGE_SELF), w0 = now();
        {
            std::vector<std::thread> threads;
            for (int g = 0; g < kGuests; ++g)
                threads.emplace_back([&, g] {
                    KVVideoDecoder dec(VideoCodec::H265);
                    dec.setNativeOutput(true);
                    dec.onPicture = [&](const PixelBuffer&, std::uint32_t) { shown.fetch_add(1); };
                    std::uint32_t stamp = 0;
                    for (const auto& u : guests[g]) dec.decodeAnnexB(u.data(), u.size(), stamp += 90000 / kFps);
                });
            threads.emplace_back([&] {
                auto enc = KVVideoEncoder::create(options(1920, 1080, 6'000'000));
                enc->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { sent.fetch_add(1); });
                for (int i = 0; i < frames; ++i) enc->encode(program[i % kProgramPictures], MediaTime {i, kFps});
                enc->invalidate();
            });
            for (auto& t : threads) t.join();
        }
        ours.push_back(cpuOf(RUSAGE_SELF) - c0);
        oursWall.push_back(now() - w0);
        if (shown.load() < kGuests * frames * 9 / 10 || sent.load() < frames * 9 / 10)
            std::fprintf(stderr, "decoded %d of %d guest pictures, encoded %d of %d program pictures\n", shown.load(),
                         kGuests * frames, sent.load(), frames);

        // One ffmpeg doing the same: four single-threaded decodes, one x265 encode as ours.
        std::vector<std::string> args;
        for (int g = 0; g < kGuests; ++g)
            args.insert(args.end(), {"-threads", "1", "-f", "hevc", "-i", (dir / ("guest" + std::to_string(g + 1) + ".hevc")).string()});
        args.insert(args.end(), {"-stream_loop", std::to_string(frames / kProgramPictures), "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                 "1920x1080", "-r", "30", "-i", (dir / "program.bgra").string()});
        for (int g = 0; g < kGuests; ++g)
            args.insert(args.end(), {"-map", std::to_string(g) + ":v", "-pix_fmt", "nv12", "-f", "null", "-"});
        args.insert(args.end(), {"-map", std::to_string(kGuests) + ":v", "-frames:v", std::to_string(frames), "-c:v", "libx265",
                                 "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "6000000", "-maxrate", "9000000", "-bufsize",
                                 "9000000", "-g", "60", "-pix_fmt", "yuv420p", "-x265-params",
                                 "bframes=0:frame-threads=1:rc-lookahead=0:repeat-headers=1:log-level=error", "-f", "null", "-"});
        const double e0 = cpuOf(RUSAGE_CHILDREN), v0 = now();
        if (!ffmpeg(keeper, args)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs.push_back(cpuOf(RUSAGE_CHILDREN) - e0);
        theirsWall.push_back(now() - v0);
    }
    const double media = seconds;
    std::printf("host side of a room on %d cores: %d guests 720p30 H.265 decoded, 1080p30 H.265 program encoded; medians of %d runs of %d s:\n",
                CPU_COUNT(&set), kGuests, runs, seconds);
    std::printf("  ours   %.0f %% of one core, %.2f s wall for %d s of media\n", median(ours) / media * 100, median(oursWall), seconds);
    std::printf("  ffmpeg %.0f %% of one core, %.2f s wall for %d s of media\n", median(theirs) / media * 100, median(theirsWall),
                seconds);
    std::printf("  ratio ours/ffmpeg CPU %.2f\n", median(ours) / median(theirs));
    std::filesystem::remove_all(dir);
    return 0;
}
