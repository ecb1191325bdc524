// Wall time and CPU of a guest's visit: each frame the guest encodes its 1080p camera picture in
// H.265 as its link does, decodes one 1080p H.265 program picture from the host and scales it
// for its program view. Two ways, interleaved run by run:
//   serial     one stage after another on one thread, the encoder on one picture at a time,
//              the decoder on one thread (as this benchmark measured the visit before);
//   pipelined  as the guest runs them: the encoder on its own thread with two pictures in
//              work, the decoder on another with its rows shared out, the view's scaling on the
//              previews' worker, no stage waiting for another's frame;
// against the ffmpeg command line doing the same encode and decode (libx265 ultrafast and zero
// latency, its H.265 decoder). Runs on the cores it is given (taskset -c ...), its x265 workers
// and ffmpeg's held there too and as many as those cores, and prints medians of several runs; a
// 30 fps visit needs 33.3 ms or less a frame. Usage: guest_visit_bench [frames] [runs]

#include "BenchCores.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"

#include <cstdio>
#include <fstream>

using namespace korvessa;
using namespace korvessa::bench;
using janus::VideoCodec;

namespace {

// The guest's program view in a 1920 x 1080 window.
const QSize kView(1280, 720);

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

// As the guest link opens its camera encoder (2 s key frames, 150 % peaks, two pictures in work
// at 1080p30).
KVVideoEncoderOptions cameraOptions(bool overlap = true) {
    KVVideoEncoderOptions o;
    o.kind = VideoCodec::H265;
    o.width = 1920;
    o.height = 1080;
    o.fps = 30;
    o.bitrate = 6'000'000;
    o.keyFrameSeconds = 2;
    o.peakFactor = 1.5;
    o.overlapPictures = overlap;
    return o;
}

using Units = std::vector<std::vector<std::uint8_t>>;

struct Figures {
    double wall = 0, cpu = 0, encoding = 0, decoding = 0;  // ms a frame
    int sent = 0, decoded = 0;
};

Figures serial(const std::vector<PixelBuffer>& camera, const Units& program) {
    const int frames = int(camera.size());
    auto enc = KVVideoEncoder::create(cameraOptions(false));
    KVVideoDecoder dec(VideoCodec::H265);
    dec.setNativeOutput(true);
    Figures f;
    enc->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { ++f.sent; });
    dec.onPicture = [&](const PixelBuffer& picture, std::uint32_t) {
        ++f.decoded;
        (void)PreviewScaler::scaled(picture, kView, PreviewScaler::Quality::smooth);
    };
    const double c0 = cpuOf(RUSAGE_SELF), w0 = now();
    std::uint32_t stamp = 0;
    for (int i = 0; i < frames; ++i) {
        const double t0 = now();
        enc->encode(camera[i], camera[i].presentationTime());
        const double t1 = now();
        if (std::size_t(i) < program.size()) dec.decodeAnnexB(program[i].data(), program[i].size(), stamp += 3000);
        f.encoding += t1 - t0;
        f.decoding += now() - t1;
    }
    enc->invalidate();
    f.wall = (now() - w0) / frames * 1000;
    f.cpu = (cpuOf(RUSAGE_SELF) - c0) / frames * 1000;
    f.encoding = f.encoding / frames * 1000;
    f.decoding = f.decoding / frames * 1000;
    return f;
}

