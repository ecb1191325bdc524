/*
 * Measures, mixes, limits, resamples and converts blocks of float samples. The functions keep no
 * state between calls, and lengths are cut to what both input and output hold. The public
 * resamplers share one linear interpolation loop and one frame count formula, so the size
 * allocated, the frames written and the count returned agree. Capture buffers of floats or 16-bit
 * integers become interleaved stereo through a common sample reader.
 */
#include "KorvessaCore/Audio/AudioMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvessa::AudioMath {

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    // Summed in double, so small squares are not lost against a large running total in long
    // blocks.
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

float maxMagnitude(std::span<const float> samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
}

void addScaled(std::span<float> out, std::span<const float> in, float gain) {
    std::size_t n = std::min(out.size(), in.size());
    for (std::size_t i = 0; i < n; ++i) out[i] += gain * in[i];
}

// The curve leaves the knee with slope 1, so there is no corner, and approaches 0.89 + 0.11 = 1.
// An input of 1.0 becomes about 0.96. A block whose peak is within the knee is left untouched.
void softClip(std::span<float> samples) {
    constexpr float knee = 0.89f;
    constexpr float headroom = 0.11f;
    if (samples.empty() || maxMagnitude(samples) <= knee) return;
    for (float& x : samples) {
        float a = std::fabs(x);
        if (a <= knee) continue;
        float bent = knee + headroom * (1.0f - std::exp(-(a - knee) / headroom));
        x = std::copysign(bent, x);
    }
}

std::size_t resampledFrames(std::size_t inFrames, double from, double to) {
    // Written as !(x > 0) so that a NaN rate is refused along with zero and negative ones.
    if (inFrames == 0 || !(from > 0) || !(to > 0)) return 0;
    // 480 frames from 44100 to 48000 give 522.4, so 522.
    return static_cast<std::size_t>(std::floor(static_cast<double>(inFrames) * to / from));
}

namespace {

// Each call starts at position 0 of its own block and carries no phase over from the one before.
// channels must be at least 1.
void resampleInto(std::span<const float> samples, int channels, double from, double to, std::span<float> out) {
    const std::size_t inFrames = samples.size() / static_cast<std::size_t>(channels);
    const std::size_t outFrames = std::min(resampledFrames(inFrames, from, to), out.size() / static_cast<std::size_t>(channels));
    // Also covers empty input, for which inFrames - 1 below would wrap round.
    if (outFrames == 0) return;
    std::size_t last = inFrames - 1;
    for (std::size_t k = 0; k < outFrames; ++k) {
        double p = static_cast<double>(k) * from / to;
        std::size_t i0 = std::min(static_cast<std::size_t>(p), last);
        // Past the last frame there is nothing to blend towards, so it is held: doubling 2 frames
        // puts the fourth output at 1.5, where both indices are 1.
        std::size_t i1 = std::min(i0 + 1, last);
        auto t = static_cast<float>(p - static_cast<double>(i0));
        for (int c = 0; c < channels; ++c) {
            float a = samples[i0 * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            float b = samples[i1 * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            out[k * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = a + (b - a) * t;
        }
    }
}

std::vector<float> resample(std::span<const float> samples, int channels, double from, double to) {
    std::vector<float> out(resampledFrames(samples.size() / static_cast<std::size_t>(channels), from, to) *
                           static_cast<std::size_t>(channels));
    resampleInto(samples, channels, from, to, out);
    return out;
}

// memcpy reads the value whatever the alignment of the capture buffer. 16-bit samples map -32768
// to -1 and 32767 to just under 1.
float sampleAt(const void* data, std::size_t index, bool isFloat) {
    if (isFloat) {
        float v;
        std::memcpy(&v, static_cast<const char*>(data) + index * 4, 4);
        return v;
    }
    std::int16_t v;
    std::memcpy(&v, static_cast<const char*>(data) + index * 2, 2);
    return static_cast<float>(v) * (1.0f / 32768.0f);
}

} // namespace

std::vector<float> resampleStereo(std::span<const float> samples, double from, double to) {
    return resample(samples, 2, from, to);
}

std::vector<float> resampleMono(std::span<const float> samples, double from, double to) {
    return resample(samples, 1, from, to);
}

std::size_t resampleMonoInto(std::span<const float> samples, double from, double to, std::span<float> out) {
    resampleInto(samples, 1, from, to, out);
    // Repeats the limit used inside resampleInto, so the count is what was written.
    return std::min(resampledFrames(samples.size(), from, to), out.size());
}

std::size_t resampleStereoInto(std::span<const float> samples, double from, double to, std::span<float> out) {
    resampleInto(samples, 2, from, to, out);
    // Counts frames, not samples: twice as many floats were written.
    return std::min(resampledFrames(samples.size() / 2, from, to), out.size() / 2);
}

void copyPlanar(std::span<const RawBuffer> buffers, std::size_t frames, bool isFloat, std::span<float> out) {
    if (buffers.empty()) return;
    const RawBuffer& left = buffers[0];
    // A single plane feeds both sides; planes after the second are ignored.
    const RawBuffer& right = buffers.size() >= 2 ? buffers[1] : buffers[0];
    if (!left.data || !right.data) return;
    std::size_t size = isFloat ? 4 : 2;
    // The shortest party decides, and output beyond n keeps its old contents.
    std::size_t n = std::min({frames, left.bytes / size, right.bytes / size, out.size() / 2});
    for (std::size_t k = 0; k < n; ++k) {
        out[2 * k] = sampleAt(left.data, k, isFloat);
        out[2 * k + 1] = sampleAt(right.data, k, isFloat);
    }
}

void copyInterleaved(const RawBuffer& buffer, std::size_t frames, bool isFloat, std::span<float> out) {
    if (!buffer.data) return;
    auto c = static_cast<std::size_t>(std::max(buffer.channels, 1));
    std::size_t size = isFloat ? 4 : 2;
    // Only whole frames count: 4096 bytes of 16-bit sound in 6 channels are 341 frames.
    std::size_t n = std::min({frames, buffer.bytes / size / c, out.size() / 2});
    for (std::size_t k = 0; k < n; ++k) {
        float l = sampleAt(buffer.data, c * k, isFloat);
        // Mono is doubled; with more channels the first two are taken and the rest skipped.
        float r = c > 1 ? sampleAt(buffer.data, c * k + 1, isFloat) : l;
        out[2 * k] = l;
        out[2 * k + 1] = r;
    }
}

} // namespace korvessa::AudioMath
