#pragma once
// Program or camera pictures to H.264 / H.265 access units in Annex B form for the guest link:
// libx264 / libx265 tuned for live use (no look-ahead, no B-frames, a VBV cap at the peak
// factor), parameter sets in front of every key frame because the far end may never get them
// out of band. Timestamps are on the 90 kHz RTP clock.
//
// encode(), setBitrate() and setPeakFactor() come from one owner thread; requestKeyFrame()
// from any thread. onFrame runs on the owner's thread inside encode().

#include "GuestLink/Codec/VideoCodec.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace korvessa {

struct KVVideoEncoderOptions {
    janus::VideoCodec kind = janus::VideoCodec::H265;
    int width = 0;
    int height = 0;
    int fps = 30;
    int bitrate = 2'000'000;       // bits per second
    double keyFrameSeconds = 4.0;  // at least 0.5
    bool constantBitrate = false;
    double peakFactor = 1.5;       // at least 1.0
    int priority = 0;              // 1 speed, 2 quality, else balanced
    bool tenBit = false;           // H.265 Main 10; no effect on H.264
    // H.265: two pictures in work at once, so a large picture keeps its rate on a few cores; a
    // unit then comes out one or two encode() calls after its picture, and what is still held at
    // invalidate() is dropped. No effect on H.264.
    bool overlapPictures = false;
};

class KVVideoEncoder {
public:
    // Annex B access unit, its 90 kHz timestamp, whether it is a key frame.
    using FrameCallback = std::function<void(std::span<const std::uint8_t>, std::uint32_t, bool)>;

    // Whether H.265 can be encoded here; false when KORVESSA_FORCE_H264 is set. Worked out once.
    static bool hevcEncodingAvailable();

    // Null when no encoder opens for these options.
    static std::unique_ptr<KVVideoEncoder> create(const KVVideoEncoderOptions& options);
    ~KVVideoEncoder();
    KVVideoEncoder(const KVVideoEncoder&) = delete;
    KVVideoEncoder& operator=(const KVVideoEncoder&) = delete;

    janus::VideoCodec kind() const { return options_.kind; }
    const KVVideoEncoderOptions& options() const { return options_; }
    // "libx264" or "libx265".
    const char* encoderName() const;

    void setOnFrame(FrameCallback callback) { onFrame_ = std::move(callback); }
    void setBitrate(int bitsPerSecond);
    void setPeakFactor(double factor);
    // Several requests before the next picture make one key frame.
    void requestKeyFrame();
    // Pictures of another size or format are converted first.
    void encode(const PixelBuffer& picture, MediaTime presentationTime);
    // Drains the encoder, drops onFrame and closes; encode() does nothing afterwards.
    void invalidate();

    // Key frames delivered since creation.
    std::uint64_t keyFramesOut() const;

private:
    KVVideoEncoder() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    KVVideoEncoderOptions options_;
    FrameCallback onFrame_;
};

} // namespace korvessa
