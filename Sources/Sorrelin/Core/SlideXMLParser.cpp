#include "Sorrelin/Core/SlideXMLParser.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"

#include "Sorrelin/Core/HexText.hpp"

#include <cmath>
#include <limits>

namespace sorrelin {

namespace {

bool isShapeElement(const QString& name) {
    return name == u"p:sp" || name == u"p:pic" || name == u"p:cxnSp" || name == u"p:graphicFrame";
}

bool isEffectContainer(const QString& name) {
    return name == u"a:effectLst" || name == u"a:effectDag" || name == u"a:scene3d" || name == u"a:sp3d" ||
           name == u"a:blipFill";
}

// Rounds to the nearest integer, halves away from zero, saturating at the 64-bit range.
std::int64_t nearest(double value) {
    const double rounded = std::round(value);
    if (!(rounded > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (!(rounded < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(rounded);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

QRectF defaultFrameForType(const QString& type) {
    if (type == u"ctrTitle") return {120, 88, 720, 188};
    if (type == u"title") return {66, 60, 828, 104};
    if (type == u"subTitle") return {120, 310, 720, 100};
    if (type == u"body") return {120, 188, 720, 300};
    return {50, 50, 500, 100};
}

QRectF defaultFrameForIndex(const QString& index, const std::optional<QString>& size) {
    if (size == u"half") {
        if (index == u"1") return {66, 170, 404, 380};
        if (index == u"2") return {490, 170, 404, 380};
    }
    return {66, 170, 828, 380};
}

} // namespace

std::optional<std::int64_t> parseInteger(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    qsizetype start = 0;
    if ((*text)[0] == u'+' || (*text)[0] == u'-') {
        start = 1;
    }
    if (start == text->size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < text->size(); ++i) {
        if ((*text)[i] < u'0' || (*text)[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong value = QStringView(*text).mid((*text)[0] == u'+' ? 1 : 0).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

Expected<std::vector<SlideXMLParser::ShapeInfo>, PPTXError> SlideXMLParser::parseSlide(
    const QByteArray& data, const std::optional<Theme>& theme) {
    shapes_.clear();
    resetState();
    theme_ = theme;
    if (auto fault = readXml(data, *this)) {
        shapes_.clear();
        if (tooMuchText_) return PPTXError::tooMuchText(QStringLiteral("slide"));
        if (tooManyShapes_) return PPTXError::tooManyShapes(QStringLiteral("slide"));
        return PPTXError::invalidXML("slide", *fault);
    }
    return std::move(shapes_);
}

void SlideXMLParser::resetState() {
    *this = SlideXMLParser{};
}

void SlideXMLParser::startElement(const QString& name, const XmlAttributes& attributes) {
    currentElement_ = name;
    startShapeElement(name, attributes);
    startTextElement(name, attributes);
    if (name == u"a:blip" && isInPicture_) {
        if (auto embed = attributes.value(u"r:embed")) {
            currentPictureRelId_ = *embed;
        }
    } else if (name == u"a:tbl" && isInGraphicFrame_) {
        isInTable_ = true;
        currentTableRows_.clear();
        currentColumnWidths_.clear();
        currentRowHeights_.clear();
    } else if (name == u"a:gridCol" && isInTable_) {
        if (auto width = parseInteger(attributes.value(u"w"))) {
            currentColumnWidths_.push_back(static_cast<double>(*width) / emuPerPoint);
        }
    } else if (name == u"a:tr" && isInTable_) {
        isInTableRow_ = true;
        currentTableRow_.clear();
        if (auto height = parseInteger(attributes.value(u"h"))) {
            currentRowHeights_.push_back(static_cast<double>(*height) / emuPerPoint);
        }
    } else if (name == u"a:tc" && isInTableRow_) {
        isInTableCell_ = true;
        currentParagraphs_.clear();
    }
}

void SlideXMLParser::startShapeElement(const QString& name, const XmlAttributes& attributes) {
    // Groups count too: a part of many empty groups is as long to follow as one of shapes.
    if (DeckLimits::isShape(name) && ++shapesSeen_ > DeckLimits::kMaxShapes) {
        abortReason_ = QStringLiteral("more shapes than a slide may hold");
        tooManyShapes_ = true;
        return;
    }
    if (name == u"p:grpSp") {
        groupStack_.push_back(GroupFrame{});
    } else if (isShapeElement(name)) {
        isInShape_ = true;
        currentShapeId_ = QStringLiteral("shape%1").arg(shapes_.size() + 1);
        currentFrame_ = QRectF();
        currentTransform_ = QTransform();
        rawX_ = rawY_ = rawCX_ = rawCY_ = 0;
        hasExplicitTransform_ = false;
        currentPlaceholderType_.reset();
        currentPlaceholderIndex_.reset();
        currentBodyProperties_.reset();
        if (name == u"p:pic") {
            isInPicture_ = true;
        } else if (name == u"p:graphicFrame") {
            isInGraphicFrame_ = true;
        }
    }

    if (name == u"p:cNvPr" && isInShape_) {
        if (auto id = attributes.value(u"id")) {
            currentShapeId_ = QStringLiteral("shape") + *id;
        }
    } else if (name == u"p:ph" && isInShape_) {
        auto index = attributes.value(u"idx");
        auto type = attributes.value(u"type");
        if (index) {
            currentPlaceholderIndex_ = *index;
        }
        if (type) {
            currentPlaceholderType_ = *type;
            currentFrame_ = defaultFrameForType(*type);
        } else if (index) {
            currentFrame_ = defaultFrameForIndex(*index, attributes.value(u"sz"));
            currentPlaceholderType_ = QStringLiteral("body");
        }
    } else if (name == u"a:xfrm") {
        if (isInShape_) {
            parsingGroupXfrm_ = false;
            currentTransform_ = parseTransform(attributes);
        } else if (!groupStack_.empty()) {
            parsingGroupXfrm_ = true;
        }
    } else if (name == u"a:off" || name == u"a:ext") {
        const bool isOffset = name == u"a:off";
        const char16_t* xKey = isOffset ? u"x" : u"cx";
        const char16_t* yKey = isOffset ? u"y" : u"cy";
        auto x = attributes.value(xKey);
        auto y = attributes.value(yKey);
        if (parsingGroupXfrm_ && !groupStack_.empty()) {
            auto& group = groupStack_.back();
            if (x) (isOffset ? group.offX : group.extX) = parseInteger(x).value_or(0);
            if (y) (isOffset ? group.offY : group.extY) = parseInteger(y).value_or(0);
        } else if (isInShape_ && (x || y)) {
            if (x) (isOffset ? rawX_ : rawCX_) = parseInteger(x).value_or(0);
            if (y) (isOffset ? rawY_ : rawCY_) = parseInteger(y).value_or(0);
            hasExplicitTransform_ = true;
            updateFrameFromRaw();
        }
    } else if (name == u"a:chOff" && parsingGroupXfrm_ && !groupStack_.empty()) {
        groupStack_.back().chOffX = parseInteger(attributes.value(u"x")).value_or(0);
        groupStack_.back().chOffY = parseInteger(attributes.value(u"y")).value_or(0);
    } else if (name == u"a:chExt" && parsingGroupXfrm_ && !groupStack_.empty()) {
        groupStack_.back().chExtX = parseInteger(attributes.value(u"cx")).value_or(0);
        groupStack_.back().chExtY = parseInteger(attributes.value(u"cy")).value_or(0);
    } else if (name == u"p:spPr" && isInShape_) {
        isInShapeProperties_ = true;
        hasShapeLine_ = false;
        hasNoFill_ = false;
        currentFillColor_.reset();
        currentGeometryType_.reset();
        currentGradientColors_.clear();
        currentGradientAngle_.reset();
        currentGradientType_.reset();
    }

    if (isInShapeProperties_ && isEffectContainer(name)) {
        ++effectColorDepth_;
        return;
    }
    const bool readsColors = isInShapeProperties_ && effectColorDepth_ == 0;

    if (name == u"a:prstGeom" && isInShapeProperties_) {
        currentGeometryType_ = attributes.value(u"prst");
    } else if (name == u"a:ln" && isInShapeProperties_) {
        hasShapeLine_ = true;
        isInShapeLine_ = true;
        currentStrokeColor_.reset();
        currentStrokeWidth_.reset();
        if (auto width = parseInteger(attributes.value(u"w"))) {
            currentStrokeWidth_ = static_cast<double>(*width) / emuPerPoint;
        }
    } else if (name == u"a:noFill" && readsColors) {
        if (isInShapeLine_) {
            hasShapeLine_ = false;
        } else {
            hasNoFill_ = true;
        }
    } else if (name == u"a:gradFill" && readsColors && !isInShapeLine_) {
        isInGradientFill_ = true;
        currentGradientAngle_.reset();
        currentGradientType_ = GradientType::linear;
    } else if (name == u"a:lin" && isInGradientFill_) {
        if (auto angle = parseInteger(attributes.value(u"ang"))) {
            currentGradientAngle_ = static_cast<double>(*angle) / 60000.0;
        }
        currentGradientType_ = GradientType::linear;
    } else if (name == u"a:gs" && isInGradientFill_) {
        if (auto position = parseInteger(attributes.value(u"pos"))) {
            currentGradientColors_.push_back({QStringLiteral("pending"), static_cast<double>(*position) / 100000.0});
        }
    } else if ((name == u"a:lumMod" || name == u"a:lumOff") && isInSchemeColor_) {
        if (auto value = parseInteger(attributes.value(u"val"))) {
            if (!pendingGradientColorMods_) {
                pendingGradientColorMods_ = LuminanceMods{};
            }
            (name == u"a:lumMod" ? pendingGradientColorMods_->lumMod : pendingGradientColorMods_->lumOff) = *value;
        }
    } else if (name == u"a:srgbClr" && readsColors && !isInRun_) {
        if (auto value = attributes.value(u"val")) {
            routeColor(*value, false);
        }
    } else if (name == u"a:schemeClr" && readsColors) {
        isInSchemeColor_ = true;
        if (auto value = attributes.value(u"val")) {
            pendingSchemeColor_ = shapePropertiesColor(*value);
        }
    } else if (name == u"p:style" && isInShape_) {
        isInShapeStyle_ = true;
        styleFillColor_.reset();
    } else if (name == u"a:fillRef" && isInShapeStyle_) {
        isInFillRef_ = true;
    } else if (name == u"a:schemeClr" && isInShapeStyle_ && isInFillRef_) {
        if (auto value = attributes.value(u"val")) {
            styleFillColor_ = styleColor(*value, styleFillColor_);
        }
    }
}

void SlideXMLParser::startTextElement(const QString& name, const XmlAttributes& attributes) {
    if ((name == u"p:txBody" && isInShape_) || (name == u"a:txBody" && isInTableCell_)) {
        isInTextBody_ = true;
        currentParagraphs_.clear();
    } else if (name == u"a:bodyPr" && isInTextBody_) {
        BodyProperties body;
        auto inset = [&](const char16_t* key, double fallback) {
            auto value = parseInteger(attributes.value(key));
            return value ? static_cast<double>(*value) / emuPerPoint : fallback;
        };
        body.margins = {inset(u"tIns", 3.6), inset(u"lIns", 7.2), inset(u"bIns", 3.6), inset(u"rIns", 7.2)};
        body.wrap = attributes.value(u"wrap") != u"none";
        const auto anchor = attributes.value(u"anchor");
        body.anchor = anchor == u"ctr" ? TextAnchor::middle : anchor == u"b" ? TextAnchor::bottom : TextAnchor::top;
        currentBodyProperties_ = body;
    } else if (name == u"a:p" && isInTextBody_) {
        isInParagraph_ = true;
        currentRuns_.clear();
        ParagraphProperties properties;
        const auto& type = currentPlaceholderType_;
        properties.alignment = (type == u"ctrTitle" || type == u"subTitle") ? TextAlignment::center : TextAlignment::left;
        if (type == u"body") {
            properties.bulletType = BulletType::bullet(QStringLiteral("•"));
        }
        currentParagraphProperties_ = properties;
    } else if (name == u"a:pPr" && isInParagraph_) {
        ParagraphProperties properties;
        if (auto algn = attributes.value(u"algn")) {
            properties.alignment = parseAlignment(algn);
        } else {
            const auto& type = currentPlaceholderType_;
            properties.alignment =
                (type == u"ctrTitle" || type == u"subTitle") ? TextAlignment::center : TextAlignment::left;
        }
        if (auto indent = parseInteger(attributes.value(u"indent"))) {
            properties.indent = static_cast<double>(*indent) / emuPerPoint;
        }
        currentParagraphProperties_ = properties;
    } else if ((name == u"a:buChar" && isInParagraph_ && attributes.contains(u"char")) ||
               (name == u"a:buAutoNum" && isInParagraph_)) {
        ParagraphProperties properties = currentParagraphProperties_.value_or(ParagraphProperties{});
        properties.bulletType = name == u"a:buChar"
                                    ? BulletType::bullet(*attributes.value(u"char"))
                                    : BulletType::number(QString::number(currentParagraphs_.size() + 1));
        currentParagraphProperties_ = properties;
    } else if (name == u"a:r" && isInParagraph_) {
        isInRun_ = true;
        currentText_.clear();
        currentRunProperties_ = defaultRunProperties();
    } else if (name == u"a:br" && isInParagraph_) {
        // A line break keeps the words on either side apart and starts a new line.
        RunProperties properties = currentRuns_.empty() ? defaultRunProperties() : currentRuns_.back().properties;
        properties.highlight.reset();
        currentRuns_.push_back(TextRun{QStringLiteral("\n"), properties});
    } else if (name == u"a:rPr" && isInRun_) {
        RunProperties properties;
        if (auto size = attributes.value(u"sz")) {
            properties.fontSize = static_cast<double>(parseInteger(size).value_or(1800)) / 100.0;
        } else {
            properties.fontSize = inheritedFontSize();
        }
        properties.bold = inheritedBold(attributes.value(u"b"));
        properties.italic = attributes.value(u"i") == u"1";
        const auto underline = attributes.value(u"u");
        properties.underline = underline && *underline != u"none";
        if (auto baseline = parseInteger(attributes.value(u"baseline"))) {
            properties.baseline = static_cast<double>(*baseline) / 100000.0;
        }
        currentRunProperties_ = properties;
    } else if (name == u"a:highlight" && isInRun_) {
        isInHighlight_ = true;
    } else if (name == u"a:latin" && isInRun_) {
        if (auto typeface = attributes.value(u"typeface")) {
            RunProperties properties = currentRunProperties_.value_or(RunProperties{});
            properties.fontFamily = *typeface;
            currentRunProperties_ = properties;
        }
    } else if (name == u"a:srgbClr" && isInRun_) {
        if (auto value = attributes.value(u"val")) {
            RunProperties properties = currentRunProperties_.value_or(RunProperties{});
            (isInHighlight_ ? properties.highlight : properties.color) = *value;
            currentRunProperties_ = properties;
        }
    } else if (name == u"a:t") {
        currentText_.clear();
    }
}

void SlideXMLParser::characters(QStringView text) {
    if (currentElement_ == u"a:t") {
        // A slide, layout or master past the text bound is not laid out at all.
        textSeen_ += text.size();
        if (textSeen_ > DeckLimits::kMaxSlideText) {
            abortReason_ = QStringLiteral("more text than a slide may hold");
            tooMuchText_ = true;
            return;
        }
        currentText_ += text;
    }
}

void SlideXMLParser::endTextElement(const QString& name) {
    if (name == u"a:t") {
        if (isInRun_) {
            currentRuns_.push_back(TextRun{currentText_, currentRunProperties_.value_or(RunProperties{})});
        }
    } else if (name == u"a:highlight") {
        isInHighlight_ = false;
    } else if (name == u"a:r") {
        isInRun_ = false;
        isInHighlight_ = false;
    } else if (name == u"a:p") {
        if (isInParagraph_) {
            isInParagraph_ = false;
            currentParagraphs_.push_back(
                ParagraphInfo{std::move(currentRuns_), currentParagraphProperties_.value_or(ParagraphProperties{})});
            currentRuns_.clear();
        }
    } else if (name == u"p:txBody" || name == u"a:txBody") {
        isInTextBody_ = false;
    }
}

void SlideXMLParser::endElement(const QString& name) {
    if (name == u"a:xfrm") {
        parsingGroupXfrm_ = false;
    } else if (name == u"p:grpSp") {
        if (!groupStack_.empty()) {
            groupStack_.pop_back();
        }
    }
    endTextElement(name);
    if (isInShapeProperties_ && isEffectContainer(name)) {
        effectColorDepth_ = std::max(0, effectColorDepth_ - 1);
    } else if (name == u"a:gradFill") {
        isInGradientFill_ = false;
        pendingGradientColorMods_.reset();
    } else if (name == u"a:schemeClr") {
        isInSchemeColor_ = false;
        if (pendingSchemeColor_) {
            routeColor(*pendingSchemeColor_, true);
            pendingSchemeColor_.reset();
        }
        pendingGradientColorMods_.reset();
    } else if (name == u"a:gs") {
        pendingGradientColorMods_.reset();
    } else if (name == u"a:fillRef") {
        isInFillRef_ = false;
    } else if (name == u"p:style") {
        isInShapeStyle_ = false;
        isInFillRef_ = false;
    } else if (name == u"a:ln") {
        isInShapeLine_ = false;
    } else if (name == u"p:spPr") {
        isInShapeProperties_ = false;
        effectColorDepth_ = 0;
    } else if (name == u"a:tc") {
        if (isInTableCell_) {
            currentTableRow_.push_back(TableCell{plainText(currentParagraphs_), currentParagraphs_});
            isInTableCell_ = false;
            currentParagraphs_.clear();
        }
    } else if (name == u"a:tr") {
        if (isInTableRow_) {
            currentTableRows_.push_back(std::move(currentTableRow_));
            isInTableRow_ = false;
            currentTableRow_.clear();
        }
    } else if (name == u"p:pic") {
        if (isInPicture_ && currentPictureRelId_) {
            finishShape(currentShapeId_, PictureInfo{*currentPictureRelId_, currentFrame_});
        }
        isInPicture_ = false;
        currentPictureRelId_.reset();
        assembleShape(false);
    } else if (name == u"p:sp" || name == u"p:cxnSp") {
        assembleShape(true);
    } else if (name == u"p:graphicFrame") {
        if (isInGraphicFrame_) {
            if (isInTable_ && !currentTableRows_.empty()) {
                finishShape(currentShapeId_,
                            TableInfo{currentTableRows_, currentColumnWidths_, currentRowHeights_});
            }
            isInGraphicFrame_ = false;
            isInTable_ = false;
        }
        assembleShape(false);
    }
}

void SlideXMLParser::assembleShape(bool geometric) {
    if (geometric) {
        const std::optional<QString> fill = hasNoFill_ ? std::nullopt : currentFillColor_ ? currentFillColor_ : styleFillColor_;
        std::optional<GradientFill> gradient;
        bool pending = currentGradientColors_.empty();
        for (const auto& stop : currentGradientColors_) {
            pending = pending || stop.color == u"pending";
        }
        if (!pending) {
            gradient = GradientFill{currentGradientColors_, currentGradientAngle_, currentGradientType_};
        }
        const TextBoxInfo textBox{currentParagraphs_, currentBodyProperties_.value_or(BodyProperties{})};
        if (!currentGeometryType_) {
            if (!currentParagraphs_.empty()) {
                finishShape(currentShapeId_, textBox);
            }
        } else {
            finishShape(currentShapeId_, ShapeProperties{currentGeometryType_, fill, gradient, hasShapeLine_,
                                                         currentStrokeColor_, currentStrokeWidth_});
            if (!currentParagraphs_.empty()) {
                finishShape(currentShapeId_ + QStringLiteral("_text"), textBox);
            }
        }
    }
    // Closing the shape.
    isInShape_ = false;
    hasShapeLine_ = false;
    currentStrokeColor_.reset();
    currentStrokeWidth_.reset();
    styleFillColor_.reset();
    currentPlaceholderType_.reset();
    currentGeometryType_.reset();
    currentParagraphs_.clear();
}

void SlideXMLParser::finishShape(const QString& id, ShapeInfo::ShapeType type) {
    shapes_.push_back(ShapeInfo{id, currentFrame_, currentTransform_, std::move(type), currentPlaceholderType_,
                                currentPlaceholderIndex_, hasExplicitTransform_});
}

void SlideXMLParser::updateFrameFromRaw() {
    std::int64_t x = rawX_, y = rawY_, cx = rawCX_, cy = rawCY_;
    for (auto it = groupStack_.rbegin(); it != groupStack_.rend(); ++it) {
        const double sx = it->chExtX > 0 ? static_cast<double>(it->extX) / static_cast<double>(it->chExtX) : 1.0;
        const double sy = it->chExtY > 0 ? static_cast<double>(it->extY) / static_cast<double>(it->chExtY) : 1.0;
        x = saturatingAdd(it->offX, nearest(sx * (static_cast<double>(x) - static_cast<double>(it->chOffX))));
        y = saturatingAdd(it->offY, nearest(sy * (static_cast<double>(y) - static_cast<double>(it->chOffY))));
        cx = nearest(sx * static_cast<double>(cx));
        cy = nearest(sy * static_cast<double>(cy));
    }
    currentFrame_ = QRectF(static_cast<double>(x) / emuPerPoint, static_cast<double>(y) / emuPerPoint,
                           static_cast<double>(cx) / emuPerPoint, static_cast<double>(cy) / emuPerPoint);
}

QTransform SlideXMLParser::parseTransform(const XmlAttributes& attributes) {
    auto rot = attributes.value(u"rot");
    if (attributes.empty() || !rot) {
        return QTransform();
    }
    bool ok = false;
    double value = rot->toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        value = 0;
    }
    const double radians = value / 60000.0 * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return QTransform(c, s, -s, c, 0, 0);
}

void SlideXMLParser::routeColor(const QString& color, bool fromScheme) {
    if (isInShapeLine_) {
        currentStrokeColor_ = color;
    } else if (isInGradientFill_ && !currentGradientColors_.empty()) {
        QString value = color;
        if (fromScheme && pendingGradientColorMods_) {
            value = applyLuminanceModifications(color, pendingGradientColorMods_->lumMod,
                                                pendingGradientColorMods_->lumOff);
        }
        currentGradientColors_.back().color = value;
    } else {
        currentFillColor_ = color;
    }
}

QString SlideXMLParser::shapePropertiesColor(const QString& name) const {
    if (theme_) {
        if (auto color = theme_->colorScheme.color(name)) {
            return color->hexValue();
        }
    }
    if (name == u"accent1" || name == u"accent5") return QStringLiteral("5B9BD5");
    if (name == u"accent2") return QStringLiteral("ED7D31");
    if (name == u"accent3") return QStringLiteral("A5A5A5");
    if (name == u"accent4") return QStringLiteral("FFC000");
    if (name == u"accent6") return QStringLiteral("70AD47");
    return QStringLiteral("808080");
}

std::optional<QString> SlideXMLParser::styleColor(const QString& name, std::optional<QString> current) const {
    if (theme_) {
        if (auto color = theme_->colorScheme.color(name)) {
            return color->hexValue();
        }
    }
    if (name.startsWith(u"accent") && name.size() == 7 && name[6] >= u'1' && name[6] <= u'6') {
        return shapePropertiesColor(name);
    }
    if (name == u"lt1") {
        return std::nullopt;
    }
    return current;
}

std::optional<double> SlideXMLParser::inheritedFontSize() const {
    if (!currentPlaceholderType_) {
        return std::nullopt;
    }
    const auto& type = *currentPlaceholderType_;
    if (type == u"ctrTitle" || type == u"title") return 44.0;
    if (type == u"subTitle" || type == u"body") return 32.0;
    return 18.0;
}

bool SlideXMLParser::inheritedBold(const std::optional<QString>& explicitValue) const {
    if (explicitValue == u"1") return true;
    if (explicitValue == u"0") return false;
    const auto& type = currentPlaceholderType_;
    return type == u"ctrTitle" || type == u"title" || type == u"body";
}

TextAlignment SlideXMLParser::parseAlignment(const std::optional<QString>& value) {
    if (value == u"r" || value == u"right") return TextAlignment::right;
    if (value == u"ctr" || value == u"center") return TextAlignment::center;
    if (value == u"just" || value == u"justify") return TextAlignment::justified;
    return TextAlignment::left;
}

SlideXMLParser::RunProperties SlideXMLParser::defaultRunProperties() const {
    RunProperties properties;
    properties.fontSize = inheritedFontSize();
    properties.bold = inheritedBold(std::nullopt);
    return properties;
}

QString SlideXMLParser::plainText(const std::vector<ParagraphInfo>& paragraphs) {
    QStringList lines;
    for (const auto& paragraph : paragraphs) {
        QString line;
        for (const auto& run : paragraph.runs) {
            line += run.text;
        }
        lines.append(line);
    }
    return lines.join(u'\n');
}

QString SlideXMLParser::applyLuminanceModifications(const QString& color, std::optional<std::int64_t> lumMod,
                                                    std::optional<std::int64_t> lumOff) {
    if (!lumMod && !lumOff) {
        return color;
    }
    QStringView digits = trimNonAlphanumerics(color);
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
        digits = digits.mid(2);
    }
    const std::uint64_t value = leadingHexValue(digits);
    const double r = static_cast<double>((value >> 16) & 255) / 255.0;
    const double g = static_cast<double>((value >> 8) & 255) / 255.0;
    const double b = static_cast<double>(value & 255) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    double L = (max + min) * 0.5;
    double S = 0;
    double H = 0;
    if (d != 0) {
        S = L > 0.5 ? d / (2 - max - min) : d / (max + min);
        if (max == r) {
            H = ((g - b) / d + (g < b ? 6 : 0)) / 6;
        } else if (max == g) {
            H = ((b - r) / d + 2) / 6;
        } else {
            H = ((r - g) / d + 4) / 6;
        }
    }
    if (lumMod) L = L * static_cast<double>(*lumMod) / 100000.0;
    if (lumOff) L = L + static_cast<double>(*lumOff) / 100000.0;
    if (!(L < 1)) {
        L = 1;
    } else if (L < 0) {
        L = 0;
    }
    double red, green, blue;
    if (S == 0) {
        red = green = blue = L;
    } else {
        const double q = L < 0.5 ? L * (1 + S) : L + S - L * S;
        const double p = 2 * L - q;
        red = hueToRgb(p, q, H + 1.0 / 3.0);
        green = hueToRgb(p, q, H);
        blue = hueToRgb(p, q, H - 1.0 / 3.0);
    }
    auto channel = [](double c) {
        return QStringLiteral("%1").arg(static_cast<int>(c * 255), 2, 16, QLatin1Char('0')).toUpper();
    };
    return channel(red) + channel(green) + channel(blue);
}

double SlideXMLParser::hueToRgb(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2.0) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

} // namespace sorrelin
