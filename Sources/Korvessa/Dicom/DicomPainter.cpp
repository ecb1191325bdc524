#include "Korvessa/Dicom/DicomPainter.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>

namespace korvessa::DicomPainter {

namespace {
// 72 dots per inch: a point is a pixel, so font sizes are output pixels.
constexpr int pointPerPixelDotsPerMeter = 2835;

QString q(const std::string& text) { return QString::fromStdString(text); }

QPointF point(DicomPoint p) { return {p.x, p.y}; }

// Rounded black box with lines, its top-left limited to `area` (the shown part of the picture)
// with margin 4 x ui.
void drawBox(QPainter& painter, const std::vector<std::string>& lines, QPointF wanted, double centring, const QRectF& area,
             double ui, const QColor& colour, std::vector<Box>* boxes) {
    if (lines.empty()) return;
    const QFont font = labelFont(ui);
    const QFontMetricsF metrics(font, painter.device());
    double widest = 0, heights = 0;
    for (const auto& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(q(line)));
        heights += metrics.height();
    }
    const double pad = 5 * ui, m = 4 * ui;
    const double bw = 2 * pad + widest, bh = 2 * pad + heights;
    const double left = area.left() + m, top0 = area.top() + m;
    const double x = std::min(std::max(left, area.right() - bw - m), std::max(left, wanted.x() - centring * bw));
    const double y = std::min(std::max(top0, area.bottom() - bh - m), std::max(top0, wanted.y() - centring * bh));
    QPainterPath box;
    box.addRoundedRect(QRectF(x, y, bw, bh), 4 * ui, 4 * ui);
    if (boxes) boxes->push_back({QRectF(x, y, bw, bh), lines});
    painter.fillPath(box, QColor::fromRgbF(0, 0, 0, 0.62f));
    painter.setFont(font);
    painter.setPen(colour);
    double top = y + pad;
    for (const auto& line : lines) {
        painter.drawText(QPointF(x + pad, top + metrics.ascent()), q(line));
        top += metrics.height();
    }
}

void strokeHalo(QPainter& painter, const QPainterPath& path, const QColor& colour, double w) {
    painter.save();
    QPen pen(QColor::fromRgbF(0, 0, 0, 0.65f), 4.4 * w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    painter.drawPath(path);
    pen.setColor(colour);
    pen.setWidthF(2 * w);
    painter.setPen(pen);
    painter.drawPath(path);
    painter.restore();
}
} // namespace

QRectF shownArea(const DicomPaint& paint, QSizeF canvas) {
    const QRectF whole(QPointF(0, 0), canvas);
    const QRectF& k = paint.shown;
    const QRectF area(k.x() * canvas.width(), k.y() * canvas.height(), k.width() * canvas.width(), k.height() * canvas.height());
    const QRectF inside = area.intersected(whole);
    // A part too small to hold anything says nothing: the whole picture then.
    return inside.width() >= 2 && inside.height() >= 2 ? inside : whole;
}

double overlayScale(const DicomPaint& paint, QSizeF canvas) {
    const QRectF area = shownArea(paint, canvas);
    return std::max(std::min(area.width(), area.height()) / 640.0, 1.0);
}

QColor normal() { return QColor::fromRgbF(1, 0.84f, 0.2f, 1); }
QColor chosen() { return QColor::fromRgbF(0.3f, 0.85f, 1, 1); }

QFont labelFont(double ui) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(14 * ui);
    return font;
}

std::vector<std::string> infoLeft(const DicomPaint& paint) {
    std::vector<std::string> lines;
    std::string first = paint.info.modality;
    if (!paint.info.description.empty()) {
        const QString description = q(paint.info.description).left(36);
        first += "  " + description.toStdString();
    }
    if (!first.empty()) lines.push_back(first);
    if (paint.frames > 1) lines.push_back(dicomFormat("Im %d/%d", paint.frame + 1, paint.frames));
    if (paint.location) lines.push_back(dicomFormat("Loc %.1f mm", *paint.location));
    if (paint.info.sliceThickness > 0 && paint.frames > 1) lines.push_back(dicomFormat("Thk %.1f mm", paint.info.sliceThickness));
    return lines;
}

std::vector<std::string> infoRight(const DicomPaint& paint) {
    std::vector<std::string> lines;
    if (!paint.info.color) lines.push_back(dicomFormat("W %.0f  L %.0f", paint.window.width, paint.window.center));
    if (paint.edit.view.zoom > 1.001) lines.push_back(dicomFormat("Zoom %.1f\u00d7", paint.edit.view.zoom));
    return lines;
}

