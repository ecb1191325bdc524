#pragma once
// Reads one slide-like part (a slide, a layout or a master) in a single streaming pass into a
// flat list of shapes with frames in slide points, placeholder identity and a typed payload:
// text box, picture, preset-geometry shape or table. Scheme colours resolve against the theme.

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXError.hpp"
#include "Sorrelin/Core/SlideShapeModel.hpp"
#include "Sorrelin/Core/Theme.hpp"
#include "Sorrelin/Core/XmlEventReader.hpp"

#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sorrelin {

class SlideXMLParser : public XmlEventHandler {
public:
    using RunProperties = shape_model::RunProperties;
    using TextRun = shape_model::TextRun;
    using BulletType = shape_model::BulletType;
    using LineSpacing = shape_model::LineSpacing;
    using ParagraphProperties = shape_model::ParagraphProperties;
    using ParagraphInfo = shape_model::ParagraphInfo;
    using EdgeInsets = shape_model::EdgeInsets;
    using TextAnchor = shape_model::TextAnchor;
    using BodyProperties = shape_model::BodyProperties;
    using TextBoxInfo = shape_model::TextBoxInfo;
    using PictureInfo = shape_model::PictureInfo;
    using GradientType = shape_model::GradientType;
    using GradientStop = shape_model::GradientStop;
    using GradientFill = shape_model::GradientFill;
    using ShapeProperties = shape_model::ShapeProperties;
    using TableCell = shape_model::TableCell;
    using TableInfo = shape_model::TableInfo;
    using ShapeInfo = shape_model::ShapeInfo;

    Expected<std::vector<ShapeInfo>, PPTXError> parseSlide(const QByteArray& data,
                                                           const std::optional<Theme>& theme);

    // Lightens or darkens a colour in hue, saturation and lightness; modifiers in thousandths
    // of a percent.
    static QString applyLuminanceModifications(const QString& color, std::optional<std::int64_t> lumMod,
                                               std::optional<std::int64_t> lumOff);
    static double hueToRgb(double p, double q, double t);
    // Text of a table cell: its paragraphs' runs joined, paragraphs separated by a line feed.
    static QString plainText(const std::vector<ParagraphInfo>& paragraphs);

    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(QStringView text) override;
    void endElement(const QString& name) override;
    std::optional<QString> abortReason() const override { return abortReason_; }
    // The last parse stopped at DeckLimits::kMaxSlideText.
    bool stoppedForText() const { return tooMuchText_; }
    std::optional<std::size_t> outputCount() const override { return shapes_.size(); }

private:
    struct GroupFrame {
        std::int64_t offX = 0, offY = 0, extX = 0, extY = 0;
        std::int64_t chOffX = 0, chOffY = 0, chExtX = 0, chExtY = 0;
    };
    struct LuminanceMods {
        std::optional<std::int64_t> lumMod;
        std::optional<std::int64_t> lumOff;
    };

    void resetState();
    void updateFrameFromRaw();
    void finishShape(const QString& id, ShapeInfo::ShapeType type);
    static QTransform parseTransform(const XmlAttributes& attributes);

    void startShapeElement(const QString& name, const XmlAttributes& attributes);
    void startTextElement(const QString& name, const XmlAttributes& attributes);
    void endTextElement(const QString& name);
    void routeColor(const QString& color, bool fromScheme);
    QString shapePropertiesColor(const QString& name) const;
    std::optional<QString> styleColor(const QString& name, std::optional<QString> current) const;
    std::optional<double> inheritedFontSize() const;
    bool inheritedBold(const std::optional<QString>& explicitValue) const;
    static TextAlignment parseAlignment(const std::optional<QString>& value);
    RunProperties defaultRunProperties() const;
    void assembleShape(bool geometric);

    std::vector<ShapeInfo> shapes_;
    QString currentElement_;
    QString currentShapeId_;
    QTransform currentTransform_;
    QRectF currentFrame_;
    std::vector<ParagraphInfo> currentParagraphs_;
    std::vector<TextRun> currentRuns_;
    QString currentText_;
    std::optional<RunProperties> currentRunProperties_;
    std::optional<ParagraphProperties> currentParagraphProperties_;
    std::optional<QString> currentPictureRelId_;
    std::optional<QString> currentGeometryType_;
    std::optional<QString> currentFillColor_;
    std::vector<GradientStop> currentGradientColors_;
    std::optional<double> currentGradientAngle_;
    std::optional<GradientType> currentGradientType_;
    std::optional<LuminanceMods> pendingGradientColorMods_;
    bool isInSchemeColor_ = false;
    std::optional<QString> pendingSchemeColor_;
    bool hasShapeLine_ = false;
    std::optional<QString> currentStrokeColor_;
    std::optional<double> currentStrokeWidth_;
    bool isInShapeLine_ = false;
    bool hasNoFill_ = false;
    bool isInShape_ = false, isInTextBody_ = false, isInParagraph_ = false, isInRun_ = false;
    bool isInHighlight_ = false, isInPicture_ = false, isInShapeProperties_ = false;
    bool isInGradientFill_ = false, isInShapeStyle_ = false, isInFillRef_ = false;
    std::optional<QString> styleFillColor_;
    std::optional<QString> currentPlaceholderType_;
    std::optional<BodyProperties> currentBodyProperties_;
    std::optional<QString> currentPlaceholderIndex_;
    bool hasExplicitTransform_ = false;
    std::int64_t rawX_ = 0, rawY_ = 0, rawCX_ = 0, rawCY_ = 0;
    bool parsingGroupXfrm_ = false;
    std::vector<GroupFrame> groupStack_;
    bool isInGraphicFrame_ = false, isInTable_ = false, isInTableRow_ = false, isInTableCell_ = false;
    std::vector<std::vector<TableCell>> currentTableRows_;
    std::vector<TableCell> currentTableRow_;
    std::vector<double> currentColumnWidths_;
    std::vector<double> currentRowHeights_;
    static constexpr double emuPerPoint = 12700.0;
    std::optional<Theme> theme_;
    // Effects, 3-D and picture fills carry colours of their own (a shadow's, an extrusion's)
    // that must not become the shape's fill.
    int effectColorDepth_ = 0;
    std::optional<QString> abortReason_;
    qsizetype textSeen_ = 0;
    bool tooMuchText_ = false;
    std::int64_t shapesSeen_ = 0;
    bool tooManyShapes_ = false;
};

// Decimal signed 64-bit integer: an optional sign and digits only.
std::optional<std::int64_t> parseInteger(const std::optional<QString>& text);

} // namespace sorrelin
