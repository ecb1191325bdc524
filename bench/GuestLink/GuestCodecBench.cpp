// CPU per picture of the guest link's encoder (1080p30 program, H.265 and H.264) and decoder
// (720p guest camera), against the ffmpeg command line on the same pictures and settings.
// Prints the median of several runs. Usage: guest_codec_bench [frames] [runs]

#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "Platform/ChildProcess.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace korvessa;
using janus::VideoCodec;

namespace {

// Measures encode and decode cost for each codec, in this process and in ffmpeg. The library's
// work is read from this process's own processor time, ffmpeg's from that of its finished child
// processes. Pictures are made once and kept in memory, with the 1080p set also written raw for
// ffmpeg. For each codec a 720p stream is encoded first, and the same units then feed both
// decoders. Every run takes the four measurements one after another, and the medians are printed
// per codec.
double selfCpu() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// The system adds a child to this total only once it has ended and been waited for, so the second
// reading must come after ChildProcess::run has returned.
double childCpu() {
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Moving pattern with some texture, NV12 video range.
std::vector<PixelBuffer> makeFrames(int width, int height, int count) {
    std::vector<PixelBuffer> frames;
    for (int i = 0; i < count; ++i) {
        PixelBuffer f = PixelBuffer::create(width, height, PixelFormat::nv12Video);
        auto y = f.plane(0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                // Unsigned arithmetic wraps, which scatters neighbouring pixels. The top three
                // bits give 0 to 7, and as i plays no part the texture stands still while the bars
                // move over it.
                const unsigned h = static_cast<unsigned>(c * 7919 + r * 104729) * 2654435761u;
                // Bars 32 pixels wide shift 4 pixels a picture, so the pattern repeats after 16
                // pictures. Column 28 is dark at i = 0 and bright at i = 1, when (28 + 4) / 32 is
                // 1. Values stay within 32 to 142.
                y[r * f.bytesPerRow(0) + c] = static_cast<std::uint8_t>(32 + ((c + 4 * i) / 32 % 2) * 96 + (h >> 29) * 2);
            }
        auto uv = f.plane(1);
        // Half as many rows as luma but the same number of bytes in each, since NV12 interleaves
        // the two chroma components; values run from 96 to 159.
        for (int r = 0; r < f.planeHeight(1); ++r)
            for (int c = 0; c < width; ++c) uv[r * f.bytesPerRow(1) + c] = static_cast<std::uint8_t>(96 + (r + c + i) % 64);
        f.setPresentationTime(MediaTime {i, 30});
        frames.push_back(f);
    }
    return frames;
}

// Writes only the visible bytes of each row, because ffmpeg's rawvideo reader expects no padding.
// A 1920x1080 picture comes to 3,110,400 bytes, and any padding left in would shift everything
// after it.
void writeRaw(const std::vector<PixelBuffer>& frames, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& f : frames)
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < f.planeHeight(p); ++r)
                out.write(reinterpret_cast<const char*>(f.plane(p).data() + r * f.bytesPerRow(p)), f.width());
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper middle value
// (index 2 of 4), and the list must not be empty, which holds here because runs is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

KVVideoEncoderOptions options(VideoCodec kind, int width, int height) {
    KVVideoEncoderOptions o;
    o.kind = kind;
    o.width = width;
    o.height = height;
    o.fps = 30;
    // Must stay equal to the -b:v value in ffmpegEncode, or the two encoders would be compared at
    // different rates.
    o.bitrate = 6'000'000;
    return o;
}

std::vector<std::string> ffmpegEncode(VideoCodec kind, const std::string& raw, int width, int height) {
    const bool hevc = kind == VideoCodec::H265;
    const std::string preset = hevc ? "ultrafast" : "superfast";
    std::vector<std::string> a {"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                                std::to_string(width) + "x" + std::to_string(height), "-r", "30", "-i", raw,
                                "-c:v", hevc ? "libx265" : "libx264", "-preset", preset, "-tune", "zerolatency",
                                "-b:v", "6000000", "-maxrate", "9000000", "-bufsize", "9000000", "-g", "120"};
    // libx265 takes planar input, so ffmpeg converts from NV12 first and that conversion counts in
    // its figure; libx264 accepts NV12 directly.
    if (hevc) {
        a.insert(a.end(), {"-pix_fmt", "yuv420p", "-x265-params",
                           "bframes=0:frame-threads=1:rc-lookahead=0:repeat-headers=1:log-level=error"});
    } else {
        a.insert(a.end(), {"-pix_fmt", "nv12", "-x264-params", "bframes=0:repeat-headers=1"});
    }
    // Goes last because ffmpeg applies options to the output that follows them. The null output
    // discards the stream, so no file writing is measured.
    a.insert(a.end(), {"-f", "null", "-"});
    return a;
}

} // namespace

