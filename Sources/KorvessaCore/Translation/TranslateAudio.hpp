#pragma once
// The live translation desk's sound arithmetic, apart from its threads: voice to the 16 kHz
// channels by plain decimation, playback to 48 kHz stereo, the service's 24 kHz speech to
// 48 kHz stereo, and the held original that runs the video delay behind live playback.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::TranslateAudio {

struct Language {
    const char* code;
    const char* name;  // in the language itself
};
// The 14 translation languages in menu order.
std::span<const Language> languages();
// The language's own name; the code itself for one not in the table.
std::string title(std::string_view code);

// One output sample per rate/16000 input samples, no filter; `step` carries the read position
// from block to block. Empty for a rate of 0 or below or an empty block.
std::vector<std::int16_t> downsample(std::span<const float> samples, double rate, double& step);

// Interleaved stereo at `rate` to 48 kHz by linear interpolation inside the block; `cursor`
// carries the fractional frame position. A block within 1 Hz of 48 kHz passes unchanged.
std::vector<float> resampleStereo(std::span<const float> samples, double rate, double& cursor);
// The same (never passed through unchanged), handed to `piece` a part at a time from a buffer on
// the stack, so that a media thread allocates nothing for a block.
template <typename Piece> void resampleStereoInPieces(std::span<const float> samples, double rate, double& cursor, Piece&& piece) {
    if (samples.size() < 4) return;
    const auto frames = static_cast<double>(samples.size() / 2);
    const double stride = rate / 48000.0;
    std::array<float, 2048> part;
    std::size_t used = 0;
    double t = std::max(cursor, 0.0);
    for (; t < frames - 1; t += stride) {
        const auto i = static_cast<std::size_t>(std::floor(t));
        const auto f = static_cast<float>(t - static_cast<double>(i));
        for (std::size_t side = 0; side < 2; ++side) {
            const float a = samples[2 * i + side];
            const float b = samples[2 * (i + 1) + side];
            part[used++] = a + (b - a) * f;
        }
        if (used == part.size()) {
            piece(std::span<const float>(part.data(), used));
            used = 0;
        }
    }
    if (used > 0) piece(std::span<const float>(part.data(), used));
    cursor = std::max(t - frames, 0.0);
}

// Signed 16-bit little-endian mono at 24 kHz to interleaved stereo at 48 kHz: each sample
// (divided by 32768) written four times. Fewer than 2 bytes give nothing.
std::vector<float> pcm16MonoToStereo48k(std::string_view bytes);

// The most playback frames waiting for the pump at a given video delay.
std::size_t playbackBacklogFrames(double delaySeconds);

// The oldest frames of the held original due for the speakers now: everything with no delay,
// else what is held beyond the delay (none while the hold is within it).
std::size_t originalFramesDue(std::size_t heldFrames, double delaySeconds);

} // namespace korvessa::TranslateAudio
