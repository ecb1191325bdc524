#pragma once
// Opus at 48 kHz for the link's sound: 20 ms blocks of interleaved float samples to packets,
// and packets (or their absence) back to samples. One object per stream, one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace korvessa {

class KVOpusEncoder {
public:
    static constexpr int kFrames = 960;  // 20 ms

    // Null when libopus refuses the channel count or bit rate.
    static std::unique_ptr<KVOpusEncoder> create(int channels, int bitrate);
    ~KVOpusEncoder();
    KVOpusEncoder(const KVOpusEncoder&) = delete;
    KVOpusEncoder& operator=(const KVOpusEncoder&) = delete;

    // Exactly 960 frames (960 x channels samples; fewer is refused). Nothing on an error.
    std::optional<std::vector<std::uint8_t>> encode(std::span<const float> samples);
    void setBitrate(int bitsPerSecond);  // limited to 6,000..510,000
    void setDTX(bool on);
    void setFEC(bool on, int packetLossPercent);  // loss limited to 0..100

    int channels() const { return channels_; }
    int bitrate() const;
    int packetLossPercent() const;

private:
    KVOpusEncoder(OpusEncoder* encoder, int channels) : encoder_(encoder), channels_(channels) {}
    OpusEncoder* encoder_;
    int channels_;
};

class KVOpusDecoder {
public:
    static std::unique_ptr<KVOpusDecoder> create(int channels);
    ~KVOpusDecoder();
    KVOpusDecoder(const KVOpusDecoder&) = delete;
    KVOpusDecoder& operator=(const KVOpusDecoder&) = delete;

    // Decodes one packet into `out` (its capacity is out.size() / channels frames). Frames per
    // channel written, or a negative libopus error.
    int decode(const std::uint8_t* packet, std::size_t size, std::span<float> out);
    // `frames` frames of concealment for one lost packet; they must fit in `out`.
    int conceal(std::span<float> out, int frames);

    int channels() const { return channels_; }

private:
    KVOpusDecoder(OpusDecoder* decoder, int channels) : decoder_(decoder), channels_(channels) {}
    OpusDecoder* decoder_;
    int channels_;
};

} // namespace korvessa
