// CPU of a guest's visit: each 1/30 s the guest encodes its 1080p camera picture in H.265 as
// its link does and decodes one 1080p H.265 program picture from the host, against the ffmpeg
// command line doing the same on the same pictures (libx265 ultrafast and zero latency, and its
// H.265 decoder). Runs on the cores it is given (taskset -c ...), its x265 workers and ffmpeg's
// held there too, and prints medians of several runs. Usage: guest_visit_bench [frames] [runs]

#include "BenchCores.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"

#include <cstdio>
#include <fstream>

using namespace korvessa;
using namespace korvessa::bench;
using janus::VideoCodec;

namespace {

std::vector<PixelBuffer> makeFrames(int width, int height, int count, unsigned seed) {
    std::vector<PixelBuffer> frames;
    for (int i = 0; i < count; ++i) frames.push_back(texturedPicture(width, height, i, seed));
    return frames;
}

void writeRaw(const std::vector<PixelBuffer>& frames, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& f : frames)
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < f.planeHeight(p); ++r)
                out.write(reinterpret_cast<const char*>(f.plane(p).data() + r * f.bytesPerRow(p)), f.width());
}

// As the guest link opens its camera encoder (2 s key frames, 150 % peaks).
KVVideoEncoderOptions cameraOptions() {
    KVVideoEncoderOptions o;
    o.kind = VideoCodec::H265;
    o.width = 1920;
    o.height = 1080;
    o.fps = 30;
    o.bitrate = 6'000'000;
    o.keyFrameSeconds = 2;
    o.peakFactor = 1.5;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    CoreKeeper keeper(set);
    const auto dir = std::filesystem::temp_directory_path() / ("guest-visit-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    const auto camera = makeFrames(1920, 1080, frames, 0);
    writeRaw(camera, dir / "camera.nv12");
    // The host's program as it arrives: 1080p H.265 access units, also written for ffmpeg.
    std::vector<std::vector<std::uint8_t>> program;
    {
        auto enc = KVVideoEncoder::create(cameraOptions());
        if (!enc) {
            std::fprintf(stderr, "no H.265 encoder\n");
            return 1;
        }
        enc->setOnFrame([&](std::span<const std::uint8_t> d, std::uint32_t, bool) { program.emplace_back(d.begin(), d.end()); });
        for (const auto& f : makeFrames(1920, 1080, frames, 12345)) enc->encode(f, f.presentationTime());
        enc->invalidate();
        std::ofstream out(dir / "program.hevc", std::ios::binary);
        for (const auto& u : program) out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    }

    // The link encodes on the camera's thread and decodes on its own: each alone must keep up.
    std::vector<double> ours, oursWall, oursEncode, oursDecode, theirs, theirsWall;
    for (int run = 0; run < runs; ++run) {
        auto enc = KVVideoEncoder::create(cameraOptions());
        KVVideoDecoder dec(VideoCodec::H265);
        dec.setNativeOutput(true);
        int sent = 0, shown = 0;
        enc->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { ++sent; });
        dec.onPicture = [&](const PixelBuffer&, std::uint32_t) { ++shown; };
        const double c0 = cpuOf(RUSAGE_SELF), w0 = now();
        std::uint32_t stamp = 0;
        double encoding = 0, decoding = 0;
        for (int i = 0; i < frames; ++i) {
            const double t0 = now();
            enc->encode(camera[i], camera[i].presentationTime());
            const double t1 = now();
            if (static_cast<std::size_t>(i) < program.size()) dec.decodeAnnexB(program[i].data(), program[i].size(), stamp += 3000);
            encoding += t1 - t0;
            decoding += now() - t1;
        }
        enc->invalidate();
        oursEncode.push_back(encoding / frames * 1000);
        oursDecode.push_back(decoding / frames * 1000);
        ours.push_back((cpuOf(RUSAGE_SELF) - c0) / frames * 1000);
        oursWall.push_back((now() - w0) / frames * 1000);
        if (shown < frames * 9 / 10) std::fprintf(stderr, "shown %d of %d program pictures\n", shown, frames);

        const double e0 = cpuOf(RUSAGE_CHILDREN), v0 = now();
        const bool encoded = ffmpeg(keeper, {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "30", "-i",
                                              (dir / "camera.nv12").string(), "-c:v", "libx265", "-preset", "ultrafast", "-tune",
                                              "zerolatency", "-b:v", "6000000", "-maxrate", "9000000", "-bufsize", "9000000",
                                              "-g", "60", "-pix_fmt", "yuv420p", "-x265-params",
                                              "bframes=0:rc-lookahead=0:repeat-headers=1:log-level=error", "-f", "null", "-"});
        const bool decoded = ffmpeg(keeper, {"-f", "hevc", "-i", (dir / "program.hevc").string(), "-pix_fmt", "nv12", "-f", "null", "-"});
        if (!encoded || !decoded) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs.push_back((cpuOf(RUSAGE_CHILDREN) - e0) / frames * 1000);
        theirsWall.push_back((now() - v0) / frames * 1000);
    }
    std::printf("visit on %d cores (1080p30 H.265 out, 1080p H.265 in), medians of %d runs of %d frames:\n", CPU_COUNT(&set), runs,
                frames);
    std::printf("  ours   %.2f ms CPU/frame (%.0f %% of one core at 30 fps), %.2f ms wall/frame\n", median(ours), median(ours) * 3,
                median(oursWall));
    std::printf("         of which %.2f ms encoding and %.2f ms decoding a frame\n", median(oursEncode), median(oursDecode));
    std::printf("  ffmpeg %.2f ms CPU/frame (%.0f %% of one core at 30 fps), %.2f ms wall/frame\n", median(theirs),
                median(theirs) * 3, median(theirsWall));
    std::filesystem::remove_all(dir);
    return 0;
}
