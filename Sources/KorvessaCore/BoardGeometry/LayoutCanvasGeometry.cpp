/*
 * Turns pointer drags in a layout editor into piece rectangles by plain arithmetic, keeping no
 * state between calls. The stage is fitted into the view first, and pieces are then converted
 * between fractions of it and view points. Corner drags work in fractions, whereas reshaping works
 * in view points and converts its result last.
 */
#include "KorvessaCore/BoardGeometry/LayoutCanvasGeometry.hpp"

#include <algorithm>

namespace korvessa::LayoutCanvasGeometry {

// The strip comes off the top, since y runs upward. For 800 x 600 at 16:9 the area left is 768 x
// 516, so the width limits and the stage is 768 x 432 at (16, 58).
Rect stageRect(Size bounds, double aspect) {
    const Rect area {stageMargin, stageMargin, bounds.width - 2 * stageMargin,
                     std::max(0.0, bounds.height - stripHeight) - 2 * stageMargin};
    const double a = aspect > 0.1 ? aspect : 4.0 / 3.0;
    const double w = std::min(area.height * a, area.width), h = w / a;
    return {area.midX() - w / 2, area.midY() - h / 2, w, h};
}

Rect pieceView(const Rect& n, const Rect& s) {
    return {s.minX() + n.x * s.width, s.minY() + n.y * s.height, n.width * s.width, n.height * s.height};
}

Rect clamped(Rect n) {
    // Sizes are settled first because the limits of x and y depend on them: x 0.9 with width 0.3
    // becomes 0.7.
    n.width = std::min(std::max(n.width, minimumSide), 1.0);
    n.height = std::min(std::max(n.height, minimumSide), 1.0);
    n.x = std::min(std::max(n.x, 0.0), 1 - n.width);
    n.y = std::min(std::max(n.y, 0.0), 1 - n.height);
    return n;
}

Rect resized(const Rect& n, ContainerCorner corner, double dx, double dy) {
    double minX = n.minX(), minY = n.minY(), maxX = n.maxX(), maxY = n.maxY();
    const bool left = corner == ContainerCorner::bottomLeft || corner == ContainerCorner::topLeft;
    const bool bottom = corner == ContainerCorner::bottomLeft || corner == ContainerCorner::bottomRight;
    (left ? minX : maxX) += dx;
    (bottom ? minY : maxY) += dy;
    // The dragged edge yields and the opposite one stays: a left edge pulled to 0.8 against a
    // right edge at 0.7 stops at 0.68.
    auto giveWay = [&] {
        if (maxX - minX < minimumSide) (left ? minX = maxX - minimumSide : maxX = minX + minimumSide);
        if (maxY - minY < minimumSide) (bottom ? minY = maxY - minimumSide : maxY = minY + minimumSide);
    };
    giveWay();
    minX = std::clamp(minX, 0.0, 1 - minimumSide);
    minY = std::clamp(minY, 0.0, 1 - minimumSide);
    maxX = std::clamp(maxX, minimumSide, 1.0);
    maxY = std::clamp(maxY, minimumSide, 1.0);
    giveWay();
    minX = std::clamp(minX, 0.0, 1 - minimumSide);
    minY = std::clamp(minY, 0.0, 1 - minimumSide);
    maxX = std::min(maxX, 1.0);
    maxY = std::min(maxY, 1.0);
    return {minX, minY, maxX - minX, maxY - minY};
}

Rect roundHandle(const Rect& r, double roundness) {
    const double c = std::clamp(roundness, 0.0, 1.0);
    const double k = std::min(r.width, r.height) / 2 - 16;
    // The travel equals r in roundedShape, so the handle keeps under the pointer while the radius
    // grows.
    double cx = r.minX() + 16 + c * std::max(k, 1.0);
    cx = std::max(cx, r.minX() + 16);
    cx = std::min(cx, r.maxX() - 16);
    return {cx - 8, r.maxY() - 8, 16, 16};
}

Rect squeezed(const Rect& r, double toward, double amount) {
    Rect out = r;
    if (r.width >= r.height) out.width = r.width + amount * (toward - r.width);
    else out.height = r.height + amount * (toward - r.height);
    out.x = r.midX() - out.width / 2;
    out.y = r.midY() - out.height / 2;
    return out;
}

Rect norm(const Rect& a, const Rect& s) {
    const double w = std::min(s.width, std::max(a.width, 1.0)), h = std::min(s.height, std::max(a.height, 1.0));
    double x = a.x, y = a.y;
    if (x < s.minX()) x = s.minX();
    if (y < s.minY()) y = s.minY();
    if (x + w > s.maxX()) x = s.maxX() - w;
    if (y + h > s.maxY()) y = s.maxY() - h;
    return {(x - s.minX()) / s.width, (y - s.minY()) / s.height, w / s.width, h / s.height};
}

// A longer pull first rounds R, then squeezes it to a square, then shrinks the square. With R 200
// x 100 on an 800 x 600 stage, r is 34, e 50, t 44 and m 12: a pull of 17 gives radius 0.5, 59 a
// width of 150, 106 a square of 56.
RoundedShape roundedShape(const Rect& R, const Rect& S, Point P) {
    const double o = std::max(P.x - R.minX() - 16, 0.0);
    const double side = std::min(R.width, R.height);
    const double r = std::max(side / 2 - 16, 1.0);
    const double m = std::max(0.02 * std::min(S.width, S.height), 12.0);
    const double t = std::max((side - m) / 2, 1.0);
    const double e = std::max((std::max(R.width, R.height) - side) / 2, 0.0);
    if (o <= r) return {norm(R, S), o / r};
    // A square piece has e = 0 and must skip this division.
    if (e > 0 && o <= r + e) return {norm(squeezed(R, side, (o - r) / e), S), 1};
    const double d = side + (m - side) * std::min((o - r - e) / t, 1.0);
    return {norm({R.midX() - d / 2, R.midY() - d / 2, d, d}, S), 1};
}

Rect cornerSquare(const Rect& r, ContainerCorner corner) {
    const bool left = corner == ContainerCorner::bottomLeft || corner == ContainerCorner::topLeft;
    const bool bottom = corner == ContainerCorner::bottomLeft || corner == ContainerCorner::bottomRight;
    return {(left ? r.minX() : r.maxX()) - 6, (bottom ? r.minY() : r.maxY()) - 6, 12, 12};
}

} // namespace korvessa::LayoutCanvasGeometry
