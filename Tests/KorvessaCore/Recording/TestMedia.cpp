/*
 * Synthesises moving pictures and a steady tone as input for encoding, then examines finished
 * files through ffprobe and ffmpeg child processes. The pictures depend only on their arguments,
 * so a given index gives the same picture again, while the tone's continuity lives in the caller's
 * phase variable. Packet queries share one helper that filters out missing values.
 */
#include "KorvessaCore/Recording/TestMedia.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/FfProbe.hpp"

#include <cmath>
#include <sstream>

namespace korvessa::test {

PixelBuffer makeFrame(int width, int height, int index, PixelFormat format) {
    PixelBuffer frame = PixelBuffer::create(width, height, format);
    if (!frame) return frame;
    if (format == PixelFormat::bgra) {
        auto plane = frame.plane(0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto* p = plane.data() + y * frame.bytesPerRow(0) + 4 * x;
                // The casts keep the low eight bits, so the gradients wrap at 256 instead of
                // saturating.
                p[0] = static_cast<std::uint8_t>(x + index * 3);
                p[1] = static_cast<std::uint8_t>(y + index);
                p[2] = static_cast<std::uint8_t>((x ^ y) + index);
                p[3] = 255;
            }
        return frame;
    }
    auto luma = frame.plane(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Stripes are 16 pixels wide and move 4 pixels left per index: x = 12 is outside a bar
            // at index 0, but 16 / 16 = 1 puts it inside at index 1.
            const int bar = ((x + index * 4) / 16) % 2;
            // Luma stays within video range: 196 in a bar, 16 to 215 elsewhere.
            luma[y * frame.bytesPerRow(0) + x] = static_cast<std::uint8_t>(16 + (bar ? 180 : (x + y + index) % 200));
        }
    auto chroma = frame.plane(1);
    // Chroma is interleaved in pairs at half width, rounded up: a width of 5 needs 3 pairs.
    for (int y = 0; y < frame.planeHeight(1); ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            chroma[y * frame.bytesPerRow(1) + 2 * x] = static_cast<std::uint8_t>(64 + (x + index) % 128);
            chroma[y * frame.bytesPerRow(1) + 2 * x + 1] = static_cast<std::uint8_t>(64 + (y + index) % 128);
        }
    return frame;
}

std::vector<float> tone(int frames, double hz, double& phase) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    const double step = 2 * M_PI * hz / 48000.0;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.3 * std::sin(phase));
        samples[2 * i] = samples[2 * i + 1] = v;
        // Advancing the caller's phase lets consecutive calls join without a jump.
        phase += step;
    }
    return samples;
}

nlohmann::json probe(const std::filesystem::path& file) {
    return test::ffprobe({"-show_streams", "-show_format", file.string()}).value_or(nullptr);
}

namespace {
std::vector<double> packetField(const std::filesystem::path& file, const std::string& stream, const std::string& field) {
    std::vector<double> values = test::ffprobeValues(file.string(), stream, "packet=" + field);
    // Dropping NaN entries can shorten the list, so times and durations need not match index by
    // index.
    std::erase_if(values, [](double value) { return std::isnan(value); });
    return values;
}
} // namespace

std::vector<double> packetTimes(const std::filesystem::path& file, const std::string& stream) {
    return packetField(file, stream, "pts_time");
}

std::vector<double> packetDurations(const std::filesystem::path& file, const std::string& stream) {
    return packetField(file, stream, "duration_time");
}

bool decodesCleanly(const std::filesystem::path& file, std::string* log) {
    auto run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"},
                                 {}, std::chrono::seconds(120));
    if (!run) return false;
    if (log) *log = run->err;
    // ffmpeg can exit with 0 despite decoding errors, so its error output must be empty too.
    return run->status == 0 && run->err.empty();
}

} // namespace korvessa::test

extern "C" {
#include <libavutil/log.h>
}

namespace {
// Encoders report their settings at every start; the tests only want errors.
const int quietEncoders = [] {
    av_log_set_level(AV_LOG_ERROR);
    return 0;
}();
} // namespace
