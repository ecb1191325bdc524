/*
 * Applies effects to whole pictures in memory (blur, sweeps, rotation, sheen, ring, glow) and keys
 * video frames by colour. The picture effects leave their input untouched and return a new
 * premultiplied image, or none when the size is unusable or the effect would not show. `gaussian`
 * is the shared step: `blurred` calls it directly, `ring` and `glow` reach it through `shadowOf`.
 * `VideoKeyer::keyed` works on pixel buffers instead and holds the only lasting state, a buffer
 * pool behind a lock.
 */
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerEffects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QLinearGradient>
#include <QPainter>

#include "KorvessaCore/GraphicsRender/Layers/ShowLayerMotion.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"

namespace korvessa::ShowGraphicRaster {
namespace {

// The fill is needed because a new QImage starts with undefined pixels, and the effects draw over
// only part of it.
QImage canvas(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Blurring needs premultiplied pixels: averaging straight colour would let the hidden colour of
// transparent pixels bleed into the edges.
QImage premultiplied(const QImage& picture) {
    return picture.format() == QImage::Format_ARGB32_Premultiplied ? picture
                                                                     : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The quadratic in-out curve of the block sweep.
double inOut(double t) { return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2; }

// A blurred shadow of `shape`'s coverage in one colour: what a drawing with a shadow leaves
// beside the shape itself. `blur` is the blur length of such a shadow (about twice the sigma).
QImage shadowOf(const QImage& shape, const QColor& colour, double blur) {
    QImage tinted = canvas(shape.size());
    {
        QPainter painter(&tinted);
        painter.drawImage(0, 0, shape);
        // SourceIn swaps the colour but keeps the coverage: a half-covered pixel under a colour of
        // alpha 0.45 ends at about 0.22.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), colour);
    }
    return blur > 0 ? gaussian(tinted, blur / 2) : tinted;
}

} // namespace

// Two one-dimensional passes give the same result as a square kernel, at a cost that grows with
// the radius and not with its square. A sigma of zero, below zero or NaN returns the picture
// unblurred, though still converted to premultiplied.
QImage gaussian(const QImage& picture, double sigma) {
    QImage source = premultiplied(picture);
    if (!(sigma > 0) || source.isNull()) return source;
    // Three sigmas hold nearly all of the curve's weight: sigma 2 gives radius 6 and 13 taps.
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    // Weights that sum to 1 keep flat areas at their brightness and opacity.
    for (float& k : kernel) k /= sum;

    const int w = source.width(), h = source.height();
    // Kept as floats so that rounding to bytes happens once, after the second pass.
    std::vector<float> across(static_cast<std::size_t>(w) * h * 4);
    // Along the rows, then down the columns; edge pixels repeat outwards.
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const std::uint8_t* p = row + 4 * std::clamp(x + i, 0, w - 1);
                const float k = kernel[static_cast<std::size_t>(i + radius)];
                for (int c = 0; c < 4; ++c) acc[c] += k * p[c];
            }
            std::copy(acc, acc + 4, &across[(static_cast<std::size_t>(y) * w + x) * 4]);
        }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const float* p = &across[(static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x) * 4];
                const float k = kernel[static_cast<std::size_t>(i + radius)];
                for (int c = 0; c < 4; ++c) acc[c] += k * p[c];
            }
            // Premultiplied colour never exceeds its alpha.
            const float a = std::clamp(acc[3], 0.0f, 255.0f);
            for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c], 0.0f, a)));
            row[4 * x + 3] = static_cast<std::uint8_t>(std::lround(a));
        }
    }
    return out;
}

// `amount` is how far the picture has cleared, so 0 is the strongest blur and 1 none. With a
// shorter side of 1080, sigma is 75.6 at 0 and about 25 at 0.5. Below 0.3 pixels the answer is
// none, which also covers an empty picture.
std::optional<QImage> blurred(const QImage& picture, double amount) {
    const int w = picture.width(), h = picture.height();
    const double radius = std::pow(1 - std::clamp(amount, 0.0, 1.0), 1.6) * 0.07 * std::min(w, h);
    if (!(radius > 0.3)) return std::nullopt;
    return gaussian(picture, radius);
}

double opaqueShare(const QImage& picture) {
    if (picture.isNull()) return 1;
    QImage small = canvas(QSize(8, 8));
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 8, 8), picture);
    }
    int sum = 0;
    for (int y = 0; y < 8; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(small.constScanLine(y));
        for (int x = 0; x < 8; ++x) sum += row[4 * x + 3];
    }
    // 16320 is 64 pixels times 255, so a fully opaque picture gives 1.
    return sum / 16320.0;
}

