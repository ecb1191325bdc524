#pragma once
// Drives a GPUCanvas on the test thread and reads its pictures back.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>

#include <QImage>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa::test {

struct FrameResult {
    PixelBuffer output, preview, record;
};

// Ends the frame and waits for its results.
inline FrameResult endFrame(GPUCanvas& canvas, int width, int height) {
    std::promise<FrameResult> promise;
    auto future = promise.get_future();
    canvas.end(width, height, [&](PixelBuffer output, PixelBuffer preview, PixelBuffer record) {
        promise.set_value({std::move(output), std::move(preview), std::move(record)});
    });
    future.wait_for(std::chrono::seconds(20));
    return future.get();
}

struct BGRA {
    int b = 0, g = 0, r = 0, a = 0;
};

// The pixel at (x, y) counted from the top-left of a BGRA picture.
inline BGRA pixelAt(const PixelBuffer& picture, int x, int y) {
    const std::uint8_t* p = picture.plane(0).data() + picture.bytesPerRow(0) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The same with y counted from the bottom, as canvas rectangles are.
inline BGRA pixelUp(const PixelBuffer& picture, int x, int yUp) { return pixelAt(picture, x, picture.height() - 1 - yUp); }

inline bool near(const BGRA& p, int r, int g, int b, int tolerance = 3) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

// A BGRA picture filled with one colour (premultiplied, opaque unless a is given).
inline PixelBuffer solidBGRA(int width, int height, int r, int g, int b, int a = 255) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.plane(0).data() + p.bytesPerRow(0) * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = static_cast<std::uint8_t>(b);
            row[4 * x + 1] = static_cast<std::uint8_t>(g);
            row[4 * x + 2] = static_cast<std::uint8_t>(r);
            row[4 * x + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return p;
}

inline QImage solidImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// An NV12 picture of one (Y, Cb, Cr).
inline PixelBuffer solidNV12(int width, int height, int y, int cb, int cr, PixelFormat format = PixelFormat::nv12Video) {
    PixelBuffer p = PixelBuffer::create(width, height, format);
    auto luma = p.plane(0), chroma = p.plane(1);
    std::fill(luma.begin(), luma.end(), static_cast<std::uint8_t>(y));
    for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
        chroma[i] = static_cast<std::uint8_t>(cb);
        chroma[i + 1] = static_cast<std::uint8_t>(cr);
    }
    return p;
}

} // namespace korvessa::test
