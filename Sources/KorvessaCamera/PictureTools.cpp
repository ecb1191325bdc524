/*
 * Fits, converts and builds pictures on the CPU with swscale. The two fitting methods work out a
 * centred rectangle, take a picture from a pool, blacken what lies outside the rectangle and let
 * swscale write straight into it. Contexts and pools are kept between calls and rebuilt when the
 * sizes change, so a steady stream of frames reuses them. Failure comes back as a null picture,
 * which callers must test for.
 */
#include "KorvessaCamera/PictureTools.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvessa {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;  // B, G, R = 0, A = 255 in memory order

// The stride counts bytes but x counts pixels, so the row is found before the cast and x is added
// after it. A zero width or height fills nothing, so callers can pass bars that turn out empty.
void fillRows(std::uint8_t* base, std::size_t stride, int x, int y, int width, int height) {
    for (int row = y; row < y + height; ++row) {
        auto* p = reinterpret_cast<std::uint32_t*>(base + stride * static_cast<std::size_t>(row)) + x;
        std::fill(p, p + width, kOpaqueBlack);
    }
}

// The source's pixel format and planes for swscale: BGRA, or NV12 in BT.709 video range.
struct SwsSource {
    // AV_PIX_FMT_NONE marks a null source or a format not handled here; callers test for it before
    // using the planes.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const std::uint8_t* planes[4] {};
    int strides[4] {};
};

SwsSource swsSource(const PixelBuffer& source) {
    SwsSource s;
    if (!source) return s;
    if (source.format() == PixelFormat::bgra) s.format = AV_PIX_FMT_BGRA;
    else if (source.format() == PixelFormat::nv12Video) s.format = AV_PIX_FMT_NV12;
    else return s;
    // BGRA fills one entry, NV12 two (luma, then interleaved chroma). The rest stay null and zero,
    // as swscale takes arrays of four.
    for (int i = 0; i < source.planeCount() && i < 2; ++i) {
        s.planes[i] = source.plane(i).data();
        s.strides[i] = static_cast<int>(source.bytesPerRow(i));
    }
    return s;
}

// Video-range BT.709 in; RGB out full range, YUV out video range.
void setColours(SwsContext* sws, AVPixelFormat from, AVPixelFormat to) {
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // For swscale 1 means full range and 0 video range. Below, brightness 0 and 1 << 16 (1.0 in
    // 16.16 fixed point) for contrast and saturation leave the picture unadjusted.
    const int fromRange = from == AV_PIX_FMT_BGRA ? 1 : 0, toRange = to == AV_PIX_FMT_BGRA ? 1 : 0;
    sws_setColorspaceDetails(sws, coefficients, fromRange, coefficients, toRange, 0, 1 << 16, 1 << 16);
}

} // namespace

// Compares the two aspect ratios and shrinks only the direction with room to spare. 640x480 into
// 1280x720 compares 1.333 with 1.778, so sx = 0.75 and sy = 1. Heights of zero count as 1 to avoid
// a division by zero.
FitExtents fitExtents(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
    const float a = static_cast<float>(sourceWidth) / static_cast<float>(std::max(1, sourceHeight));
    const float b = static_cast<float>(targetWidth) / static_cast<float>(std::max(1, targetHeight));
    FitExtents e;
    e.sx = a < b ? a / b : 1.0f;
    e.sy = a > b ? b / a : 1.0f;
    return e;
}

// 640x480 into 1280x720 gives a width of 960, a height of 720 and x = 160, y = 0. The clamp keeps
// at least one pixel of a very thin picture, and needs a target of at least 1x1, which callers
// check first. When the space left over is odd, the extra pixel falls to the right or bottom.
PixelRect fittedRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
    const FitExtents e = fitExtents(sourceWidth, sourceHeight, targetWidth, targetHeight);
    PixelRect r;
    r.width = std::clamp(static_cast<int>(std::lround(targetWidth * e.sx)), 1, targetWidth);
    r.height = std::clamp(static_cast<int>(std::lround(targetHeight * e.sy)), 1, targetHeight);
    r.x = (targetWidth - r.width) / 2;
    r.y = (targetHeight - r.height) / 2;
    return r;
}

