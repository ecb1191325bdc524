#include "Korvessa/Dicom/DicomHit.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace DicomPainter {
LabelSize estimatedLabelSize(const std::string& text, double ui) {
    std::size_t lines = 1, longest = 0, current = 0;
    // Characters, not bytes: count UTF-8 lead bytes only.
    for (unsigned char c : text) {
        if (c == '\n') {
            ++lines;
            longest = std::max(longest, current);
            current = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++current;
        }
    }
    longest = std::max(longest, current);
    return {10 * ui + 14 * ui * 0.62 * static_cast<double>(longest), 10 * ui + 14 * ui * 1.25 * static_cast<double>(lines)};
}
} // namespace DicomPainter

namespace DicomHit {

double distance(DicomPoint p, DicomPoint a, DicomPoint b) {
    const DicomPoint d = b - a;
    const double dd = d.x * d.x + d.y * d.y;
    DicomPoint nearest = a;
    if (dd > 0) {
        const double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / dd, 0.0, 1.0);
        nearest = {a.x + t * d.x, a.y + t * d.y};
    }
    return std::hypot(p.x - nearest.x, p.y - nearest.y);
}

std::vector<DicomPoint> handles(const DicomAnnotation& annotation) {
    if (!annotation.complete()) return {};
    if (annotation.shape == DicomShape::ellipse || annotation.shape == DicomShape::rect) {
        const auto& p = annotation.points;
        return {{p[0].x, p[0].y}, {p[1].x, p[0].y}, {p[1].x, p[1].y}, {p[0].x, p[1].y}};
    }
    return annotation.points;
}

namespace {
std::optional<Result> testOne(const DicomAnnotation& a, DicomPoint p, const DicomGeometry& g, double t) {
    if (!a.complete()) return std::nullopt;
    std::vector<DicomPoint> out;
    for (const auto& point : a.points) out.push_back(g.toOutput(point));
    const auto hs = handles(a);
    for (std::size_t i = 0; i < hs.size(); ++i) {
        const DicomPoint h = g.toOutput(hs[i]);
        if (std::hypot(h.x - p.x, h.y - p.y) <= t) return Result {a.id, static_cast<int>(i)};
    }
    bool hit = false;
    switch (a.shape) {
    case DicomShape::length:
    case DicomShape::arrow: hit = distance(p, out[0], out[1]) <= t; break;
    case DicomShape::angle: hit = std::min(distance(p, out[0], out[1]), distance(p, out[1], out[2])) <= t; break;
    case DicomShape::ellipse: {
        const double cx = (out[0].x + out[1].x) / 2, cy = (out[0].y + out[1].y) / 2;
        const double w = std::abs(out[1].x - out[0].x), h = std::abs(out[1].y - out[0].y);
        const double dx = (p.x - cx) / (t + std::max(w / 2, 1.0)), dy = (p.y - cy) / (t + std::max(h / 2, 1.0));
        hit = dx * dx + dy * dy <= 1;
        break;
    }
    case DicomShape::rect: {
        const double x0 = std::min(out[0].x, out[1].x) - t, x1 = std::max(out[0].x, out[1].x) + t;
        const double y0 = std::min(out[0].y, out[1].y) - t, y1 = std::max(out[0].y, out[1].y) + t;
        hit = p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
        break;
    }
    case DicomShape::probe: hit = std::hypot(p.x - out[0].x, p.y - out[0].y) <= 1.5 * t; break;
    case DicomShape::text: {
        const auto size = DicomPainter::estimatedLabelSize(a.text, g.ui());
        hit = p.x >= out[0].x - t / 2 && p.x <= out[0].x + size.width + t / 2 && p.y >= out[0].y - t / 2 &&
              p.y <= out[0].y + size.height + t / 2;
        break;
    }
    }
    if (hit) return Result {a.id, std::nullopt};
    return std::nullopt;
}
} // namespace

std::optional<Result> test(const std::vector<DicomAnnotation>& annotations, const std::optional<QUuid>& selected,
                           DicomPoint at, const DicomGeometry& geometry) {
    const double t = 11 * geometry.ui();
    if (selected) {
        for (const auto& a : annotations)
            if (a.id == *selected) {
                if (auto r = testOne(a, at, geometry, t)) return r;
                break;
            }
    }
    for (auto it = annotations.rbegin(); it != annotations.rend(); ++it) {
        if (selected && it->id == *selected) continue;
        if (auto r = testOne(*it, at, geometry, t)) return r;
    }
    return std::nullopt;
}

DicomAnnotation moved(const DicomAnnotation& annotation, int handle, DicomPoint q) {
    DicomAnnotation copy = annotation;
    auto& p = copy.points;
    if ((copy.shape == DicomShape::ellipse || copy.shape == DicomShape::rect) && p.size() == 2) {
        switch (handle) {
        case 0: p[0] = q; break;
        case 1: p[0].y = q.y; p[1].x = q.x; break;
        case 2: p[1] = q; break;
        default: p[0].x = q.x; p[1].y = q.y; break;
        }
        return copy;
    }
    if (handle >= 0 && handle < static_cast<int>(p.size())) p[static_cast<std::size_t>(handle)] = q;
    return copy;
}

DicomAnnotation translated(const DicomAnnotation& annotation, DicomPoint by) {
    DicomAnnotation copy = annotation;
    for (auto& p : copy.points) p = p + by;
    return copy;
}

} // namespace DicomHit
} // namespace korvessa
