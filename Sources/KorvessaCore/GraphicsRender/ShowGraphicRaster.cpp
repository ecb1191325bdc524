#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <QPainter>
#include <QPolygonF>

namespace korvessa::ShowGraphicRaster {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A closed polygon through `count` points of a parametric outline.
template <class F> QPainterPath sampled(int count, F point) {
    QPolygonF polygon;
    polygon.reserve(count);
    for (int i = 0; i < count; ++i) polygon << point(2 * std::numbers::pi * i / count);
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

// Alpha of a premultiplied ARGB32 picture blurred by three box passes (close to a Gaussian of
// standard deviation `sigma`).
void blurAlpha(QImage& image, double sigma) {
    if (sigma < 0.5) return;
    const int w = image.width(), h = image.height();
    std::vector<float> a(static_cast<std::size_t>(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = static_cast<float>(qAlpha(row[x]));
    }
    // Box width for three passes: sqrt(12 sigma^2 / 3 + 1).
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    auto pass = [&](const std::vector<float>& in, std::vector<float>& out, bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        const float scale = 1.0f / static_cast<float>(2 * radius + 1);
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> float {
                if (i < 0 || i >= n) return 0;
                return horizontal ? in[static_cast<std::size_t>(line) * w + i] : in[static_cast<std::size_t>(i) * w + line];
            };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += at(i);
            for (int i = 0; i < n; ++i) {
                const float v = sum * scale;
                if (horizontal) out[static_cast<std::size_t>(line) * w + i] = v;
                else out[static_cast<std::size_t>(i) * w + line] = v;
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int alpha = std::clamp(static_cast<int>(std::lround(a[static_cast<std::size_t>(y) * w + x])), 0, 255);
            row[x] = qRgba(0, 0, 0, alpha);  // black, so premultiplied colour stays 0
        }
    }
}

// The largest centred rectangle, grown a row above and below at a time, in which both pictures
// are wholly transparent; in picture pixels (y down), empty when the centre is not clear.
QRect clearCentre(const QImage& a, const QImage& b, QPoint centre) {
    const QImage* pictures[2] = {&a, &b};
    auto clear = [&](int x, int y) {
        for (const QImage* p : pictures)
            if (!p->isNull() && qAlpha(reinterpret_cast<const QRgb*>(p->constScanLine(y))[x]) != 0) return false;
        return true;
    };
    const int w = a.isNull() ? b.width() : a.width(), h = a.isNull() ? b.height() : a.height();
    if (centre.x() < 0 || centre.y() < 0 || centre.x() >= w || centre.y() >= h || !clear(centre.x(), centre.y())) return {};
    auto run = [&](int y, int& left, int& right) {
        if (!clear(centre.x(), y)) return false;
        int l = centre.x(), r = centre.x();
        while (l > left && clear(l - 1, y)) --l;
        while (r < right && clear(r + 1, y)) ++r;
        left = l;
        right = r;
        return true;
    };
    int left = 0, right = w - 1;
    run(centre.y(), left, right);
    QRect best(left, centre.y(), right - left + 1, 1);
    for (int k = 1; centre.y() - k >= 0 && centre.y() + k < h; ++k) {
        int l = left, r = right;
        if (!run(centre.y() - k, l, r) || !run(centre.y() + k, l, r)) break;
        left = l;
        right = r;
        const QRect candidate(left, centre.y() - k, right - left + 1, 2 * k + 1);
        if (candidate.width() * candidate.height() > best.width() * best.height()) best = candidate;
    }
    return best;
}

} // namespace

std::optional<QColor> readColor(std::string_view hex) {
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    unsigned value = 0;
    for (char c : hex) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (hex.size() == 6) return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    return QColor((value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

Rect coverLook(Size source, Size dest, ShowFitMode fit, double motion) {
    Rect look {0, 0, 1, 1};
    if (!(source.width > 1 && source.height > 1 && dest.width > 1 && dest.height > 1)) return look;
    if (fit == ShowFitMode::fill) {
        const double s = source.width / source.height, d = dest.width / dest.height;
        if (s > d) look = {(1 - d / s) / 2, 0, d / s, 1};
        else if (s < d) look = {0, (1 - s / d) / 2, 1, s / d};
    }
    if (motion > 1.001) {
        const double w = look.width / motion, h = look.height / motion;
        look = {look.midX() - w / 2, look.midY() - h / 2, w, h};
    }
    return look;
}

QPainterPath maskPath(ShowImageMask mask, const QRectF& rect, double corner) {
    QPainterPath path;
    const QPointF c = rect.center();
    const double hx = rect.width() / 2, hy = rect.height() / 2, s = std::min(hx, hy);
    switch (mask) {
    case ShowImageMask::none: path.addRect(rect); break;
    case ShowImageMask::rounded: {
        const double r = std::clamp(corner, 0.0, s);
        path.addRoundedRect(rect, r, r);
        break;
    }
    case ShowImageMask::circle:
    case ShowImageMask::ellipse: path.addEllipse(rect); break;
    case ShowImageMask::diamond: {
        QPolygonF p;
        p << QPointF(c.x(), rect.top()) << QPointF(rect.right(), c.y()) << QPointF(c.x(), rect.bottom())
          << QPointF(rect.left(), c.y());
        path.addPolygon(p);
        path.closeSubpath();
        break;
    }
    case ShowImageMask::squircle:
        // |x|^4 + |y|^4 = 1
        path = sampled(160, [&](double t) {
            const double ct = std::cos(t), st = std::sin(t);
            return QPointF(c.x() + hx * std::copysign(std::sqrt(std::abs(ct)), ct),
                           c.y() + hy * std::copysign(std::sqrt(std::abs(st)), st));
        });
        break;
    case ShowImageMask::hexagon: {
        // Corners left and right, flat top and bottom.
        QPolygonF p;
        for (int k = 0; k < 6; ++k) {
            const double a = k * std::numbers::pi / 3;
            p << QPointF(c.x() + s * std::cos(a), c.y() + s * std::sin(a));
        }
        path.addPolygon(p);
        path.closeSubpath();
        break;
    }
    case ShowImageMask::star: {
        // Five points, one up; the centre sits a little low so the star looks centred.
        const double r = s / 0.975;
        const QPointF centre(c.x(), c.y() + 0.0955 * r);
        QPolygonF p;
        for (int k = 0; k < 10; ++k) {
            const double a = std::numbers::pi / 2 + k * std::numbers::pi / 5;
            const double radius = k % 2 == 0 ? r : 0.45 * r;
            p << QPointF(centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a));
        }
        path.addPolygon(p);
        path.closeSubpath();
        break;
    }
    case ShowImageMask::heart: {
        // Two arcs of radius sqrt(2)/4 about (+-0.25, 0.75) joined by lines to the tip at the
        // origin, in units of u (y up), placed so the tip lies 0.55 u below the centre.
        const double u = 2 * s / 1.24, rr = std::sqrt(2.0) / 4;
        auto place = [&](double qx, double qy) { return QPointF(c.x() + qx * u, c.y() + (0.55 - qy) * u); };
        QPolygonF p;
        p << place(0, 0);
        const int steps = 48;
        for (int i = 0; i <= steps; ++i) {  // right lobe, -45 to 135 degrees
            const double a = (-45.0 + 180.0 * i / steps) * std::numbers::pi / 180;
            p << place(0.25 + rr * std::cos(a), 0.75 + rr * std::sin(a));
        }
        for (int i = 0; i <= steps; ++i) {  // left lobe, mirrored
            const double a = (45.0 + 180.0 * i / steps) * std::numbers::pi / 180;
            p << place(-0.25 + rr * std::cos(a), 0.75 + rr * std::sin(a));
        }
        path.addPolygon(p);
        path.closeSubpath();
        break;
    }
    }
    return path;
}

Chrome cellChrome(ShowImageMask mask, const CellFrame& frame, const Rect& outline, double unit,
                  std::optional<double> corner) {
    Chrome chrome;
    const double ow = std::abs(outline.width), oh = std::abs(outline.height);
    const double p = unit * 4 + frame.shadow * std::min(ow, oh) * 0.06;
    const bool shadow = frame.shadow > 0.01;
    const double grow = shadow ? std::ceil(p * 1.6) : 0;
    const double x0 = std::floor(outline.minX() - grow), y0 = std::floor(outline.minY() - grow);
    const double x1 = std::ceil(outline.maxX() + grow), y1 = std::ceil(outline.maxY() + grow);
    chrome.area = {x0, y0, x1 - x0, y1 - y0};
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    const double lineWidth = frame.border * unit;
    if (w < 1 || h < 1 || w > 8192 || h > 8192) return chrome;
    const double radius = corner.value_or(0.12 * std::min(ow, oh));
    // The outline inside the pictures (y down from the area's top).
    const QRectF shape(outline.minX() - x0, y1 - outline.maxY(), ow, oh);

    if (shadow) {
        QImage under(w, h, QImage::Format_ARGB32_Premultiplied);
        if (!under.isNull()) {
            under.fill(Qt::transparent);
            {
                QPainter painter(&under);
                painter.setRenderHint(QPainter::Antialiasing);
                // Cast downwards: 0.35 p below the shape.
                painter.fillPath(maskPath(mask, shape.translated(0, 0.35 * p), radius), Qt::black);
            }
            blurAlpha(under, 0.9 * p / 2);
            {
                QPainter painter(&under);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                painter.fillRect(under.rect(), QColor(0, 0, 0, std::clamp(static_cast<int>(std::lround(frame.shadow * 0.65 * 255)), 0, 255)));
                // Only the shadow outside the shape stays.
                painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                painter.fillPath(maskPath(mask, shape, radius), Qt::black);
            }
            chrome.under = std::move(under);
        }
    }
    if (lineWidth >= 0.5) {
        QImage over(w, h, QImage::Format_ARGB32_Premultiplied);
        if (!over.isNull()) {
            over.fill(Qt::transparent);
            QPainter painter(&over);
            painter.setRenderHint(QPainter::Antialiasing);
            const double inset = lineWidth / 2;
            const QRectF inner = shape.adjusted(inset, inset, -inset, -inset);
            QPen pen(readColor(frame.borderHex).value_or(QColor(Qt::white)));
            pen.setWidthF(lineWidth);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            if (inner.width() > 0 && inner.height() > 0)
                painter.drawPath(maskPath(mask, inner, std::max(radius - inset, 0.0)));
            painter.end();
            chrome.over = std::move(over);
        }
    }
    if (!chrome.under.isNull() || !chrome.over.isNull()) {
        const QRect clear = clearCentre(chrome.under, chrome.over, shape.center().toPoint());
        // Worth leaving out only when it is a good part of the pictures.
        if (clear.width() > 16 && clear.height() > 16)
            chrome.hole = {static_cast<double>(clear.x()), static_cast<double>(h - clear.y() - clear.height()),
                           static_cast<double>(clear.width()), static_cast<double>(clear.height())};
    }
    return chrome;
}

} // namespace korvessa::ShowGraphicRaster
