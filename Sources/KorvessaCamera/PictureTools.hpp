#pragma once
// The picture work of a camera: fitting the studio's picture into the size a client chose
// (letterbox or pillarbox with opaque black bars), converting BGRA to NV12 (BT.709, video
// range), and making pictures from packed BGRA bytes. CPU code on libswscale; each camera owns
// its own tools and uses them on one thread.

#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <span>

struct SwsContext;

namespace korvessa {

// How much of the target the fitted picture spans in each direction (1 = all of it).
struct FitExtents {
    float sx = 1, sy = 1;
};
FitExtents fitExtents(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};
// Where the fitted picture lands in the target, in whole pixels, centred.
PixelRect fittedRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// Fits a BGRA or NV12 (BT.709 video range) picture into a pooled picture of another size.
class SurfaceScale {
public:
    SurfaceScale();
    ~SurfaceScale();
    SurfaceScale(const SurfaceScale&) = delete;
    SurfaceScale& operator=(const SurfaceScale&) = delete;

    // The whole source in BGRA, upright and centred, keeping its aspect ratio, with black bars;
    // a BGRA source itself when it already has the target size. Null on failure.
    PixelBuffer render(const PixelBuffer& source, int width, int height);
    // The same fit straight into NV12 (BT.709, video range) in one pass: scaling and converting
    // together costs a fraction of doing them one after the other. An NV12 source of the target
    // size is returned as it is.
    PixelBuffer renderNV12(const PixelBuffer& source, int width, int height);
    // A BGRA picture of that size from the pool (a new pool when the size changed).
    PixelBuffer makeBuffer(int width, int height);

private:
    std::unique_ptr<PixelBufferPool> pool_, nv12Pool_;
    SwsContext* sws_ = nullptr;
    SwsContext* nv12Sws_ = nullptr;
};

// Converts BGRA pictures to NV12, BT.709 video range, into pooled pictures.
class NV12Converter {
public:
    NV12Converter();
    ~NV12Converter();
    NV12Converter(const NV12Converter&) = delete;
    NV12Converter& operator=(const NV12Converter&) = delete;

    // The NV12 picture; the previous output again when handed the very same source picture, so
    // a repeated frame costs nothing. Null on failure.
    PixelBuffer convert(const PixelBuffer& source);

private:
    std::unique_ptr<PixelBufferPool> pool_;
    SwsContext* sws_ = nullptr;
    PixelBuffer cachedSource_, cachedOutput_;
};

// A BGRA picture holding `pixels` (rows of width * 4 bytes). Null when the bytes are too few.
PixelBuffer pixelBufferFromBytes(int width, int height, std::span<const std::uint8_t> pixels);
// Packed BGRA bytes stretched (aspect not kept) to a new size with high-quality resampling.
PixelBuffer stretchBytes(std::span<const std::uint8_t> pixels, int width, int height, int targetWidth,
                         int targetHeight);
// An opaque black BGRA picture.
PixelBuffer blackPicture(int width, int height);

// True when both hold the same pixels object (not just equal pixels).
bool samePicture(const PixelBuffer& a, const PixelBuffer& b);

} // namespace korvessa
