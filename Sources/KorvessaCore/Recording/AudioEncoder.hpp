#pragma once
// AAC-LC encoding of the program mix: interleaved stereo float at 48 kHz in, one raw AAC frame
// (no ADTS header) out for every 1024 frames taken in. Packet times are counted in samples
// from the first sample given. Used by one thread at a time.

#include "KorvessaCore/Recording/EncodedPacket.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVCodecParameters;

namespace korvessa {

class AudioEncoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kFrameSize = 1024;

    // None when the AAC encoder cannot be opened.
    static std::unique_ptr<AudioEncoder> create(std::int64_t bitrate = 192000, bool globalHeader = true);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Takes interleaved stereo samples (an odd last sample is ignored) and appends every
    // finished AAC frame to `out`. Returns 0 or a negative FFmpeg error code.
    int append(std::span<const float> interleaved, std::vector<EncodedPacket>& out);
    int appendSilence(std::int64_t frames, std::vector<EncodedPacket>& out);
    // Encodes what is left (padded with silence) and drains the encoder.
    int flush(std::vector<EncodedPacket>& out);

    // Frames taken in so far.
    std::int64_t position() const { return position_; }
    // The AudioSpecificConfig.
    std::span<const std::uint8_t> extradata() const;
    bool copyParameters(AVCodecParameters* parameters) const;

private:
    AudioEncoder() = default;
    int encodeReady(std::vector<EncodedPacket>& out, bool final);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::int64_t position_ = 0;
};

} // namespace korvessa
