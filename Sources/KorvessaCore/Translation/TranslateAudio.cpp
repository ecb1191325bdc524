/*
 * Converts sound blocks between sample rates and formats, and turns a video delay into frame
 * counts for playback. Nothing is remembered here between calls: the caller owns the read
 * position, which the rate converters update by reference. The blocks of one stream must therefore
 * come in order with the same variable, and each stream needs its own.
 */
#include "KorvessaCore/Translation/TranslateAudio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace korvessa::TranslateAudio {

namespace {
constexpr std::array<Language, 14> kLanguages {{
    {"tr", "Türkçe"}, {"en", "English"}, {"ar", "العربية"}, {"de", "Deutsch"}, {"fr", "Français"},
    {"es", "Español"}, {"ru", "Русский"}, {"uk", "Українська"}, {"zh", "中文"}, {"ja", "日本語"},
    {"ko", "한국어"}, {"fa", "فارسی"}, {"pt", "Português"}, {"it", "Italiano"},
}};
constexpr double kOutRate = 48000;
} // namespace

std::span<const Language> languages() { return kLanguages; }

std::string title(std::string_view code) {
    for (const auto& l : kLanguages)
        if (code == l.code)
            return l.name;
    return std::string(code);
}

std::vector<std::int16_t> downsample(std::span<const float> samples, double rate, double& step) {
    if (rate <= 0 || samples.empty())
        return {};
    const auto count = samples.size();
    const double stride = rate / 16000.0;
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(count) / stride) + 1);
    double p = step;
    for (; p < static_cast<double>(count); p += stride) {
        const auto index = std::min(static_cast<std::size_t>(std::floor(std::max(p, 0.0))), count - 1);
        const float v = samples[index];
        // The two signs scale differently because 16 bits reach -32768 but only 32767. The cast
        // drops the fraction: 0.5 gives 16383 and -0.5 gives -16384.
        std::int16_t s;
        if (v >= 1)
            s = 32767;
        else if (v < -1)
            s = -32768;
        else if (v >= 0)
            s = static_cast<std::int16_t>(v * 32767.0f);
        else
            s = static_cast<std::int16_t>(v * 32768.0f);
        out.push_back(s);
    }
    // What the last stride overshot is where the next block starts. With 100 samples at 48 kHz the
    // stride is 3, the last read is at 99, p ends at 102 and the next block begins at its index 2.
    step = p - static_cast<double>(count);
    return out;
}

std::vector<float> resampleStereo(std::span<const float> samples, double rate, double& cursor) {
    if (samples.size() < 4)
        return {};
    // The cursor is left as it was on this path.
    if (std::abs(rate - kOutRate) <= 1)
        return {samples.begin(), samples.end()};
    std::vector<float> out;
    // Each part is a view of a buffer that is filled again after the call, so it must be copied
    // out here.
    resampleStereoInPieces(samples, rate, cursor, [&](std::span<const float> part) { out.insert(out.end(), part.begin(), part.end()); });
    return out;
}

std::vector<float> pcm16MonoToStereo48k(std::string_view bytes) {
    const auto n = bytes.size() / 2;
    std::vector<float> out;
    out.reserve(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Both bytes are taken as unsigned so that a low byte above 127 cannot spread its sign
        // into the high one. Bytes 00 80 give -32768, which becomes -1.0.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        const float v = static_cast<float>(sample) / 32768.0f;
        out.insert(out.end(), 4, v);
    }
    return out;
}

std::size_t playbackBacklogFrames(double delaySeconds) {
    // With no delay the 1.25 s floor applies, 60000 frames; a delay of 2 s gives 2.75 s, 132000
    // frames.
    return static_cast<std::size_t>(std::floor(std::max(delaySeconds + 0.75, 1.25) * kOutRate));
}

std::size_t originalFramesDue(std::size_t heldFrames, double delaySeconds) {
    // Half a second is 24000 frames, so of 30000 held 6000 are due. Zero and negative delays leave
    // before the cast to an unsigned count.
    const double d = std::floor(delaySeconds * kOutRate);
    if (d <= 0)
        return heldFrames;
    const auto delay = static_cast<std::size_t>(d);
    return heldFrames <= delay ? 0 : heldFrames - delay;
}

} // namespace korvessa::TranslateAudio
