/*
 * Cuts a host to a cell shape, hard-edged or feathered, and does nothing when the mask already
 * there has the right name. Both `cutCell` overloads build a name from shape, size, flip and
 * style, compare it with the host's, and work out the outline only when the two differ. The
 * feathered one hands over to the plain one when it has nothing to feather or `softMask` gives no
 * picture. `softMask` draws the shape in white at reduced size, then fades its pixels row by row.
 * The host's one mask slot is the only state.
 */
#include "KorvessaCore/GraphicsRender/Layers/ShowCellMasks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QPainter>
#include <QTransform>

#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"

namespace korvessa::ShowGraphicRaster {

namespace {

// These prefixes must match the ones the two `cutCell` overloads write, or their masks could no
// longer be removed.
bool madeHere(const std::string& name) { return name.starts_with("cell|") || name.starts_with("soft|"); }

std::string styleText(const CellMaskStyle& style) {
    char text[96];
    std::snprintf(text, sizeof text, "|%.3f,%.3f,%.3f", style.corner, style.scale, style.aspect);
    return text;
}

// A y-up rectangle of a space `height` high in y-down coordinates.
QRectF down(const Rect& r, double height) { return {r.minX(), height - r.maxY(), r.width, r.height}; }

double smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

} // namespace

void cutCell(CellMaskHost& host, ShowImageMask shape, const CellMaskStyle& style) {
    const QSizeF b = host.bounds();
    // Written as `!(x > 1)` so that a NaN size also ends here, before the casts to whole numbers
    // below.
    if (shape == ShowImageMask::none || !(b.width() > 1) || !(b.height() > 1)) {
        if (madeHere(host.maskName())) host.removeMask();
        return;
    }
    const bool flipped = host.flipped();
    const std::string name = "cell|" + std::string(rawValue(shape)) + "|" + std::to_string(static_cast<long long>(b.width())) + "x" +
                             std::to_string(static_cast<long long>(b.height())) + "|" + (flipped ? "true" : "false") + styleText(style);
    // Whatever changes the path has to be part of the name, or a stale mask would be kept here.
    if (host.maskName() == name) return;
    const Rect cell {0, 0, b.width(), b.height()};
    const Rect outline = MaskOutline::styledOutline(shape, cell, style);
    const double corner = MaskOutline::styledCorner(shape, outline, style);
    // The shapes are drawn y down; a host whose y runs up gets them mirrored.
    QPainterPath path = maskPath(shape, down(outline, b.height()), corner);
    // Maps y to height - y: in a host 100 high, a point at 10 moves to 90.
    if (!flipped) path = QTransform(1, 0, 0, -1, 0, b.height()).map(path);
    host.setShapeMask(name, path);
}

void cutCell(CellMaskHost& host, ShowImageMask shape, const EdgeFeather& feather, const CellMaskStyle& style) {
    const QSizeF b = host.bounds();
    if (feather.isZero() || !(b.width() > 1) || !(b.height() > 1)) {
        cutCell(host, shape, style);
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "soft|%s|%lldx%lld|%d|%.1f,%.1f,%.1f,%.1f", std::string(rawValue(shape)).c_str(),
                  static_cast<long long>(b.width()), static_cast<long long>(b.height()), host.flipped() ? 1 : 0, feather.left,
                  feather.right, feather.bottom, feather.top);
    const std::string name = text + styleText(style);
    if (host.maskName() == name) return;
    const Rect outline = MaskOutline::styledOutline(shape, {0, 0, b.width(), b.height()}, style);
    const double corner = MaskOutline::styledCorner(shape, outline, style);
    // The feathers are the model's (y up) and the picture is shown top row up on every host, so
    // it is drawn in y-up coordinates whatever the host's flip; the flip only names it.
    if (auto picture = softMask(shape, b, outline, feather, false, corner))
        host.setImageMask(name, *picture);
    else
        cutCell(host, shape, style);
}

std::optional<QImage> softMask(ShowImageMask shape, QSizeF size, const Rect& outline, const EdgeFeather& feather, bool flipped,
                               std::optional<double> corner) {
    const double w = size.width(), h = size.height();
    if (!std::isfinite(w) || !std::isfinite(h) || w < 2 || h < 2) return std::nullopt;
    // Pixels per point, never above 1: 1920x1080 gives 0.25 and a 480x270 picture, while 300x200
    // keeps its size.
    const double k = std::min(480 / std::max(w, h), 1.0);
    const int W = std::max(static_cast<int>(std::round(w * k)), 2), H = std::max(static_cast<int>(std::round(h * k)), 2);
    QImage picture(W, H, QImage::Format_RGBA8888_Premultiplied);
    if (picture.isNull()) return std::nullopt;
    picture.fill(Qt::transparent);
    {
        const double c = corner.value_or(0.12 * std::min(outline.width, outline.height));
        // In pixels, y down: the outline as it shows in the picture.
        const QRectF o(outline.minX() * k, flipped ? outline.minY() * k : H - outline.maxY() * k, outline.width * k, outline.height * k);
        QPainterPath path = maskPath(shape, o, c * k);
        // Under Qt's default odd-even rule, overlapping parts of a path would come out as holes.
        path.setFillRule(Qt::WindingFill);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, Qt::white);
    }
    // With a width of 20, a pixel 5 inside the side gets smoothstep(0.25), about 0.16; one outside
    // the outline gets 0.
    const auto edge = [](double width, double distance) { return width > 0.5 ? smoothstep(distance / width) : 1.0; };
    for (int i = 0; i < H; ++i) {
        const double y = ((flipped ? i : H - 1 - i) + 0.5) / k;
        const double fy = edge(feather.bottom, y - outline.minY()) * edge(feather.top, outline.maxY() - y);
        uchar* row = picture.scanLine(i);
        for (int j = 0; j < W; ++j) {
            const double x = (j + 0.5) / k;
            const double f = fy * edge(feather.left, x - outline.minX()) * edge(feather.right, outline.maxX() - x);
            // At 0.999 even 255 rounds back to 255, so skipping changes nothing.
            if (f >= 0.999) continue;
            // Alpha is scaled along with the colours, which keeps the pixel validly premultiplied.
            for (int b = 0; b < 4; ++b) row[4 * j + b] = static_cast<uchar>(std::floor(row[4 * j + b] * f + 0.5));
        }
    }
    return picture;
}

} // namespace korvessa::ShowGraphicRaster
