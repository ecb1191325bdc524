#pragma once
// The values the slide parser hands back for one slide-like part: shapes with frames in
// slide points, their placeholder identity and a payload (text box, picture, preset shape,
// table), with paragraphs, runs and their properties.

#include <QRectF>
#include <QString>
#include <QTransform>

#include <optional>
#include <variant>
#include <vector>

namespace sorrelin {

enum class TextAlignment { left, center, right, justified, natural };

namespace shape_model {

struct RunProperties {
    std::optional<double> fontSize;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<QString> fontFamily;
    std::optional<QString> color;
    double baseline = 0;
    std::optional<QString> highlight;
    bool operator==(const RunProperties&) const = default;
};
struct TextRun {
    QString text;
    RunProperties properties;
    bool operator==(const TextRun&) const = default;
};
struct BulletType {
    enum class Kind { bullet, number, none };
    Kind kind = Kind::none;
    QString text;
    static BulletType bullet(QString c) { return {Kind::bullet, std::move(c)}; }
    static BulletType number(QString n) { return {Kind::number, std::move(n)}; }
    bool operator==(const BulletType&) const = default;
};
struct LineSpacing {
    double before = 0;
    double after = 0;
    double line = 1.0;
    bool operator==(const LineSpacing&) const = default;
};
struct ParagraphProperties {
    TextAlignment alignment = TextAlignment::left;
    double indent = 0;
    std::optional<BulletType> bulletType;
    LineSpacing spacing;
    bool operator==(const ParagraphProperties&) const = default;
};
struct ParagraphInfo {
    std::vector<TextRun> runs;
    ParagraphProperties properties;
    bool operator==(const ParagraphInfo&) const = default;
};
struct EdgeInsets {
    double top = 3.6;
    double left = 7.2;
    double bottom = 3.6;
    double right = 7.2;
    bool operator==(const EdgeInsets&) const = default;
};
enum class TextAnchor { top, middle, bottom };
struct BodyProperties {
    EdgeInsets margins;
    bool wrap = true;
    TextAnchor anchor = TextAnchor::top;
    bool operator==(const BodyProperties&) const = default;
};
struct TextBoxInfo {
    std::vector<ParagraphInfo> paragraphs;
    BodyProperties bodyProperties;
    bool operator==(const TextBoxInfo&) const = default;
};
struct PictureInfo {
    QString imageRelId;
    QRectF frame;
};
enum class GradientType { linear, radial, path };
struct GradientStop {
    QString color;
    double position = 0;
};
struct GradientFill {
    std::vector<GradientStop> colors;
    std::optional<double> angle;
    std::optional<GradientType> type;
};
struct ShapeProperties {
    std::optional<QString> geometryType;
    std::optional<QString> fillColor;
    std::optional<GradientFill> gradientFill;
    bool hasStroke = false;
    std::optional<QString> strokeColor;
    std::optional<double> strokeWidth;
};
struct TableCell {
    QString text;
    std::vector<ParagraphInfo> paragraphs;
};
struct TableInfo {
    std::vector<std::vector<TableCell>> rows;
    std::vector<double> columnWidths;
    std::vector<double> rowHeights;
};

struct ShapeInfo {
    // In this order: textBox, picture, shape, table.
    using ShapeType = std::variant<TextBoxInfo, PictureInfo, ShapeProperties, TableInfo>;

    QString id;
    QRectF frame;
    QTransform transform;
    ShapeType type;
    std::optional<QString> placeholderType;
    std::optional<QString> placeholderIndex;
    bool hasExplicitTransform = false;

    const TextBoxInfo* textBox() const { return std::get_if<TextBoxInfo>(&type); }
    const PictureInfo* picture() const { return std::get_if<PictureInfo>(&type); }
    const ShapeProperties* shape() const { return std::get_if<ShapeProperties>(&type); }
    const TableInfo* table() const { return std::get_if<TableInfo>(&type); }
};

} // namespace shape_model

} // namespace sorrelin
