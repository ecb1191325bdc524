#pragma once
// What every renderer works from: output size in points, pixel density, quality, switches and
// the slide's own size in EMU, with the EMU / point / pixel conversions.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

namespace sorrelin {

enum class RenderingQuality { low, balanced, high };

// Picture interpolation quality of the drawing platform.
enum class InterpolationQuality { low, defaultQuality, high };

bool rendersShadows(RenderingQuality quality);
bool rendersGradients(RenderingQuality quality);
bool rendersComplexShapes(RenderingQuality quality);
InterpolationQuality textQuality(RenderingQuality quality);

struct RenderingOptions {
    bool renderText = true;
    bool renderImages = true;
    bool renderShapes = true;
    bool renderBackground = true;
    bool renderPlaceholders = true;
    double imageLoadingTimeout = 5.0;
    bool enableCache = true;
    bool operator==(const RenderingOptions&) const = default;
};

struct SlideSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    static const SlideSize standard4x3;
    static const SlideSize widescreen16x9;
    static const SlideSize widescreen16x10;
    bool operator==(const SlideSize&) const = default;
};

struct RenderingContext {
    QSizeF size;
    double scale = 1.0;
    RenderingQuality quality = RenderingQuality::balanced;
    RenderingOptions options;
    SlideSize slideSize;

    static constexpr double emuPerPoint = 12700.0;

    static double emuToPoints(std::int64_t emu) { return static_cast<double>(emu) / emuPerPoint; }
    double emuToPixels(std::int64_t emu) const { return static_cast<double>(emu) / emuPerPoint * scale; }
    // Uniform factor that fits the whole slide into the output size.
    double fitScale() const;
    QPointF transform(QPointF emuPoint) const;
    QRectF transform(QRectF emuRect) const;
};

} // namespace sorrelin
