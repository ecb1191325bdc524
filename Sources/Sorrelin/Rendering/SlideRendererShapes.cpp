// Render elements for preset-geometry shapes and tables.

#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include "Sorrelin/Core/HexText.hpp"

#include <cmath>

namespace sorrelin {

std::optional<QColor> SlideRenderer::parseHexColor(const QString& text) {
    const QStringView digits = trimNonAlphanumerics(text);
    const std::uint64_t value = leadingHexValue(digits);
    if (digits.size() == 8) {
        return QColor(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                      static_cast<int>(value & 255), static_cast<int>((value >> 24) & 255));
    }
    if (digits.size() == 6) {
        return QColor(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                      static_cast<int>(value & 255));
    }
    return std::nullopt;
}

QPainterPath SlideRenderer::createHeartPath(const QRectF& f) {
    const double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    QPainterPath path;
    path.moveTo(x + 0.5 * w, y + 0.2 * h);
    path.cubicTo(x + 0.3 * w, y, x, y + 0.3 * h, x, y + 0.5 * h);
    path.cubicTo(x, y + 0.7 * h, x + 0.3 * w, y + 0.9 * h, x + 0.5 * w, y + h);
    path.cubicTo(x + 0.7 * w, y + 0.9 * h, x + w, y + 0.7 * h, x + w, y + 0.5 * h);
    path.cubicTo(x + w, y + 0.3 * h, x + 0.7 * w, y, x + 0.5 * w, y + 0.2 * h);
    path.closeSubpath();
    return path;
}

QPainterPath SlideRenderer::createPolygonPath(int sides, const QRectF& f) {
    QPainterPath path;
    const double r = std::min(f.width(), f.height()) / 2;
    const QPointF c = f.center();
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * M_PI * i / sides - M_PI / 2;
        const QPointF vertex(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) {
            path.moveTo(vertex);
        } else {
            path.lineTo(vertex);
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath SlideRenderer::createLeftRightArrowPath(const QRectF& f) {
    const double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    const double head = 0.2 * w;
    const double shaft = 0.6 * h;
    const double s = (h - shaft) / 2;
    const double midY = f.center().y();
    QPainterPath path;
    path.moveTo(x, midY);
    path.lineTo(x + head, y);
    path.lineTo(x + head, y + s);
    path.lineTo(x + w - head, y + s);
    path.lineTo(x + w - head, y);
    path.lineTo(x + w, midY);
    path.lineTo(x + w - head, y + h);
    path.lineTo(x + w - head, y + s + shaft);
    path.lineTo(x + head, y + s + shaft);
    path.lineTo(x + head, y + h);
    path.closeSubpath();
    return path;
}

QPainterPath SlideRenderer::createTurnedPath(const QPainterPath& base, double degrees, const QRectF& frame) {
    const QPointF c = frame.center();
    QTransform turn;
    turn.translate(c.x(), c.y());
    turn.rotate(degrees);
    turn.translate(-c.x(), -c.y());
    return turn.map(base);
}

RenderElement SlideRenderer::createShapeElement(const SlideXMLParser::ShapeProperties& properties, const QRectF& frame,
                                                const QTransform& transform) {
    ShapeData shape;
    const QString geometry = properties.geometryType.value_or(QString());
    auto custom = [&](QPainterPath path) {
        shape.kind = ShapeData::Kind::custom;
        shape.path = std::move(path);
    };
    if (!properties.geometryType || geometry == u"rect" || geometry == u"rectangle") {
        shape.kind = ShapeData::Kind::rectangle;
    } else if (geometry == u"ellipse" || geometry == u"circle") {
        shape.kind = ShapeData::Kind::ellipse;
    } else if (geometry == u"roundRect") {
        // Corners are limited to half the shorter side on small frames.
        custom(ShapeRenderer::createRoundedRectPath(10, frame));
    } else if (geometry == u"star5" || geometry == u"star4" || geometry == u"star6" || geometry == u"star8") {
        custom(ShapeRenderer::createStarPath(geometry.mid(4).toInt(), frame));
    } else if (geometry == u"heart") {
        custom(createHeartPath(frame));
    } else if (geometry == u"dodecagon") {
        custom(createPolygonPath(12, frame));
    } else if (geometry == u"octagon") {
        custom(createPolygonPath(8, frame));
    } else if (geometry == u"hexagon") {
        custom(createPolygonPath(6, frame));
    } else if (geometry == u"pentagon") {
        custom(createPolygonPath(5, frame));
    } else if (geometry == u"triangle") {
        custom(createPolygonPath(3, frame));
    } else if (geometry == u"straightConnector1" || geometry == u"line") {
        QPainterPath path;
        path.moveTo(frame.left(), frame.center().y());
        path.lineTo(frame.right(), frame.center().y());
        custom(path);
    } else if (geometry == u"rightArrow" || geometry == u"arrow") {
        custom(ShapeRenderer::createArrowPath(frame));
    } else if (geometry == u"leftArrow") {
        custom(QTransform(-1, 0, 0, 1, 2 * frame.center().x(), 0).map(ShapeRenderer::createArrowPath(frame)));
    } else if (geometry == u"upArrow") {
        custom(createTurnedPath(ShapeRenderer::createArrowPath(frame), -90, frame));
    } else if (geometry == u"downArrow") {
        custom(createTurnedPath(ShapeRenderer::createArrowPath(frame), 90, frame));
    } else if (geometry == u"leftRightArrow") {
        custom(createLeftRightArrowPath(frame));
    } else if (geometry == u"upDownArrow") {
        custom(createTurnedPath(createLeftRightArrowPath(frame), 90, frame));
    } else {
        shape.kind = ShapeData::Kind::rectangle;
    }

    const bool lineOnly = properties.geometryType && (geometry.contains(u"Connector") || geometry == u"line");
    if (!lineOnly) {
        if (properties.gradientFill && !properties.gradientFill->colors.empty()) {
            GradientFill gradient;
            for (const auto& stop : properties.gradientFill->colors) {
                if (auto color = parseHexColor(stop.color)) {
                    gradient.colors.push_back(*color);
                    gradient.locations.push_back(stop.position);
                }
            }
            if (!gradient.colors.empty()) {
                const double angle = properties.gradientFill->angle.value_or(90);
                if (angle == 0) {
                    gradient.startPoint = {0, 0.5};
                    gradient.endPoint = {1, 0.5};
                } else if (angle == 90) {
                    gradient.startPoint = {0.5, 0};
                    gradient.endPoint = {0.5, 1};
                } else if (angle == 180) {
                    gradient.startPoint = {1, 0.5};
                    gradient.endPoint = {0, 0.5};
                } else if (angle == 270) {
                    gradient.startPoint = {0.5, 1};
                    gradient.endPoint = {0.5, 0};
                } else {
                    const double c = std::cos(angle * M_PI / 180);
                    const double s = std::sin(angle * M_PI / 180);
                    gradient.startPoint = {0.5 - 0.5 * c, 0.5 - 0.5 * s};
                    gradient.endPoint = {0.5 + 0.5 * c, 0.5 + 0.5 * s};
                }
                shape.fill = FillStyle(std::move(gradient));
            }
        } else if (properties.fillColor) {
            if (auto color = parseHexColor(*properties.fillColor)) {
                shape.fill = FillStyle(*color);
            }
        }
    }
    if (properties.hasStroke) {
        StrokeStyle stroke;
        stroke.color = properties.strokeColor ? parseHexColor(*properties.strokeColor).value_or(QColor(0, 0, 0))
                                              : QColor(0, 0, 0);
        stroke.width = properties.strokeWidth.value_or(1.0);
        shape.stroke = stroke;
    }
    return RenderElement{RenderElement::ElementType::shape, frame, std::move(shape), transform};
}

RenderElement SlideRenderer::createTableElement(const SlideXMLParser::TableInfo& table, const QRectF& frame,
                                                const QTransform& transform) {
    std::vector<RenderElement> members;
    if (!table.columnWidths.empty() && !table.rows.empty()) {
        double widthSum = 0;
        for (double w : table.columnWidths) widthSum += w;
        double heightSum = 0;
        for (double h : table.rowHeights) heightSum += h;
        // Zero sums (sizes all zero) would make every cell a NaN rectangle.
        const double columnScale = widthSum > 0 ? frame.width() / widthSum : 0;
        const double rowScale = heightSum > 0 ? frame.height() / heightSum : 0;
        double y = frame.top();
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
            const double rowHeight = i < table.rowHeights.size() ? table.rowHeights[i] * rowScale
                                                                 : frame.height() / static_cast<double>(table.rows.size());
            double x = frame.left();
            for (std::size_t j = 0; j < table.rows[i].size(); ++j) {
                const double cellWidth = j < table.columnWidths.size()
                                             ? table.columnWidths[j] * columnScale
                                             : frame.width() / static_cast<double>(table.columnWidths.size());
                const QRectF cell(x, y, cellWidth, rowHeight);
                ShapeData shape;
                shape.kind = ShapeData::Kind::rectangle;
                const QColor fill = i == 0 ? QColor::fromRgbF(0.31f, 0.506f, 0.741f)
                                    : (i % 2 == 1) ? QColor::fromRgbF(0.9f, 0.9f, 0.9f)
                                                   : QColor::fromRgbF(0.95f, 0.95f, 0.95f);
                shape.fill = FillStyle(fill);
                shape.stroke = StrokeStyle{QColor::fromRgbF(0.7f, 0.7f, 0.7f), 0.5, std::nullopt};
                members.push_back(RenderElement{RenderElement::ElementType::shape, cell, std::move(shape), QTransform()});
                const auto& text = table.rows[i][j].text;
                if (!text.isEmpty()) {
                    const TextStyle style{FontMapper::systemFont(12), i == 0 ? QColor(255, 255, 255) : QColor(0, 0, 0),
                                          TextAlignment::center};
                    members.push_back(RenderElement{RenderElement::ElementType::text, cell.adjusted(4, 2, -4, -2),
                                                    PlainText{text, style}, QTransform()});
                }
                x += cellWidth;
            }
            y += rowHeight;
        }
    }
    return RenderElement{RenderElement::ElementType::group, frame, std::move(members), transform};
}

} // namespace sorrelin
