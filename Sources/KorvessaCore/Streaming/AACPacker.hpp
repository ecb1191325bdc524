#pragma once
// AAC-LC packing of the program mix for a stream: each block in, the raw AAC frames it
// completes out, and the AudioSpecificConfig offered with the first packing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvessa {

class AudioEncoder;

// The format of the mix blocks: 48 kHz, 32-bit float, packed, interleaved stereo.
struct MixFormat {
    int sampleRate = 48000;
    int channels = 2;
    bool interleaved = true;
    int bytesPerFrame = 8;
};

struct AACPacket {
    bool carriesConfig = false;
    std::vector<std::uint8_t> config;  // the AudioSpecificConfig when carriesConfig
    std::vector<std::vector<std::uint8_t>> packets;
};

class AACPacker {
public:
    // None for a format without channels, a planar one, or one the encoder cannot take.
    static std::unique_ptr<AACPacker> create(const MixFormat& format);
    ~AACPacker();

    // Packs one block; none when the encoder failed on it. Every AAC frame the block
    // completes comes out, so large blocks cannot build up a backlog.
    std::optional<AACPacket> pack(std::span<const float> samples);

    const std::array<std::uint8_t, 2>& asc() const { return asc_; }

private:
    AACPacker() = default;
    std::unique_ptr<AudioEncoder> encoder_;
    bool sentHeader_ = false;
    std::array<std::uint8_t, 2> asc_ {};
};

} // namespace korvessa
