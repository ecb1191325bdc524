#include "KorvessaCore/Compositor/PointerLook.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace korvessa {

PointerLook::Painter PointerLook::painter;

double PointerLook::sizeScale() const {
    static constexpr double scales[] = {0.6, 1.0, 1.6, 2.5};
    return scales[std::clamp(size, 0, 3)];
}

double PointerLook::reach() const {
    double base = 56;
    if (!custom) {
        switch (shape) {
        case PointerShape::laser: base = 38; break;
        case PointerShape::ring: base = 24; break;
        case PointerShape::crosshair:
        case PointerShape::arrow: base = 34; break;
        case PointerShape::spotlight: base = 0; break;
        case PointerShape::highlighter: base = 30; break;
        }
    }
    return base * sizeScale();
}

std::optional<PointerLook::Tile> PointerLook::render(double half, double unit) const {
    const double whole = std::floor(2 * half);
    if (!(whole > 2) || whole > 16384 || !painter) return std::nullopt;
    const int n = static_cast<int>(whole);
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        painter(p, *this, QPointF(half, half), QRectF(0, 0, n, n), unit);
        p.restore();
    }
    return Tile {std::move(image), half};
}

std::optional<PointerLook::Tile> PointerLook::spotlightTile(double unit) const {
    if (custom || shape != PointerShape::spotlight) return std::nullopt;
    return render(std::ceil(unit * sizeScale() * 90) + 1, unit);
}

} // namespace korvessa
