#pragma once
// The effect pictures of on-air layers: the entrance sweeps (build, scan, blur, block), the
// moving sheen, and the ring and glow emphasis pictures. Pictures are premultiplied ARGB32, top
// row first; sizes are whole pixels. Stateless; any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>
#include <QSize>

#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa::ShowGraphicRaster {

// The picture with a sweep applied at its progress; none when nothing changes (the caller
// keeps the picture).
std::optional<QImage> swept(const QImage& picture, const ShowSweep& sweep);
// The picture blurred while a blur entrance clears (`amount` 0: fully blurred, 1: sharp); none
// when the blur would not show.
std::optional<QImage> blurred(const QImage& picture, double amount);
// The share of the picture that is covered, 0 ... 1, from an 8 by 8 copy.
double opaqueShare(const QImage& picture);
// The picture with a white band crossing it from left (phase 0) to right (phase 1); none for a
// picture of 3 pixels or less on a side or a phase outside 0 ... 1.
std::optional<QImage> sheened(const QImage& picture, double phase);
// The picture turned counter-clockwise (as seen) by `degrees` about its centre, in a picture of
// its bounding size (at least 2 by 2, whole pixels up); none for a null picture, an angle that
// is not a number or a failed bitmap.
std::optional<QImage> rotated(const QImage& picture, double degrees);
// The ring emphasis: a rounded outline in a colour with a soft shadow, inset in a picture of
// `size`; none for 8 pixels or less on a side.
std::optional<QImage> ring(QSize size, double inset, double corner, const std::string& hex);
// The glow emphasis: the picture's shape blurred in a colour, `margin` pixels around it, without
// the picture; none when there is nothing to draw.
std::optional<QImage> glow(const QImage& picture, const std::string& hex, int margin);

// Keys video frames through the colour cube into pooled BGRA buffers of the frame's size. A
// frame that is not BGRA, a mode of none or a failed buffer gives none (the caller shows the
// frame unkeyed). Any thread.
class VideoKeyer {
public:
    PixelBuffer keyed(const PixelBuffer& frame, KeyMode mode, double strength);

private:
    std::mutex lock_;
    std::unique_ptr<PixelBufferPool> pool_;
};

// A Gaussian blur of standard deviation `sigma` pixels with the edge pixels extended outwards.
QImage gaussian(const QImage& picture, double sigma);

} // namespace korvessa::ShowGraphicRaster