int main(int argc, char** argv) {
    // Anything below 10, including text that reads as 0, becomes 10.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The process id keeps two benches running at once out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("guest-codec-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // Every picture stays in memory: 150 frames take about 467 MB at 1080p and 207 MB more at
    // 720p.
    const auto program = makeFrames(1920, 1080, frames);
    const auto camera = makeFrames(1280, 720, frames);
    writeRaw(program, dir / "program.nv12");

    for (VideoCodec kind : {VideoCodec::H265, VideoCodec::H264}) {
        const char* name = kind == VideoCodec::H265 ? "H.265" : "H.264";
        std::vector<double> ours, theirs, decode, ffdecode;
        // 720p stream to decode, and the same bytes for ffmpeg.
        std::vector<std::vector<std::uint8_t>> units;
        {
            auto enc = KVVideoEncoder::create(options(kind, 1280, 720));
            enc->setOnFrame([&](std::span<const std::uint8_t> d, std::uint32_t, bool) { units.emplace_back(d.begin(), d.end()); });
            for (const auto& f : camera) enc->encode(f, f.presentationTime());
            enc->invalidate();
            // Leaving this block closes the file, so all of it is written before ffmpeg opens it.
            // The second codec overwrites the first one's stream.
            std::ofstream out(dir / "camera.es", std::ios::binary);
            for (const auto& u : units) out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
        }
        for (int run = 0; run < runs; ++run) {
            auto enc = KVVideoEncoder::create(options(kind, 1920, 1080));
            std::size_t out = 0;
            enc->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { ++out; });
            // Starts after the encoder is created and is read again before invalidate(), so
            // neither is in the figure, whereas ffmpeg's includes its start-up and reading the raw
            // file.
            const double t0 = selfCpu();
            for (const auto& f : program) enc->encode(f, f.presentationTime());
            ours.push_back((selfCpu() - t0) / frames * 1000);
            enc->invalidate();

            const double c0 = childCpu();
            auto r = ChildProcess::run(ffmpegEncode(kind, (dir / "program.nv12").string(), 1920, 1080));
            if (!r || r->status != 0) {
                std::fprintf(stderr, "ffmpeg encode failed\n");
                return 1;
            }
            theirs.push_back((childCpu() - c0) / frames * 1000);

            KVVideoDecoder dec(kind);
            dec.setNativeOutput(true);
            int pictures = 0;
            dec.onPicture = [&](const PixelBuffer&, std::uint32_t) { ++pictures; };
            const double d0 = selfCpu();
            std::uint32_t stamp = 0;
            // Stamps rise by 3000 a unit, starting at 3000, so no two units share one.
            for (const auto& u : units) dec.decodeAnnexB(u.data(), u.size(), stamp += 3000);
            decode.push_back((selfCpu() - d0) / frames * 1000);
            // A shortfall is only reported: the run still counts, and its time is divided by
            // frames, not by the pictures decoded.
            if (pictures != frames) std::fprintf(stderr, "decoded %d of %d\n", pictures, frames);

            const double e0 = childCpu();
            // Held to one thread, reading the same bytes the decoder above was given.
            r = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f",
                                   kind == VideoCodec::H265 ? "hevc" : "h264", "-i", (dir / "camera.es").string(),
                                   "-pix_fmt", "nv12", "-f", "null", "-"});
            if (!r || r->status != 0) {
                std::fprintf(stderr, "ffmpeg decode failed\n");
                return 1;
            }
            ffdecode.push_back((childCpu() - e0) / frames * 1000);
        }
        std::printf("%s encode 1080p30: ours %.2f ms CPU/frame, ffmpeg %.2f ms CPU/frame\n", name, median(ours), median(theirs));
        std::printf("%s decode 720p:    ours %.2f ms CPU/frame, ffmpeg %.2f ms CPU/frame\n", name, median(decode), median(ffdecode));
    }
    // Waits until both codecs are done, as program.nv12 is written once and read in every run.
    std::filesystem::remove_all(dir);
    return 0;
}
