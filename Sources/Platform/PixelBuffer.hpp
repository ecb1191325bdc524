#pragma once
// A reference-counted picture over an FFmpeg AVFrame: BGRA, or NV12 in video or full range,
// with its presentation time. Planes sit in one block (NV12: Y, then UV at bytesPerRow *
// height) with rows aligned to 256 bytes by default; a shared buffer lives in a memfd that can
// be passed to another process. Copies share the pixels.
//
// BGRA colour is premultiplied by alpha, as QImage's ARGB32_Premultiplied is: every producer
// (camera looks, web pages, decks, graphics, media with alpha) hands its pictures on that way,
// and the program canvas takes them that way. An opaque picture is the same either way.

#include "Platform/HostClock.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct AVFrame;

namespace korvessa {

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

enum class PixelFormat : std::uint32_t {
    unsupported = 0,
    bgra = fourCC('B', 'G', 'R', 'A'),
    nv12Video = fourCC('4', '2', '0', 'v'),  // BT.709 limited range
    nv12Full = fourCC('4', '2', '0', 'f'),   // full range
};

constexpr std::size_t kPixelRowAlignment = 256;

class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;

    // A new picture; null when the size or format is not allowed (sides 1..16384).
    static PixelBuffer create(int width, int height, PixelFormat format,
                              std::size_t rowAlignment = kPixelRowAlignment, bool shared = false);
    // Takes a new reference to an existing frame (any FFmpeg pixel format).
    static PixelBuffer fromAVFrame(const AVFrame* frame);

    explicit operator bool() const { return frame_ != nullptr; }
    int width() const;
    int height() const;
    PixelFormat format() const;
    int planeCount() const;
    std::size_t bytesPerRow(int plane) const;
    int planeHeight(int plane) const;
    std::span<std::uint8_t> plane(int plane);
    std::span<const std::uint8_t> plane(int plane) const;

    MediaTime presentationTime() const { return presentationTime_; }
    void setPresentationTime(MediaTime time) { presentationTime_ = time; }

    // Shared buffers: the memfd holding all planes, and each plane's offset inside it.
    int sharedFd() const;
    std::size_t sharedSize() const;
    std::size_t planeOffset(int plane) const;

    // True when no other PixelBuffer shares the pixels.
    bool isUnique() const;
    // Borrowed; valid while this PixelBuffer lives.
    AVFrame* avFrame() const { return frame_; }

    // Bytes per row and plane heights for a picture of this size, without allocating.
    struct Layout {
        std::size_t bytesPerRow[2] {};
        int planeHeight[2] {};
        std::size_t planeOffset[2] {};
        int planes = 0;
        std::size_t totalBytes = 0;
    };
    static bool layoutFor(int width, int height, PixelFormat format, std::size_t rowAlignment, Layout& out);

private:
    friend class PixelBufferPool;
    AVFrame* frame_ = nullptr;
    MediaTime presentationTime_;
};

// Reuses pictures of one size and format; pictures go back to the pool when the last copy is
// released, so a steady stream allocates nothing. A released picture not handed out again
// within `idleGets` further gets is freed: after a peak (a reader slow for a moment, a start)
// the pool falls back to what the stream needs. Any thread.
class PixelBufferPool {
public:
    static constexpr std::uint64_t kIdleGets = 90;

    PixelBufferPool(int width, int height, PixelFormat format, std::size_t rowAlignment = kPixelRowAlignment,
                    bool shared = false, std::uint64_t idleGets = kIdleGets);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    PixelBuffer get();
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    bool valid() const { return core_ != nullptr; }
    // Pictures the pool's memory holds now: those handed out and still held, and the free ones.
    std::size_t size() const;

    struct Core;

private:
    int width_, height_;
    PixelFormat format_;
    bool shared_;
    PixelBuffer::Layout layout_;
    std::shared_ptr<Core> core_;
};

} // namespace korvessa