// Compares the reference-counted buffer behind the first plane and the plane's address, never the
// pixels, so pixels changed in place go unnoticed. Null matches nothing, not even another null, so
// an empty cache is never a hit.
bool samePicture(const PixelBuffer& a, const PixelBuffer& b) {
    if (!a || !b) return false;
    const AVFrame* fa = a.avFrame();
    const AVFrame* fb = b.avFrame();
    return fa->buf[0] && fb->buf[0] && fa->buf[0]->buffer == fb->buf[0]->buffer && fa->data[0] == fb->data[0];
}

// ---- SurfaceScale ----------------------------------------------------------------------------

SurfaceScale::SurfaceScale() = default;
// sws_freeContext accepts null, so a scaler that was never used needs no check.
SurfaceScale::~SurfaceScale() {
    sws_freeContext(sws_);
    sws_freeContext(nv12Sws_);
}

PixelBuffer SurfaceScale::makeBuffer(int width, int height) {
    if (!pool_ || pool_->width() != width || pool_->height() != height) {
        pool_ = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra);
        // An unusable pool is dropped at once; otherwise the next call of the same size would take
        // it for a good one.
        if (!pool_->valid()) {
            pool_.reset();
            return {};
        }
    }
    return pool_->get();
}

PixelBuffer SurfaceScale::render(const PixelBuffer& source, int width, int height) {
    const SwsSource in = swsSource(source);
    if (in.format == AV_PIX_FMT_NONE || width < 1 || height < 1) return {};
    if (in.format == AV_PIX_FMT_BGRA && source.width() == width && source.height() == height) return source;
    const PixelRect r = fittedRect(source.width(), source.height(), width, height);
    // The rectangle decides, not the target: a source that already fills its rectangle is copied
    // or converted without resampling, even when bars surround it.
    const bool scaling = r.width != source.width() || r.height != source.height();
    // 2x2 linear sampling, as a GPU's linear filter does; swscale's full bilinear costs twice as much.
    sws_ = sws_getCachedContext(sws_, source.width(), source.height(), in.format, r.width, r.height, AV_PIX_FMT_BGRA,
                                scaling ? SWS_FAST_BILINEAR : SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The call above returns the same context while sizes, formats and flags stay the same;
    // otherwise it frees the old one and builds another. Its result must therefore replace sws_
    // even when null, or the member would point at freed memory.
    if (!sws_) return {};
    // BGRA to BGRA has no YUV step. For NV12 the colours are set on each call, because the context
    // may have just been rebuilt.
    if (in.format != AV_PIX_FMT_BGRA) setColours(sws_, in.format, AV_PIX_FMT_BGRA);
    PixelBuffer out = makeBuffer(width, height);
    if (!out) return {};
    std::uint8_t* base = out.plane(0).data();
    const std::size_t stride = out.bytesPerRow(0);
    // Bars: above and below, then left and right of the picture.
    fillRows(base, stride, 0, 0, width, r.y);
    fillRows(base, stride, 0, r.y + r.height, width, height - r.y - r.height);
    // The side bars cover only the picture's rows, as the first two span the full width. With
    // 640x480 in 1280x720 the first two are empty and these are 160 columns each.
    fillRows(base, stride, 0, r.y, r.x, r.height);
    fillRows(base, stride, r.x + r.width, r.y, width - r.x - r.width, r.height);
    // swscale knows nothing of the bars: it gets the address of the rectangle's first pixel (4
    // bytes each) and the full stride, so each row lands below the last.
    std::uint8_t* dst[4] = {base + stride * static_cast<std::size_t>(r.y) + static_cast<std::size_t>(r.x) * 4,
                            nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
    // sws_scale returns the number of rows written; any other count than the rectangle's height is
    // a failure.
    if (sws_scale(sws_, in.planes, in.strides, 0, source.height(), dst, dstStride) != r.height) return {};
    out.setPresentationTime(source.presentationTime());
    return out;
}

// Follows the same course as render but with its own context and pool, so a camera that alternates
// between the two does not rebuild either on each call.
PixelBuffer SurfaceScale::renderNV12(const PixelBuffer& source, int width, int height) {
    const SwsSource in = swsSource(source);
    if (in.format == AV_PIX_FMT_NONE || width < 2 || height < 2) return {};
    // The studio's own NV12 picture at the client's size goes out untouched.
    if (in.format == AV_PIX_FMT_NV12 && source.width() == width && source.height() == height) return source;
    // The chroma planes have half the resolution: keep the picture on even rows and columns.
    PixelRect r = fittedRect(source.width(), source.height(), width, height);
    // Rounding down can change the width, so x and y are worked out again. 1000x700 into 1280x720
    // fits at 1029 columns, which becomes 1028, with x = 126. An odd x or y would put chroma half
    // a sample off from luma.
    r.width = std::max(2, r.width & ~1);
    r.height = std::max(2, r.height & ~1);
    r.x = ((width - r.width) / 2) & ~1;
    r.y = ((height - r.height) / 2) & ~1;
    const bool scaling = r.width != source.width() || r.height != source.height();
    nv12Sws_ = sws_getCachedContext(nv12Sws_, source.width(), source.height(), in.format, r.width, r.height,
                                    AV_PIX_FMT_NV12, scaling ? SWS_FAST_BILINEAR : SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
    if (!nv12Sws_) return {};
    setColours(nv12Sws_, in.format, AV_PIX_FMT_NV12);
    if (!nv12Pool_ || nv12Pool_->width() != width || nv12Pool_->height() != height) {
        nv12Pool_ = std::make_unique<PixelBufferPool>(width, height, PixelFormat::nv12Video);
        if (!nv12Pool_->valid()) {
            nv12Pool_.reset();
            return {};
        }
    }
    PixelBuffer out = nv12Pool_->get();
    if (!out) return {};
    std::uint8_t* luma = out.plane(0).data();
    std::uint8_t* chroma = out.plane(1).data();
    const std::size_t lumaStride = out.bytesPerRow(0), chromaStride = out.bytesPerRow(1);
    // With bars, both planes are blackened whole and the picture is drawn over them; an exact fit
    // overwrites everything and skips this.
    if (r.width != width || r.height != height) {
        // Black in video range: Y 16, Cb and Cr 128.
        for (int row = 0; row < height; ++row) std::memset(luma + lumaStride * row, 16, static_cast<std::size_t>(width));
        // A chroma row holds whole Cb and Cr pairs, so an odd width rounds up: 5 pixels need 3
        // pairs, 6 bytes.
        for (int row = 0; row < out.planeHeight(1); ++row)
            std::memset(chroma + chromaStride * row, 128, static_cast<std::size_t>(width + 1) & ~std::size_t {1});
    }
    // In chroma, x pixels are x / 2 pairs of 2 bytes, so the byte offset is again x, while the
    // rows are halved: x = 126 is pair 63 at byte 126. This holds only because x and y are even.
    std::uint8_t* dst[4] = {luma + lumaStride * static_cast<std::size_t>(r.y) + static_cast<std::size_t>(r.x),
                            chroma + chromaStride * static_cast<std::size_t>(r.y / 2) + static_cast<std::size_t>(r.x),
                            nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(lumaStride), static_cast<int>(chromaStride), 0, 0};
    if (sws_scale(nv12Sws_, in.planes, in.strides, 0, source.height(), dst, dstStride) != r.height) return {};
    out.setPresentationTime(source.presentationTime());
    return out;
}

// ---- NV12Converter ---------------------------------------------------------------------------

NV12Converter::NV12Converter() = default;
NV12Converter::~NV12Converter() { sws_freeContext(sws_); }

PixelBuffer NV12Converter::convert(const PixelBuffer& source) {
    if (!source || source.format() != PixelFormat::bgra) return {};
    if (samePicture(source, cachedSource_)) return cachedOutput_;
    const int width = source.width(), height = source.height();
    if (!pool_ || pool_->width() != width || pool_->height() != height) {
        // The cached pair has the old size; it is let go before the pool is replaced.
        cachedSource_ = {};
        cachedOutput_ = {};
        pool_ = std::make_unique<PixelBufferPool>(width, height, PixelFormat::nv12Video);
        if (!pool_->valid()) {
            pool_.reset();
            return {};
        }
        sws_freeContext(sws_);
        sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
        // A pool stands for a finished set-up: while pool_ is set, sws_ is usable. Dropping the
        // pool here makes the next call go through the set-up again and not scale with a null
        // context.
        if (!sws_) {
            pool_.reset();
            return {};
        }
        // Full-range RGB in, BT.709 video range out.
        sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                                 0, 1 << 16, 1 << 16);
    }
    PixelBuffer out = pool_->get();
    if (!out) return {};
    const std::uint8_t* src[4] = {source.plane(0).data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(source.bytesPerRow(0)), 0, 0, 0};
    std::uint8_t* dst[4] = {out.plane(0).data(), out.plane(1).data(), nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.bytesPerRow(0)), static_cast<int>(out.bytesPerRow(1)), 0, 0};
    if (sws_scale(sws_, src, srcStride, 0, height, dst, dstStride) != height) return {};
    out.setPresentationTime(source.presentationTime());
    // Stored only after success, so a failed conversion is never served again. Holding the source
    // also keeps its buffer alive, so a new picture cannot turn up at the same address and pass
    // for the old one.
    cachedSource_ = source;
    cachedOutput_ = out;
    return out;
}

// ---- Pictures from bytes -------------------------------------------------------------------

PixelBuffer pixelBufferFromBytes(int width, int height, std::span<const std::uint8_t> pixels) {
    if (width < 1 || height < 1) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Bytes beyond the last row are ignored. The product is taken in size_t, so a large picture
    // does not overflow int.
    if (pixels.size() < rowBytes * static_cast<std::size_t>(height)) return {};
    PixelBuffer out = PixelBuffer::create(width, height, PixelFormat::bgra);
    if (!out) return {};
    std::uint8_t* base = out.plane(0).data();
    const std::size_t stride = out.bytesPerRow(0);
    // Copied row by row because the picture's stride may be larger than the packed rows of the
    // input.
    for (int row = 0; row < height; ++row)
        std::memcpy(base + stride * static_cast<std::size_t>(row), pixels.data() + rowBytes * static_cast<std::size_t>(row),
                    rowBytes);
    return out;
}

PixelBuffer stretchBytes(std::span<const std::uint8_t> pixels, int width, int height, int targetWidth,
                         int targetHeight) {
    if (width < 1 || height < 1) return {};
    if (pixels.size() < static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height)) return {};
    PixelBuffer out = PixelBuffer::create(targetWidth, targetHeight, PixelFormat::bgra);
    if (!out) return {};
    // A context for this one call, as nothing is kept between calls. Both sides are BGRA, so no
    // colour set-up is needed.
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, targetWidth, targetHeight, AV_PIX_FMT_BGRA,
                                     SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const std::uint8_t* src[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {width * 4, 0, 0, 0};
    std::uint8_t* dst[4] = {out.plane(0).data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.bytesPerRow(0)), 0, 0, 0};
    const int rows = sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
    // Freed before the row count is looked at, so success and failure both release it.
    sws_freeContext(sws);
    return rows == targetHeight ? out : PixelBuffer();
}

PixelBuffer blackPicture(int width, int height) {
    PixelBuffer out = PixelBuffer::create(width, height, PixelFormat::bgra);
    if (out) fillRows(out.plane(0).data(), out.bytesPerRow(0), 0, 0, width, height);
    return out;
}

} // namespace korvessa
