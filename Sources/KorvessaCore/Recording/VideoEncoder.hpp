#pragma once
// H.264 or HEVC encoding of program pictures with the FFmpeg libraries: VAAPI when a render
// device takes the job, else libx264 / libx265. No B-frames, a key frame at least every two
// seconds, BT.709 limited range. Pictures of another size or format are converted first.
// Used by one thread at a time.

#include "KorvessaCore/Recording/EncodedPacket.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVCodecParameters;

namespace korvessa {

struct VideoEncoderSettings {
    bool hevc = false;
    int width = 0;   // even
    int height = 0;  // even
    int fps = 30;    // at least 1
    std::int64_t bitrate = 6'000'000;
    int timeBase = 600;  // presentation times are counted in 1/timeBase s
    // x264 / x265 preset when no hardware encoder is used.
    std::string softwarePreset = "veryfast";
    // Output at once, without look-ahead (live streams).
    bool lowLatency = false;
    // Parameter sets in the extradata rather than in every key frame (containers, RTMP).
    bool globalHeader = true;
    // Set false to keep to the software encoders.
    bool allowHardware = true;
};

class VideoEncoder {
public:
    // An error when no encoder for the codec opens ("encoder.invalidSize", "encoder.noMemory",
    // "encoder.notAvailable", "encoder.openFailed").
    static Expected<std::unique_ptr<VideoEncoder>> create(const VideoEncoderSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Encodes one picture at `pts`; packets that come out are appended to `out`. Returns 0 or
    // a negative FFmpeg error code.
    int encode(const PixelBuffer& picture, std::int64_t pts, bool forceKey, std::vector<EncodedPacket>& out);
    // Drains every picture still inside the encoder.
    int flush(std::vector<EncodedPacket>& out);

    const VideoEncoderSettings& settings() const { return settings_; }
    // "libx264", "h264_vaapi", ...
    const std::string& encoderName() const { return name_; }
    // Parameter sets (Annex B for the software encoders) when `globalHeader` was asked for.
    std::span<const std::uint8_t> extradata() const;
    bool copyParameters(AVCodecParameters* parameters) const;

private:
    VideoEncoder() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    VideoEncoderSettings settings_;
    std::string name_;
};

} // namespace korvessa
