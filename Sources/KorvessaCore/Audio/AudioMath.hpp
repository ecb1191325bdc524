#pragma once
// Sample arithmetic shared by the mix, the voice path and the captures. Stereo blocks are
// interleaved (left, right) 32-bit floats.

#include <cstddef>
#include <span>
#include <vector>

namespace korvessa::AudioMath {

float rms(std::span<const float> samples);
float maxMagnitude(std::span<const float> samples);
// out[i] += gain * in[i] over the shorter length.
void addScaled(std::span<float> out, std::span<const float> in, float gain);

// Four-point cubic (Catmull-Rom) through p0 … p3 at t in [0, 1) between p1 and p2.
inline float catmullRom(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * 0.5f * (p2 - p0 + (2 * p0 - 5 * p1 + 4 * p2 - p3 + (p3 + 3 * (p1 - p2) - p0) * t) * t);
}

// Keeps a full-scale mix from wrapping: above the knee 0.89 samples bend smoothly towards 1.
void softClip(std::span<float> samples);

// Linear-interpolation resamplers: floor(frames * to / from) frames out.
std::vector<float> resampleStereo(std::span<const float> samples, double from, double to);
std::vector<float> resampleMono(std::span<const float> samples, double from, double to);
// The same into `out` (no allocation); the frames written, at most out.size().
std::size_t resampleMonoInto(std::span<const float> samples, double from, double to, std::span<float> out);
std::size_t resampleStereoInto(std::span<const float> samples, double from, double to, std::span<float> out);
// The frames the resamplers make of `frames` frames.
std::size_t resampledFrames(std::size_t frames, double from, double to);

// One capture buffer: raw bytes holding `channels` interleaved channels (1 for a plane).
struct RawBuffer {
    const void* data = nullptr;
    std::size_t bytes = 0;
    int channels = 1;
};

// One buffer per channel (float or 16-bit) into interleaved stereo; `out` holds 2 * frames.
void copyPlanar(std::span<const RawBuffer> buffers, std::size_t frames, bool isFloat, std::span<float> out);
// One interleaved buffer of any channel count into interleaved stereo; `out` holds 2 * frames.
void copyInterleaved(const RawBuffer& buffer, std::size_t frames, bool isFloat, std::span<float> out);

} // namespace korvessa::AudioMath
