#include "Sorrelin/Rendering/RenderingContext.hpp"

#include <algorithm>
#include <cmath>

namespace sorrelin {

const SlideSize SlideSize::standard4x3{9144000, 6858000};
const SlideSize SlideSize::widescreen16x9{9144000, 5143500};
const SlideSize SlideSize::widescreen16x10{9144000, 5715000};

bool rendersShadows(RenderingQuality quality) { return quality != RenderingQuality::low; }
bool rendersGradients(RenderingQuality quality) { return quality != RenderingQuality::low; }
bool rendersComplexShapes(RenderingQuality quality) { return quality != RenderingQuality::low; }

InterpolationQuality textQuality(RenderingQuality quality) {
    switch (quality) {
    case RenderingQuality::low:
        return InterpolationQuality::low;
    case RenderingQuality::balanced:
        return InterpolationQuality::defaultQuality;
    case RenderingQuality::high:
        return InterpolationQuality::high;
    }
    return InterpolationQuality::defaultQuality;
}

double RenderingContext::fitScale() const {
    const double w = static_cast<double>(slideSize.width) / emuPerPoint;
    const double h = static_cast<double>(slideSize.height) / emuPerPoint;
    return std::min(size.width() / w, size.height() / h);
}

namespace {

double truncatedPoints(double emu, double fit) { return std::trunc(emu) / RenderingContext::emuPerPoint * fit; }

} // namespace

QPointF RenderingContext::transform(QPointF emuPoint) const {
    const double fit = fitScale();
    return {truncatedPoints(emuPoint.x(), fit), truncatedPoints(emuPoint.y(), fit)};
}

QRectF RenderingContext::transform(QRectF emuRect) const {
    const double fit = fitScale();
    return {transform(emuRect.topLeft()), QSizeF(truncatedPoints(emuRect.width(), fit),
                                                 truncatedPoints(emuRect.height(), fit))};
}

} // namespace sorrelin