std::optional<QImage> swept(const QImage& picture, const ShowSweep& sweep) {
    const int w = picture.width(), h = picture.height();
    if (sweep.kind == ShowSweep::Kind::blur) {
        if (w <= 1 || h <= 1) return std::nullopt;
        return blurred(picture, sweep.progress);
    }
    // From 0.999 on the sweep counts as finished and none is returned.
    if (w <= 1 || h <= 1 || sweep.progress >= 0.999) return std::nullopt;
    const double d = std::clamp(sweep.progress, 0.0, 1.0);
    QImage out = canvas(picture.size());
    QPainter painter(&out);
    painter.drawImage(0, 0, picture);
    switch (sweep.kind) {
    case ShowSweep::Kind::block: {
        // The head crosses in the first half of the progress, the tail in the second. At 0.25 the
        // block covers the left half and the rest is cleared; at 0.75 the left half shows the
        // picture and the block covers the right half.
        const double head = inOut(std::min(2 * d, 1.0));
        const double tail = 2 * d > 1 ? inOut(2 * d - 1) : 0;
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRectF(head * w, 0, w - head * w, h), Qt::transparent);
        if (head * w - tail * w > 0.5) {
            // On a mostly opaque picture the block stays within its silhouette. On a sparse one,
            // such as bare text, that would tint only the letters, so the block is painted as a
            // full rectangle.
            painter.setCompositionMode(opaqueShare(picture) > 0.6 ? QPainter::CompositionMode_SourceAtop
                                                                   : QPainter::CompositionMode_SourceOver);
            painter.fillRect(QRectF(tail * w, 0, head * w - tail * w, h), color(sweep.colorHex));
        }
        break;
    }
    case ShowSweep::Kind::scan: {
        // The picture shows from the top down; the scan line rides its lower edge.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRectF(0, d * h, w, h - d * h), Qt::transparent);
        const double t = std::max(2.0, 0.012 * h);
        const double top = d * h - t / 2;
        // SourceAtop paints only where pixels remain, so the line and its softer band show above
        // the edge and not in the part just cleared. This relies on the clearing coming first.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QColor line = QColor::fromRgbF(0.55f, 0.9f, 1.0f, 0.95f);
        painter.fillRect(QRectF(0, top, w, t), line);
        line.setAlphaF(0.25f);
        painter.fillRect(QRectF(0, top - 2 * t, w, 5 * t), line);
        break;
    }
    case ShowSweep::Kind::build: {
        // Cells start at a 36th of the shorter side, 30 pixels for 1080, and grow until the grid
        // has at most 5000, which bounds the fills per call.
        int c = std::max(static_cast<int>(std::lround(std::min(w, h) / 36.0)), 2);
        while (static_cast<long long>(w / c + 1) * (h / c + 1) > 5000) ++c;
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        for (int j = 0; c * j < h; ++j)
            for (int i = 0; c * i < w; ++i) {
                // Hashing column and row gives each cell a fixed threshold, the same on every
                // call, so a cell that has appeared stays as `d` grows. At 0 every cell is
                // cleared; at 0.5 about half are.
                std::uint32_t n = static_cast<std::uint32_t>(j) * 19349663u ^ static_cast<std::uint32_t>(i) * 73856093u;
                n ^= n >> 13;
                n *= 1274126177u;
                n ^= n >> 16;
                // Rows count from the bottom of the picture.
                if (d <= (n % 10000) / 10000.0) painter.fillRect(QRect(c * i, h - c * (j + 1), c, c), Qt::transparent);
            }
        break;
    }
    // Not reached: blur has already returned above.
    case ShowSweep::Kind::blur: break;
    }
    // The painter must let go of `out` before the return moves it away.
    painter.end();
    return out;
}

std::optional<QImage> rotated(const QImage& picture, double degrees) {
    if (picture.isNull() || !std::isfinite(degrees)) return std::nullopt;
    // The output takes the size of the turned picture's bounding box, so that its corners are not
    // cropped.
    const Rect box = aabb({0, 0, static_cast<double>(picture.width()), static_cast<double>(picture.height())}, degrees);
    const int w = static_cast<int>(std::ceil(std::max(2.0, box.width))), h = static_cast<int>(std::ceil(std::max(2.0, box.height)));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(w / 2.0, h / 2.0);
    painter.rotate(-degrees);  // counter-clockwise on screen, as in y-up maths
    painter.drawImage(QPointF(-picture.width() / 2.0, -picture.height() / 2.0), picture);
    painter.end();
    return out;
}

std::optional<QImage> sheened(const QImage& picture, double phase) {
    const int w = picture.width(), h = picture.height();
    if (w <= 3 || h <= 3 || !(phase >= 0 && phase <= 1)) return std::nullopt;
    QImage out = canvas(picture.size());
    QPainter painter(&out);
    painter.drawImage(0, 0, picture);
    const double band = 0.28 * w;
    // The band starts just left of the picture at phase 0 and ends just right of it at 1, so
    // neither end shows a sheen. For a width of 1000 the band is 280 wide, and at 0.5 it spans 360
    // to 640.
    const double x = phase * (band + w) - band;
    QLinearGradient gradient(x, 0, x + band, 0);
    gradient.setColorAt(0, QColor(255, 255, 255, 0));
    gradient.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.5f));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    gradient.setSpread(QGradient::PadSpread);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.setClipRect(QRectF(x, 0, band, h));
    painter.fillRect(QRectF(x, 0, band, h), gradient);
    painter.end();
    return out;
}

