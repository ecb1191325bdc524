#include "Korvessa/Dicom/DicomMeasure.hpp"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace korvessa {

std::string dicomFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    return text.toStdString();
}

double DicomFrameReader::value(int column, int row) const {
    const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(info_.columns) + static_cast<std::size_t>(column);
    std::uint16_t raw = 0;
    if ((index + 1) * 2 <= pixels_.size()) std::memcpy(&raw, pixels_.data() + index * 2, 2);
    std::int64_t v = raw & info_.mask;
    if (info_.signBit != 0 && (v & info_.signBit) != 0) v -= static_cast<std::int64_t>(info_.mask) + 1;
    return info_.intercept + info_.slope * static_cast<double>(v);
}

std::array<int, 3> DicomFrameReader::rgb(int column, int row) const {
    const std::size_t index = (static_cast<std::size_t>(row) * static_cast<std::size_t>(info_.columns) + static_cast<std::size_t>(column)) * 4;
    if (index + 4 > pixels_.size()) return {0, 0, 0};
    return {pixels_[index], pixels_[index + 1], pixels_[index + 2]};
}

std::optional<DicomFrameReader::Stats> DicomFrameReader::stats(DicomShape shape, DicomPoint a, DicomPoint b) const {
    if (info_.color) return std::nullopt;
    const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
    if (!(maxX - minX > 0.5 && maxY - minY > 0.5)) return std::nullopt;
    const int c0 = std::max(0, static_cast<int>(std::floor(minX)));
    const int c1 = std::min(info_.columns, static_cast<int>(std::ceil(maxX))) - 1;
    const int r0 = std::max(0, static_cast<int>(std::floor(minY)));
    const int r1 = std::min(info_.rows, static_cast<int>(std::ceil(maxY))) - 1;
    if (c1 < c0 || r1 < r0) return std::nullopt;
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, hw = (maxX - minX) / 2, hh = (maxY - minY) / 2;
    Stats s;
    double sum = 0, squares = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double px = c + 0.5, py = r + 0.5;
            bool inside;
            if (shape == DicomShape::ellipse) {
                const double dx = (px - cx) / hw, dy = (py - cy) / hh;
                inside = dx * dx + dy * dy <= 1;
            } else {
                inside = minX <= px && px <= maxX && minY <= py && py <= maxY;
            }
            if (!inside) continue;
            const double v = value(c, r);
            if (s.count == 0) s.min = s.max = v;
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
            sum += v;
            squares += v * v;
            ++s.count;
        }
    if (s.count == 0) return std::nullopt;
    s.mean = sum / s.count;
    s.sd = std::sqrt(std::max(0.0, squares / s.count - s.mean * s.mean));
    return s;
}

namespace DicomMeasure {

namespace {
const char* approx(const DicomSeries::Info& info) { return info.spacingKind == 2 ? "\u2248 " : ""; }
} // namespace

std::string length(DicomPoint p, DicomPoint q, const DicomSeries::Info& info) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (info.spacingKind < 1) return dicomFormat("%.1f px", std::hypot(dx, dy));
    const double d = std::hypot(dx * info.columnSpacing, dy * info.rowSpacing);
    std::string text = d >= 100 ? dicomFormat("%.2f cm", d / 10) : dicomFormat("%.1f mm", d);
    return approx(info) + text;
}

std::string single(double value, const DicomSeries::Info& info) {
    const bool whole = info.slope == std::floor(info.slope);
    std::string text = whole ? dicomFormat("%.0f", value) : dicomFormat("%.1f", value);
    if (info.modality == "CT") text += " HU";
    return text;
}

std::string area(double a, const DicomSeries::Info& info) {
    if (info.spacingKind < 1) return dicomFormat("%.0f px\u00b2", a);
    const double mm = a * info.rowSpacing * info.columnSpacing;
    std::string text = mm >= 100 ? dicomFormat("%.2f cm\u00b2", mm / 100) : dicomFormat("%.1f mm\u00b2", mm);
    return approx(info) + text;
}

std::vector<std::string> lines(const DicomAnnotation& a, const DicomSeries::Info& info, const DicomFrameReader* reader) {
    if (!a.complete()) return {};
    const auto& p = a.points;
    switch (a.shape) {
    case DicomShape::length: return {length(p[0], p[1], info)};
    case DicomShape::angle: {
        double sx = 1, sy = 1;
        if (info.spacingKind >= 1) {
            sx = info.columnSpacing;
            sy = info.rowSpacing;
        }
        const double ax = (p[0].x - p[1].x) * sx, ay = (p[0].y - p[1].y) * sy;
        const double bx = (p[2].x - p[1].x) * sx, by = (p[2].y - p[1].y) * sy;
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        double degrees = 0;
        if (la > 0 && lb > 0) {
            const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
            degrees = std::acos(cosine) * 180 / 3.141592653589793;
        }
        return {dicomFormat("%.1f\u00b0", degrees)};
    }
    case DicomShape::ellipse:
    case DicomShape::rect: {
        const double w = std::abs(p[1].x - p[0].x), h = std::abs(p[1].y - p[0].y);
        const double squarePixels = a.shape == DicomShape::ellipse ? 3.141592653589793 / 4 * w * h : w * h;
        std::vector<std::string> out;
        if (reader)
            if (auto s = reader->stats(a.shape, p[0], p[1])) {
                out.push_back("Mean " + single(s->mean, info));
                out.push_back(dicomFormat("SD %.1f", s->sd));
                out.push_back("Min " + single(s->min, info) + "  Max " + single(s->max, info));
            }
        out.push_back("Area " + area(squarePixels, info));
        return out;
    }
    case DicomShape::probe: {
        const double fx = std::floor(p[0].x), fy = std::floor(p[0].y);
        const int column = static_cast<int>(fx), row = static_cast<int>(fy);
        if (reader && column >= 0 && column < info.columns && row >= 0 && row < info.rows) {
            std::vector<std::string> out {dicomFormat("(%d, %d)", column, row)};
            if (info.color) {
                const auto bgr = reader->rgb(column, row);
                out.push_back(dicomFormat("R %d  G %d  B %d", bgr[2], bgr[1], bgr[0]));
            } else {
                out.push_back(single(reader->value(column, row), info));
            }
            return out;
        }
        return {dicomFormat("%d, %d", column, row)};
    }
    case DicomShape::arrow: return {};
    case DicomShape::text: {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = a.text.find('\n', start);
            out.push_back(a.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
    }
    return {};
}

} // namespace DicomMeasure
} // namespace korvessa
