#pragma once
// What the slide renderer builds from a parsed slide and then draws: a flat list of elements
// (shapes, texts, pictures; a table is a group), each with its frame in slide points and a
// transform applied about the frame's centre.

#include "Sorrelin/Core/SlideXMLParser.hpp"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>
#include <variant>
#include <vector>

namespace sorrelin {

struct GradientFill {
    std::vector<QColor> colors;
    std::vector<double> locations;
    QPointF startPoint; // unit coordinates of the shape's bounds, (0, 0) top left
    QPointF endPoint;
};

struct PatternFill {
    QImage image;
    QSizeF tileSize;
};

using FillStyle = std::variant<QColor, GradientFill, PatternFill>; // solid, gradient, pattern

struct StrokeStyle {
    QColor color;
    double width = 1;
    std::optional<std::vector<double>> dash;
};

struct ShapeData {
    enum class Kind { custom, rectangle, ellipse };
    Kind kind = Kind::rectangle;
    QPainterPath path; // custom only, in slide points
    std::optional<FillStyle> fill;
    std::optional<StrokeStyle> stroke;

    static ShapeData custom(QPainterPath path, std::optional<FillStyle> fill, std::optional<StrokeStyle> stroke) {
        return {Kind::custom, std::move(path), std::move(fill), std::move(stroke)};
    }
};

struct TextStyle {
    QFont font;
    QColor color;
    TextAlignment alignment = TextAlignment::left;

    // System font of 36 points, bold, black, centred.
    static const TextStyle& title();
    // System font of 18 points, black, left aligned.
    static const TextStyle& body();
};

struct ImageData {
    std::optional<QImage> cgImage;
    std::optional<QString> placeholder;
};

struct PlainText {
    QString text;
    TextStyle style;
};

struct RenderElement {
    enum class ElementType { shape, text, image, group };
    // shape, text, richText, image, group
    using Content = std::variant<ShapeData, PlainText, SlideXMLParser::TextBoxInfo, ImageData, std::vector<RenderElement>>;

    ElementType type;
    QRectF frame;
    Content content;
    QTransform transform;
};

struct RenderingError {
    enum class Kind { missingResource, contextCreationFailed, imageCreationFailed, invalidSlideData };
    Kind kind;
    QString message; // missingResource only

    static RenderingError missingResource(QString text) { return {Kind::missingResource, std::move(text)}; }
    static RenderingError contextCreationFailed() { return {Kind::contextCreationFailed, {}}; }
    static RenderingError imageCreationFailed() { return {Kind::imageCreationFailed, {}}; }
    QString description() const;
    bool operator==(const RenderingError&) const = default;
};

} // namespace sorrelin