void drawInfo(const DicomPaint& paint, QPainter& painter, QSizeF canvas, std::vector<Box>* boxes) {
    const QRectF area = shownArea(paint, canvas);
    const double ui = overlayScale(paint, canvas);
    const auto left = infoLeft(paint), right = infoRight(paint);
    const QColor white(Qt::white);
    drawBox(painter, left, area.topLeft() + QPointF(8 * ui, 8 * ui), 0, area, ui, white, boxes);
    if (!right.empty()) {
        // The right box wants its right edge 8 x ui from the canvas edge: measure it first.
        const QFontMetricsF metrics(labelFont(ui), painter.device());
        double widest = 0;
        for (const auto& line : right) widest = std::max(widest, metrics.horizontalAdvance(q(line)));
        const double bw = 10 * ui + widest;
        drawBox(painter, right, QPointF(area.right() - 8 * ui - bw, area.top() + 8 * ui), 0, area, ui, white, boxes);
    }
}

std::optional<ScaleBar> scaleBar(const DicomPaint& paint, double shownWidth) {
    const auto& info = paint.info;
    if (info.spacingKind == 0) return std::nullopt;
    const DicomPoint s0 = paint.geometry.outputToSource({0, 0}), s1 = paint.geometry.outputToSource({1, 0});
    const double mm = std::hypot(info.columnSpacing * (s1.x - s0.x), info.rowSpacing * (s1.y - s0.y));
    if (!(mm > 0)) return std::nullopt;
    const double available = 0.18 * shownWidth * mm;
    static constexpr double lengths[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    double length = 0;
    for (double l : lengths)
        if (l <= available) length = l;
    if (length == 0) return std::nullopt;
    std::string label = length >= 10 ? dicomFormat("%g cm", length / 10) : dicomFormat("%g mm", length);
    if (info.spacingKind == 2) label = "\u2248 " + label;
    return ScaleBar {length, length / mm, label};
}

void drawScale(const DicomPaint& paint, QPainter& painter, QSizeF canvas, std::vector<Box>* boxes) {
    const QRectF area = shownArea(paint, canvas);
    const auto bar = scaleBar(paint, area.width());
    if (!bar) return;
    const double ui = overlayScale(paint, canvas);
    const double x1 = area.right() - 16 * ui, x0 = x1 - bar->pixels, y = area.bottom() - 22 * ui;
    QPainterPath path;
    path.moveTo(x0, y);
    path.lineTo(x1, y);
    path.moveTo(x0, y - 5 * ui);
    path.lineTo(x0, y + 5 * ui);
    path.moveTo(x1, y - 5 * ui);
    path.lineTo(x1, y + 5 * ui);
    strokeHalo(painter, path, Qt::white, ui);
    const QFontMetricsF metrics(labelFont(ui), painter.device());
    const double bw = 10 * ui + metrics.horizontalAdvance(q(bar->label)), bh = 10 * ui + metrics.height();
    drawBox(painter, {bar->label}, QPointF(x1 - bw, y - 10 * ui - bh), 0, area, ui, Qt::white, boxes);
}

std::vector<std::string> drawAnnotation(const DicomAnnotation& a, QPainter& painter, QSizeF canvas, const DicomPaint& paint,
                                        bool selected, bool draft, std::vector<Box>* boxes) {
    const QColor colour = selected ? chosen() : normal();
    // Shapes keep the picture's own scale (the pointer tools hit them at it); their label boxes
    // take the shown part's, like the information boxes.
    const double ui = paint.geometry.ui();
    std::vector<QPointF> p;
    for (const auto& source : a.points) p.push_back(point(paint.geometry.toOutput(source)));
    const auto lines = a.complete() ? DicomMeasure::lines(a, paint.info, paint.reader) : std::vector<std::string> {};
    const std::size_t n = p.size();
    QPainterPath path;
    std::optional<QPointF> anchor;
    double centring = 0;
    double base = ui;
    switch (a.shape) {
    case DicomShape::probe:
        if (n < 1) return lines;
        path.moveTo(p[0] - QPointF(10 * ui, 0));
        path.lineTo(p[0] + QPointF(10 * ui, 0));
        path.moveTo(p[0] - QPointF(0, 10 * ui));
        path.lineTo(p[0] + QPointF(0, 10 * ui));
        anchor = p[0] + QPointF(14 * ui, 12 * ui);
        break;
    case DicomShape::arrow: {
        if (n != 2) return lines;
        base = 1.2 * ui;
        const double theta = std::atan2(p[1].y() - p[0].y(), p[1].x() - p[0].x());
        path.moveTo(p[0]);
        path.lineTo(p[1]);
        path.moveTo(p[1]);
        path.lineTo(p[1] - 18 * ui * QPointF(std::cos(theta - 0.45), std::sin(theta - 0.45)));
        path.moveTo(p[1]);
        path.lineTo(p[1] - 18 * ui * QPointF(std::cos(theta + 0.45), std::sin(theta + 0.45)));
        break;
    }
    case DicomShape::text:
        if (n < 1) return lines;
        anchor = p[0];
        break;
    case DicomShape::length: {
        if (n != 2) return lines;
        const QPointF d = p[1] - p[0];
        const double len = std::max(1.0, std::hypot(d.x(), d.y()));
        const QPointF normalDir(-d.y() / len * 6 * ui, d.x() / len * 6 * ui);
        path.moveTo(p[0]);
        path.lineTo(p[1]);
        for (const QPointF& end : {p[0], p[1]}) {
            path.moveTo(end - normalDir);
            path.lineTo(end + normalDir);
        }
        anchor = (p[0] + p[1]) / 2 + QPointF(10 * ui, 10 * ui);
        break;
    }
    case DicomShape::angle: {
        if (n < 1) return lines;
        path.moveTo(p[0]);
        for (std::size_t i = 1; i < n; ++i) path.lineTo(p[i]);
        if (n == 3) {
            const double a0 = std::atan2(p[0].y() - p[1].y(), p[0].x() - p[1].x());
            const double a2 = std::atan2(p[2].y() - p[1].y(), p[2].x() - p[1].x());
            double sweep = a2 - a0;
            while (sweep > M_PI) sweep -= 2 * M_PI;
            while (sweep < -M_PI) sweep += 2 * M_PI;
            QPainterPath arc;
            const double r = 26 * ui;
            for (int i = 0; i <= 24; ++i) {
                const double t = a0 + sweep * i / 24;
                const QPointF at = p[1] + QPointF(r * std::cos(t), r * std::sin(t));
                if (i == 0) arc.moveTo(at);
                else arc.lineTo(at);
            }
            strokeHalo(painter, arc, colour, 0.8 * ui);
            const double middle = a0 + sweep / 2;
            anchor = p[1] + (26 + 14) * ui * QPointF(std::cos(middle), std::sin(middle));
            centring = 0.5;
        }
        break;
    }
    case DicomShape::ellipse:
    case DicomShape::rect: {
        if (n != 2) return lines;
        const QRectF box = QRectF(p[0], p[1]).normalized();
        if (a.shape == DicomShape::ellipse) path.addEllipse(box);
        else path.addRect(box);
        anchor = QPointF(box.right() + 8 * ui, box.top());
        break;
    }
    }
    if (!path.isEmpty()) strokeHalo(painter, path, colour, base);
    if (!lines.empty() && anchor)
        drawBox(painter, lines, *anchor, centring, shownArea(paint, canvas), overlayScale(paint, canvas), colour, boxes);
    if (selected && !draft) {
        painter.save();
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 1.5 * ui));
        painter.setBrush(Qt::white);
        for (const auto& h : DicomHit::handles(a)) painter.drawEllipse(point(paint.geometry.toOutput(h)), 5 * ui, 5 * ui);
        painter.restore();
    }
    return lines;
}

