#include "Korvessa/Dicom/DicomGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

int DicomGeometry::outWidth() const { return std::max(1, static_cast<int>(std::lround(displayWidth() * scale))); }
int DicomGeometry::outHeight() const { return std::max(1, static_cast<int>(std::lround(displayHeight() * scale))); }

double DicomGeometry::ui() const { return std::max(std::min(outWidth(), outHeight()) / 640.0, 1.0); }

DicomPoint DicomGeometry::displayCenter() const {
    return view.center.value_or(DicomPoint {displayWidth() / 2, displayHeight() / 2});
}

DicomPoint DicomGeometry::toDisplay(DicomPoint p) const {
    DicomPoint d;
    switch (view.rotation & 3) {
    case 1: d = {height - p.y, p.x}; break;
    case 2: d = {width - p.x, height - p.y}; break;
    case 3: d = {p.y, width - p.x}; break;
    default: d = p; break;
    }
    if (view.flipH) d.x = displayWidth() - d.x;
    if (view.flipV) d.y = displayHeight() - d.y;
    return d;
}

DicomPoint DicomGeometry::toSource(DicomPoint q) const {
    if (view.flipH) q.x = displayWidth() - q.x;
    if (view.flipV) q.y = displayHeight() - q.y;
    switch (view.rotation & 3) {
    case 1: return {q.y, height - q.x};
    case 2: return {width - q.x, height - q.y};
    case 3: return {width - q.y, q.x};
    default: return q;
    }
}

DicomPoint DicomGeometry::toOutput(DicomPoint p) const {
    const DicomPoint d = toDisplay(p), c = displayCenter();
    const double k = view.zoom * scale;
    return {k * (d.x - c.x) + outWidth() / 2.0, k * (d.y - c.y) + outHeight() / 2.0};
}

DicomPoint DicomGeometry::outputToSource(DicomPoint o) const {
    const DicomPoint c = displayCenter();
    const double k = view.zoom * scale;
    return toSource({c.x + (o.x - outWidth() / 2.0) / k, c.y + (o.y - outHeight() / 2.0) / k});
}

std::array<std::array<float, 4>, 2> DicomGeometry::kernelMaps() const {
    const DicomPoint a = outputToSource({0, 0}), b = outputToSource({1, 0}), e = outputToSource({0, 1});
    return {{{static_cast<float>(b.x - a.x), static_cast<float>(e.x - a.x), static_cast<float>(a.x), 0.f},
             {static_cast<float>(b.y - a.y), static_cast<float>(e.y - a.y), static_cast<float>(a.y), 0.f}}};
}

} // namespace korvessa
