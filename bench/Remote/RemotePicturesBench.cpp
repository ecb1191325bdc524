// The phone remote's picture paths, medians over repeated runs: a scene thumbnail (gathering on
// the calling thread, drawing and JPEG on a worker), the program still, and the preview encoders
// from 1080p program pictures (pull to encoded picture), beside ffmpeg's own libx264 / libx265
// encoding the same pictures at the same settings.

#include "KorvessaCore/Remote/PreviewStill.hpp"
#include "KorvessaCore/Remote/PreviewStream.hpp"
#include "KorvessaCore/Remote/SceneThumbnails.hpp"
#include "Platform/ChildProcess.hpp"

#include <sys/resource.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

using namespace korvessa;
using Clock = std::chrono::steady_clock;

namespace {

// Sums the user time of the process's threads and leaves system time out, so the result compares
// with the utime figure that ffmpegPerFrame reads.
double processCpuMs() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto msOf = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return msOf(usage.ru_utime);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value because it sorts it, so the caller's order stays as it was. An even
// count averages the two middle values: 1, 2, 3, 4 gives 2.5. An empty input gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Paints a picture that depends only on n. Successive pictures differ over the whole frame, which
// gives the encoders motion to code rather than a still.
PixelBuffer programPicture(int n) {
    PixelBuffer picture = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
    auto pixels = picture.plane(0);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            // Rows are found through bytesPerRow, since a row may be longer than its 1920 * 4
            // bytes of pixels.
            std::uint8_t* p = pixels.data() + y * picture.bytesPerRow(0) + x * 4;
            // A blue ramp that moves 8 levels per picture and wraps at 256.
            p[0] = static_cast<std::uint8_t>((x + n * 8) & 0xFF);
            p[1] = static_cast<std::uint8_t>(y * 255 / 1080);
            // A checkerboard of 120-pixel squares whose red is 0 or 180. Adding n swaps the two
            // values on each new picture.
            p[2] = static_cast<std::uint8_t>(((x / 120 + y / 120 + n) % 2) * 180);
            p[3] = 255;
        }
    return picture;
}

void thumbnails() {
    std::vector<std::shared_ptr<const QImage>> pictures;
    for (int i = 0; i < 4; ++i) {
        auto image = std::make_shared<QImage>(1280, 720, QImage::Format_ARGB32_Premultiplied);
        image->fill(QColor::fromHsv(i * 80, 200, 200));
        // The painter is a temporary, so painting has ended by the close of this statement, before
        // the image is shared as const.
        QPainter(image.get()).fillRect(100, 100, 600, 300, Qt::white);
        pictures.push_back(image);
    }
    std::vector<ShowContainer> boxes;
    for (int i = 0; i < 4; ++i) {
        ShowContainer b;
        b.id = "b" + std::to_string(i);
        // Remainder gives the column and integer division the row: box 3 lands at 0.5, 0.5, the
        // lower right quarter.
        b.setRect({(i % 2) * 0.5, (i / 2) * 0.5, 0.5, 0.5});
        // The camera's id is the index of its picture as text, which lookup below turns back into
        // a number. An id that isn't a number would make std::stoi throw.
        b.fills = {StageFill::camera(std::to_string(i))};
        // Masks and cell frames are keyed by the fill's token, so the fills must be set first.
        if (i == 1) b.masks[b.fills[0].token()] = ShowImageMask::rounded;
        if (i == 2) b.cellFrames[b.fills[0].token()] = CellFrame {4, "FFFFFF", 0.5};
        boxes.push_back(b);
    }
    ShowGfxFrame gfx;
    ShowOverlayDraw overlay;
    overlay.image = QImage(960, 120, QImage::Format_ARGB32_Premultiplied);
    overlay.image.fill(QColor(20, 20, 80, 220));
    overlay.rect = {100, 80, 960, 120};
    gfx.overlays.push_back(overlay);
    const auto lookup = [&](const StageFill& fill) {
        SourcePicture p;
        p.picture = pictures[static_cast<std::size_t>(std::stoi(fill.id()))];
        return std::optional<SourcePicture>(p);
    };
    std::vector<double> gather, draw, still;
    std::size_t bytes = 0;
    for (int run = 0; run < 60; ++run) {
        const auto t0 = Clock::now();
        const SceneThumbJob job = SceneThumbnails::job("s", boxes, 16.0 / 9.0, &gfx, {1920, 1080}, lookup);
        const auto t1 = Clock::now();
        // Called directly on this thread, so the time holds no queueing or thread hand-over.
        const auto thumb = SceneThumbnails::encode(job);
        const auto t2 = Clock::now();
        gather.push_back(ms(t1 - t0));
        draw.push_back(ms(t2 - t1));
        // Keeps the size from the last run only, or 0 if that run gave no thumbnail.
        bytes = thumb ? thumb->jpeg.size() : 0;
    }
    const PixelBuffer program = programPicture(0);
    for (int run = 0; run < 30; ++run) {
        const auto t0 = Clock::now();
        const auto jpeg = PreviewStill::encode(program);
        still.push_back(ms(Clock::now() - t0));
    }
    std::printf("thumbnail, 4 boxes of 1280x720 (mask, frame, overlay): gather %.3f ms (calling thread), draw+JPEG %.2f ms, %zu bytes\n",
                median(gather), median(draw), bytes);
    std::printf("still, 1920x1080 -> 480x270 JPEG: %.2f ms\n", median(still));
}

struct EncodeResult {
    double medianMs = 0, p90Ms = 0, cpuMs = 0;
    std::size_t bytes = 0;
};

