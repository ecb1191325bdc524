#pragma once
// Decodes a sound file (anything FFmpeg reads that carries audio) into 48 kHz interleaved
// stereo float, cut to the soundboard's longest sound. Blocking: call it off the pump.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace korvessa {

struct DecodedSound {
    std::vector<float> samples;
    bool trimmed = false;  // the sound reached the cap and was cut there
};

inline constexpr std::size_t maxPadSamples = 17'280'000;  // 180 s of stereo at 48 kHz

// None when the file has no decodable audio or yields no samples.
std::optional<DecodedSound> decodeSound(const std::filesystem::path& file, std::size_t cap = maxPadSamples);

// Whether the file opens as audio: a readable container with an audio stream whose codec we
// can decode.
bool opensAsAudio(const std::filesystem::path& file);

// Called on the decoding thread before each decode (tests hold a decode up with it).
void setDecodeHookForTesting(void (*hook)(const std::filesystem::path& file));

} // namespace korvessa
