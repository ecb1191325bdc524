/*
 * Turns a mask choice and a cell rectangle into plain geometry: the part the shape fills, a corner
 * radius and the number the shaders select by. The functions share no state and may be called in
 * any order. The corner is measured on the rectangle passed in, not on the styled outline.
 */
#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::MaskOutline {

Rect styledOutline(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style) {
    Rect r {rect.minX(), rect.minY(), std::abs(rect.width), std::abs(rect.height)};
    switch (mask) {
    case ShowImageMask::circle:
    case ShowImageMask::hexagon:
    case ShowImageMask::star:
    case ShowImageMask::heart: {
        const double side = std::min(r.width, r.height);
        r = {r.midX() - side / 2, r.midY() - side / 2, side, side};
        break;
    }
    case ShowImageMask::ellipse:
        // An aspect of 0.01 or less leaves the full rectangle and keeps the division away from
        // zero. In a 200 x 100 cell with aspect 1, full width would need height 200, so the height
        // becomes 100 and the width 100.
        if (style.aspect > 0.01) {
            double w = r.width, h = r.width / style.aspect;
            if (h > r.height) {
                h = r.height;
                w = r.height * style.aspect;
            }
            r = {r.midX() - w / 2, r.midY() - h / 2, w, h};
        }
        break;
    default: break;
    }
    if (style.scale < 0.999) {
        // Scale 0.5 on a width of 200 gives dx 50 and width 100; a scale of 0.05 is treated as
        // 0.2.
        const double f = std::max(style.scale, 0.2);
        const double dx = r.width * (1 - f) / 2, dy = r.height * (1 - f) / 2;
        r = {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
    }
    return r;
}

double styledCorner(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style) {
    if (mask != ShowImageMask::rounded) return 0;
    return std::clamp(style.corner, 0.0, 0.5) * std::min(std::abs(rect.width), std::abs(rect.height));
}

int shaderIndex(ShowImageMask mask) {
    switch (mask) {
    case ShowImageMask::none:
    case ShowImageMask::rounded: return 0;
    case ShowImageMask::circle:
    case ShowImageMask::ellipse: return 1;
    case ShowImageMask::diamond: return 2;
    case ShowImageMask::squircle: return 3;
    case ShowImageMask::hexagon: return 4;
    case ShowImageMask::star: return 5;
    case ShowImageMask::heart: return 6;
    }
    return 0;
}

} // namespace korvessa::MaskOutline