std::vector<std::string> draw(const DicomPaint& paint, PixelBuffer& buffer, std::vector<Box>* boxes) {
    if (!buffer || buffer.format() != PixelFormat::bgra) return {};
    auto plane = buffer.plane(0);
    if (plane.empty()) return {};
    QImage image(plane.data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.setDotsPerMeterX(pointPerPixelDotsPerMeter);
    image.setDotsPerMeterY(pointPerPixelDotsPerMeter);
    QPainter painter(&image);
    if (!painter.isActive()) return {};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QSizeF canvas(buffer.width(), buffer.height());

    std::vector<DicomAnnotation> shown;
    for (const auto& a : paint.edit.annotations)
        if (a.frame == paint.frame) shown.push_back(a);
    std::optional<QUuid> draftId;
    if (paint.edit.draft && paint.edit.draft->frame == paint.frame) {
        DicomAnnotation copy = *paint.edit.draft;
        if (copy.shape == DicomShape::angle && copy.points.size() <= 2 && paint.edit.hover) copy.points.push_back(*paint.edit.hover);
        draftId = copy.id;
        shown.push_back(std::move(copy));
    }
    std::vector<std::string> result;
    for (const auto& a : shown) {
        const bool selected = paint.edit.selected && a.id == *paint.edit.selected;
        const bool isDraft = draftId && a.id == *draftId;
        auto lines = drawAnnotation(a, painter, canvas, paint, selected, isDraft, boxes);
        if (selected || isDraft) result = std::move(lines);
    }
    if (paint.edit.infoShown) drawInfo(paint, painter, canvas, boxes);
    if (paint.edit.scaleShown) drawScale(paint, painter, canvas, boxes);
    painter.end();
    return result;
}

} // namespace korvessa::DicomPainter
