#pragma once
// Annex B access units of a guest-link video track back into pictures, with the hevc / h264
// decoders of libavcodec. Parameter sets are kept across key frames; a change rebuilds the
// decoder. Pictures come from a pool (NV12 with nativeOutput, BGRA otherwise), so a steady
// stream allocates nothing once the caller lets its pictures go.
//
// decodeAnnexB() comes from one thread at a time; callbacks run inside it, on that thread.

#include "GuestLink/Codec/VideoCodec.hpp"
#include "Platform/PixelBuffer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvessa {

class KVVideoDecoder {
public:
    explicit KVVideoDecoder(janus::VideoCodec kind);
    ~KVVideoDecoder();
    KVVideoDecoder(const KVVideoDecoder&) = delete;
    KVVideoDecoder& operator=(const KVVideoDecoder&) = delete;

    janus::VideoCodec kind() const { return kind_; }

    std::function<void(const PixelBuffer&, std::uint32_t)> onPicture;
    std::function<void()> onNeedKeyFrame;
    // Set before the first access unit.
    void setNativeOutput(bool native) { nativeOutput_ = native; }
    bool nativeOutput() const { return nativeOutput_; }

    void decodeAnnexB(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp90k);
    // Part of the stream was lost: predicted pictures until the next key frame would decode
    // against missing references, so they are dropped (each counts as a failed picture, and
    // every third in a row asks for a key frame). Same thread as decodeAnnexB().
    void skipToKeyFrame();
    // Ends the decoder for good: drops the callbacks and the codec, and later units are
    // ignored. Any thread: from another thread it waits for a decode in flight, so no callback
    // runs once it has returned; from inside a callback the rest of that unit is dropped.
    void invalidate();

    // Totals since creation.
    struct Counts {
        std::uint64_t in = 0, out = 0, failed = 0, keys = 0;
    };
    Counts counts() const;

    // NAL units of an Annex B buffer, without their start codes; trailing zero bytes before
    // the next start code belong to that code.
    struct Unit {
        const std::uint8_t* data;
        std::size_t size;
    };
    static std::vector<Unit> splitAnnexB(const std::uint8_t* data, std::size_t size);

private:
    void decodeUnits(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp90k);
    void release();
    bool buildSession();
    void teardownSession();
    void fail();
    void report();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    janus::VideoCodec kind_;
    bool hevc_;
    bool nativeOutput_ = false;
    std::vector<std::uint8_t> vps_, sps_, pps_;
    int failures_ = 0;
    std::atomic<int> framesIn_ {0}, framesOut_ {0}, framesFailed_ {0}, keys_ {0};
    std::atomic<std::uint64_t> totalIn_ {0}, totalOut_ {0}, totalFailed_ {0}, totalKeys_ {0};
    double lastReport_ = 0;
};

} // namespace korvessa