// Feeds the stream one picture at a time and times each from hand-over to output. Both callbacks
// and the wait below share these locals under the mutex, so the locals must outlive the stream's
// calls.
EncodeResult encodeRun(PreviewStream::Codec codec, const std::vector<PixelBuffer>& frames) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t handed = 0, out = 0;
    Clock::time_point handedAt, outAt;
    std::vector<double> latency;
    std::size_t bytes = 0;
    PixelBuffer current;
    const auto format = PreviewStream::format(codec, false);
    auto stream = PreviewStream::create(
        codec, format.width, format.height, format.bitrate,
        [&] {
            std::lock_guard lock(mutex);
            // A new picture once the last one came out and the encoder's spacing has passed, so
            // the time to its picture is the scaling and encoding alone.
            if (handed == out && handed < frames.size() && Clock::now() - outAt > std::chrono::milliseconds(34)) {
                // Later pulls get this same picture until the condition above holds again.
                current = frames[handed++];
                handedAt = Clock::now();
            }
            return current;
        },
        [&](PreviewStream::Picture picture) {
            std::lock_guard lock(mutex);
            outAt = Clock::now();
            latency.push_back(ms(outAt - handedAt));
            bytes += picture.payload.size();
            ++out;
            changed.notify_all();
        });
    // Without an encoder the result is all zeros.
    if (!stream) return {};
    const double cpu0 = processCpuMs();
    stream->start();
    {
        std::unique_lock lock(mutex);
        // Ends at the timeout with fewer pictures if the encoder stalls; the figures then cover
        // those that came.
        changed.wait_for(lock, std::chrono::minutes(5), [&] { return out >= frames.size(); });
    }
    // From here on the counters are read without the lock, so this relies on no callback running
    // after stop().
    stream->stop();
    const double cpu = (processCpuMs() - cpu0) / std::max<std::size_t>(out, 1);
    std::vector<double> sorted = latency;
    std::sort(sorted.begin(), sorted.end());
    // With 90 latencies the index is 90 * 9 / 10 = 81, the 82nd smallest.
    return {median(latency), sorted.empty() ? 0 : sorted[sorted.size() * 9 / 10], cpu, bytes};
}

// ffmpeg's user CPU per picture for the same pictures, scaled and encoded at the same settings.
double ffmpegPerFrame(PreviewStream::Codec codec, const std::vector<PixelBuffer>& frames) {
    std::string raw;
    // For 90 pictures this is 746,496,000 bytes, reserved at once to spare repeated growth and
    // copying.
    raw.reserve(frames.size() * 1920 * 1080 * 4);
    for (const auto& f : frames)
        for (int y = 0; y < 1080; ++y)
            raw.append(reinterpret_cast<const char*>(f.plane(0).data() + y * f.bytesPerRow(0)), 1920 * 4);
    const bool hevc = codec == PreviewStream::Codec::hevc;
    const auto format = PreviewStream::format(codec, false);
    // The info log level is needed: ffmpeg prints its benchmark line at that level.
    std::vector<std::string> args {"ffmpeg", "-hide_banner", "-nostats", "-v", "info", "-benchmark", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30",
                                   "-i", "pipe:0", "-vf", "scale=" + std::to_string(format.width) + ":" + std::to_string(format.height) + ":flags=lanczos",
                                   "-c:v", hevc ? "libx265" : "libx264", "-preset", hevc ? "ultrafast" : "veryfast", "-tune", "zerolatency",
                                   "-b:v", std::to_string(format.bitrate), "-g", "30", "-threads", "1"};
    if (hevc) args.insert(args.end(), {"-x265-params", "scenecut=0:open-gop=0:bframes=0:pools=2:log-level=error"});
    args.insert(args.end(), {"-f", "null", "-"});
    const auto result = ChildProcess::run(args, raw, std::chrono::minutes(5));
    if (!result || result->status != 0) return -1;
    std::smatch m;
    const std::string text = result->out + result->err;
    if (!std::regex_search(text, m, std::regex(R"(utime=([0-9.]+)s)"))) return -1;
    // The time covers ffmpeg's whole run, reading and scaling included: 1.8 s over 90 pictures
    // gives 20 ms. Failures return -1, which main prints as it stands.
    return std::stod(m[1]) * 1000 / frames.size();
}

} // namespace

int main() {
    thumbnails();
    std::vector<PixelBuffer> frames;
    // Built once, outside the timings, and shared by both codecs and both encoders.
    for (int i = 0; i < 90; ++i) frames.push_back(programPicture(i));
    for (const auto codec : {PreviewStream::Codec::h264, PreviewStream::Codec::hevc}) {
        const auto format = PreviewStream::format(codec, false);
        const EncodeResult r = encodeRun(codec, frames);
        const double reference = ffmpegPerFrame(codec, frames);
        // The bit rate takes the pictures as 30 per second, not the time the run took: 90 pictures
        // are 3 s, so 375,000 bytes print as 1000 kbit/s.
        std::printf("preview %s %dx%d from 1920x1080, 90 pictures: scale+encode median %.2f ms, p90 %.2f ms (wall),"
                    " %.2f ms user CPU per picture, %.1f kbit/s at 30/s; ffmpeg %s on the same pictures %.2f ms user CPU per picture\n",
                    std::string(PreviewStream::rawValue(codec)).c_str(), format.width, format.height, r.medianMs, r.p90Ms, r.cpuMs,
                    r.bytes * 8.0 / (frames.size() / 30.0) / 1000, codec == PreviewStream::Codec::hevc ? "libx265" : "libx264", reference);
    }
    return 0;
}