std::optional<QImage> ring(QSize size, double inset, double corner, const std::string& hex) {
    const int w = size.width(), h = size.height();
    if (w <= 8 || h <= 8) return std::nullopt;
    const double t = std::max(2.0, 0.012 * std::min(w, h));
    // The pen is centred on this line, which leaves a gap of `t` between stroke and inset: at
    // 1000x500 with inset 20, `t` is 6 and the stroke covers 8 to 14.
    const double i = std::max(1.0, inset - 1.5 * t);
    const QRectF r(i, i, w - 2 * i, h - 2 * i);
    if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
    // Capped at half of each side; it is 0, giving square corners, only when `corner` is -`t` or
    // less.
    const double radius = std::min({std::max(corner + t, 0.0), r.width() / 2, r.height() / 2});
    QImage stroke = canvas(size);
    {
        QPainter painter(&stroke);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color(hex), t));
        painter.setBrush(Qt::NoBrush);
        if (radius > 0) painter.drawRoundedRect(r, radius, radius);
        else painter.drawRect(r);
    }
    QImage out = shadowOf(stroke, QColor::fromRgbF(0, 0, 0, 0.45f), 2 * t);
    QPainter painter(&out);
    painter.drawImage(0, 0, stroke);
    painter.end();
    return out;
}

// Returns the halo alone, without the picture, on a canvas larger by `margin` on every side. The
// transparent border also matters to the blur, which repeats edge pixels outwards. A margin of 20
// gives sigma 8.
std::optional<QImage> glow(const QImage& picture, const std::string& hex, int margin) {
    if (picture.isNull()) return std::nullopt;
    const int w2 = picture.width() + 2 * margin, h2 = picture.height() + 2 * margin;
    if (w2 < 1 || h2 < 1) return std::nullopt;
    QImage shape = canvas(QSize(w2, h2));
    {
        QPainter painter(&shape);
        painter.drawImage(margin, margin, picture);
    }
    return shadowOf(shape, color(hex), 0.8 * margin);
}

// An empty buffer comes back when there is no cube for the mode, no BGRA frame, or no buffer to
// write to.
PixelBuffer VideoKeyer::keyed(const PixelBuffer& frame, KeyMode mode, double strength) {
    const auto cube = keyCube(mode, strength);
    if (!cube || !frame || frame.format() != PixelFormat::bgra) return {};
    const int w = frame.width(), h = frame.height();
    PixelBuffer out;
    {
        // The lock covers only the pool, which is replaced when the frame size changes. The pixel
        // loop runs outside it, so calls do not wait for each other's pixels.
        std::lock_guard guard(lock_);
        if (!pool_ || pool_->width() != w || pool_->height() != h) pool_ = std::make_unique<PixelBufferPool>(w, h, PixelFormat::bgra);
        if (!pool_->valid()) return {};
        out = pool_->get();
    }
    if (!out) return {};
    for (int y = 0; y < h; ++y) {
        // Each buffer is stepped by its own row length, since the two may be padded differently.
        const auto* src = reinterpret_cast<const std::uint8_t*>(frame.plane(0).data()) + static_cast<std::size_t>(y) * frame.bytesPerRow(0);
        auto* dst = out.plane(0).data() + static_cast<std::size_t>(y) * out.bytesPerRow(0);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = src + 4 * x;  // B, G, R, A premultiplied
            std::uint8_t* q = dst + 4 * x;
            const int a = p[3];
            // Avoids dividing by zero below. The zeros must be written, as the output buffer is
            // not cleared beforehand.
            if (a == 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
                continue;
            }
            // The cube works on straight colour; the frame's own alpha multiplies the result.
            const float k = 1.0f / static_cast<float>(a);
            // Red 64 at alpha 128 enters the cube as 0.5; if 0.5 comes out, it is stored as 64
            // again.
            const auto c = cube->apply(p[2] * k, p[1] * k, p[0] * k);
            const float m = static_cast<float>(a);
            const auto byte = [&](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v * m, 0.0f, 255.0f))); };
            q[0] = byte(c[2]);
            q[1] = byte(c[1]);
            q[2] = byte(c[0]);
            q[3] = byte(c[3]);
        }
    }
    // The loop copies pixels only, so the frame's time is carried over here.
    out.setPresentationTime(frame.presentationTime());
    return out;
}

} // namespace korvessa::ShowGraphicRaster
