#include "Sorrelin/Rendering/ShapeRenderer.hpp"

#include "Sorrelin/Rendering/GradientStops.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace sorrelin {

QPainterPath ShapeRenderer::outline(const ShapeData& shape, const QRectF& frame) {
    QPainterPath path;
    switch (shape.kind) {
    case ShapeData::Kind::rectangle:
        path.addRect(frame);
        break;
    case ShapeData::Kind::ellipse:
        path.addEllipse(frame);
        break;
    case ShapeData::Kind::custom:
        path = shape.path;
        break;
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

void ShapeRenderer::render(const RenderElement& element, QPainter& painter) const {
    if (const auto* shape = std::get_if<ShapeData>(&element.content)) {
        drawShape(*shape, element.frame, painter);
    }
}

void ShapeRenderer::drawShape(const ShapeData& shape, const QRectF& frame, QPainter& painter) const {
    const QPainterPath path = outline(shape, frame);
    if (shape.fill) {
        applyFill(*shape.fill, path, painter);
    }
    if (shape.stroke) {
        painter.save();
        QPen pen(shape.stroke->color);
        pen.setWidthF(shape.stroke->width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        if (shape.stroke->dash && shape.stroke->width > 0) {
            // Dash lengths are in slide points; the pen counts them in line widths.
            QList<qreal> pattern;
            for (double length : *shape.stroke->dash) {
                pattern.append(length / shape.stroke->width);
            }
            if (pattern.size() % 2 == 1) {
                pattern += pattern;
            }
            pen.setDashPattern(pattern);
            pen.setDashOffset(0);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.restore();
    }
}

void ShapeRenderer::applyFill(const FillStyle& fill, const QPainterPath& outlinePath, QPainter& painter) const {
    QPainterPath path = outlinePath;
    path.setFillRule(Qt::WindingFill);
    painter.save();
    if (const auto* color = std::get_if<QColor>(&fill)) {
        painter.fillPath(path, *color);
    } else if (const auto* gradient = std::get_if<GradientFill>(&fill)) {
        if (!rendersGradients(context_.quality)) {
            painter.fillPath(path, gradient->colors.empty() ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f)
                                                            : gradient->colors.front());
        } else if (!gradient->colors.empty()) {
            const QRectF bounds = path.boundingRect();
            const QPointF start(bounds.left() + gradient->startPoint.x() * bounds.width(),
                                bounds.top() + gradient->startPoint.y() * bounds.height());
            const QPointF end(bounds.left() + gradient->endPoint.x() * bounds.width(),
                              bounds.top() + gradient->endPoint.y() * bounds.height());
            QLinearGradient linear(start, end);
            linear.setSpread(QGradient::PadSpread);
            std::vector<std::pair<double, QColor>> stops;
            for (std::size_t i = 0; i < gradient->colors.size(); ++i) {
                const double location = i < gradient->locations.size()
                                            ? gradient->locations[i]
                                            : (gradient->colors.size() > 1 ? double(i) / double(gradient->colors.size() - 1) : 0.0);
                stops.emplace_back(location, gradient->colors[i]);
            }
            linear.setStops(hardEdgeStops(std::move(stops)));
            painter.setClipPath(path, Qt::IntersectClip);
            painter.fillRect(bounds.adjusted(-1, -1, 1, 1), QBrush(linear));
        }
    } else if (std::holds_alternative<PatternFill>(fill)) {
        painter.fillPath(path, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    }
    painter.restore();
}

QPainterPath ShapeRenderer::createRoundedRectPath(double cornerRadius, const QRectF& rect) {
    const double radius = std::max(0.0, std::min({cornerRadius, rect.width() / 2, rect.height() / 2}));
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath ShapeRenderer::createStarPath(int points, const QRectF& r) {
    QPainterPath path;
    const QPointF center = r.center();
    const double outer = std::min(r.width(), r.height()) / 2;
    const double inner = 0.4 * outer;
    for (int k = 0; k < 2 * std::max(points, 0); ++k) {
        const double angle = (-90.0 + k * 180.0 / points) * M_PI / 180.0;
        const double radius = k % 2 == 0 ? outer : inner;
        const QPointF corner(center.x() + radius * std::cos(angle), center.y() + radius * std::sin(angle));
        if (k == 0) {
            path.moveTo(corner);
        } else {
            path.lineTo(corner);
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath ShapeRenderer::createArrowPath(const QRectF& r) {
    const double w = r.width();
    const double h = r.height();
    QPainterPath path;
    path.moveTo(r.left(), r.top() + 0.2 * h);
    path.lineTo(r.right() - 0.3 * w, r.top() + 0.2 * h);
    path.lineTo(r.right() - 0.3 * w, r.top());
    path.lineTo(r.right(), r.center().y());
    path.lineTo(r.right() - 0.3 * w, r.bottom());
    path.lineTo(r.right() - 0.3 * w, r.top() + 0.8 * h);
    path.lineTo(r.left(), r.top() + 0.8 * h);
    path.closeSubpath();
    return path;
}

} // namespace sorrelin
