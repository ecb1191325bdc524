#pragma once
// Picture geometry is worked out with y up, as the scene model does; widgets place with y
// down. These convert between the two for a view of a given height.

#include "KorvessaCore/Scene/Geometry.hpp"

#include <QRect>
#include <QWidget>

#include <cmath>

namespace korvessa::ViewGeometry {

inline Rect bounds(const QWidget& view) { return {0, 0, double(view.width()), double(view.height())}; }

inline QRectF widgetRect(const Rect& r, double viewHeight) {
    return QRectF(r.minX(), viewHeight - r.maxY(), r.width, r.height);
}

inline QRect widgetPixels(const Rect& r, double viewHeight) {
    const QRectF f = widgetRect(r, viewHeight);
    return QRect(int(std::lround(f.x())), int(std::lround(f.y())), int(std::lround(f.width())),
                 int(std::lround(f.height())));
}

inline Rect viewRect(const QRectF& r, double viewHeight) {
    return {r.x(), viewHeight - r.y() - r.height(), r.width(), r.height()};
}

} // namespace korvessa::ViewGeometry