Figures pipelined(const std::vector<PixelBuffer>& camera, const Units& program) {
    const int frames = int(camera.size());
    Figures f;
    PreviewScaler view(PreviewScaler::Quality::smooth);
    const double c0 = cpuOf(RUSAGE_SELF), w0 = now();
    std::thread encoding([&] {
        auto enc = KVVideoEncoder::create(cameraOptions());
        enc->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { ++f.sent; });
        const double t0 = now();
        for (const auto& picture : camera) enc->encode(picture, picture.presentationTime());
        enc->invalidate();
        f.encoding = (now() - t0) / frames * 1000;
    });
    std::thread decoding([&] {
        KVVideoDecoder dec(VideoCodec::H265);
        dec.setNativeOutput(true);
        dec.onPicture = [&](const PixelBuffer& picture, std::uint32_t) {
            ++f.decoded;
            view.offer(picture, kView);
        };
        const double t0 = now();
        std::uint32_t stamp = 0;
        for (const auto& unit : program) dec.decodeAnnexB(unit.data(), unit.size(), stamp += 3000);
        f.decoding = (now() - t0) / frames * 1000;
    });
    encoding.join();
    decoding.join();
    PreviewScaler::settle();
    f.wall = (now() - w0) / frames * 1000;
    f.cpu = (cpuOf(RUSAGE_SELF) - c0) / frames * 1000;
    return f;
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
    Units program;
    {
        auto enc = KVVideoEncoder::create(cameraOptions(false));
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

    std::vector<Figures> before, after;
    std::vector<double> theirs, theirsWall;
    for (int run = 0; run < runs; ++run) {
        for (int way = 0; way < 2; ++way) {
            // Odd runs start with the other way, so neither always runs on a warmer machine.
            const bool first = (run + way) % 2 == 0;
            const Figures f = first ? serial(camera, program) : pipelined(camera, program);
            if (f.sent < frames * 9 / 10 || f.decoded < frames * 9 / 10)
                std::fprintf(stderr, "%s: encoded %d, decoded %d of %d pictures\n", first ? "serial" : "pipelined", f.sent, f.decoded,
                             frames);
            (first ? before : after).push_back(f);
        }

        const double e0 = cpuOf(RUSAGE_CHILDREN), v0 = now();
        const bool encoded = ffmpeg(keeper, {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "30", "-i",
                                              (dir / "camera.nv12").string(), "-c:v", "libx265", "-preset", "ultrafast", "-tune",
                                              "zerolatency", "-b:v", "6000000", "-maxrate", "9000000", "-bufsize", "9000000",
                                              "-g", "60", "-pix_fmt", "yuv420p", "-x265-params",
                                              "bframes=0:rc-lookahead=0:repeat-headers=1:log-level=error:pools=" + std::to_string(CPU_COUNT(&set)),
                                              "-f", "null", "-"});
        const bool decoded = ffmpeg(keeper, {"-f", "hevc", "-i", (dir / "program.hevc").string(), "-pix_fmt", "nv12", "-f", "null", "-"});
        if (!encoded || !decoded) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs.push_back((cpuOf(RUSAGE_CHILDREN) - e0) / frames * 1000);
        theirsWall.push_back((now() - v0) / frames * 1000);
    }
    const auto med = [](const std::vector<Figures>& all, double Figures::*field) {
        std::vector<double> v;
        for (const auto& f : all) v.push_back(f.*field);
        return median(v);
    };
    std::printf("visit on %d cores (1080p30 H.265 out, 1080p H.265 in, scaled to %dx%d), medians of %d interleaved runs of %d frames:\n",
                CPU_COUNT(&set), kView.width(), kView.height(), runs, frames);
    for (const auto& [name, all] : {std::pair {"serial   ", &before}, std::pair {"pipelined", &after}})
        std::printf("  %s %.2f ms wall/frame (%.1f fps), %.2f ms CPU/frame; encoding %.2f ms, decoding %.2f ms a frame\n", name,
                    med(*all, &Figures::wall), 1000 / med(*all, &Figures::wall), med(*all, &Figures::cpu), med(*all, &Figures::encoding),
                    med(*all, &Figures::decoding));
    std::printf("  ffmpeg    %.2f ms CPU/frame, %.2f ms wall/frame (encode, then decode)\n", median(theirs), median(theirsWall));
    std::printf("  wall pipelined/serial %.2f, CPU pipelined/ffmpeg %.2f\n", med(after, &Figures::wall) / med(before, &Figures::wall),
                med(after, &Figures::cpu) / median(theirs));
    std::filesystem::remove_all(dir);
    return 0;
}
