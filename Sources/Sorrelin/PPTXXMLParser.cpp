#include "Sorrelin/PPTXXMLParser.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"

namespace sorrelin {

Expected<std::vector<std::pair<QString, QString>>, PPTXError> PPTXXMLParser::parsePresentation(
    const QByteArray& data) {
    slideInfoList_.clear();
    if (auto fault = readXml(data, *this)) {
        return PPTXError::invalidXML("presentation.xml", *fault);
    }
    return slideInfoList_;
}

Expected<std::map<QString, QString>, PPTXError> PPTXXMLParser::parseRelationships(const QByteArray& data) {
    relationships_.clear();
    if (auto fault = readXml(data, *this)) {
        return PPTXError::invalidXML("relationships", *fault);
    }
    return relationships_;
}

Expected<PPTXXMLParser::SlideSummary, PPTXError> PPTXXMLParser::parseSlide(const QByteArray& data) {
    textContent_.clear();
    shapeCount_ = 0;
    currentText_.clear();
    isInTextBody_ = false;
    slideTitle_.reset();
    placeholderType_.reset();
    currentParagraphText_.clear();
    isInParagraph_ = false;
    textSeen_ = 0;
    tooMuchText_ = false;
    shapesSeen_ = 0;
    tooManyShapes_ = false;
    if (auto fault = readXml(data, *this)) {
        if (tooMuchText_) return PPTXError::tooMuchText(QStringLiteral("slide"));
        if (tooManyShapes_) return PPTXError::tooManyShapes(QStringLiteral("slide"));
        return PPTXError::invalidXML("slide", *fault);
    }
    SlideSummary summary;
    summary.title = slideTitle_;
    for (const auto& text : textContent_) {
        if (!text.trimmed().isEmpty()) {
            summary.textContent.append(text);
        }
    }
    summary.shapeCount = shapeCount_;
    return summary;
}

void PPTXXMLParser::startElement(const QString& name, const XmlAttributes& attributes) {
    currentElement_ = name;
    if (DeckLimits::isShape(name) && ++shapesSeen_ > DeckLimits::kMaxShapes) {
        tooManyShapes_ = true;
        return;
    }
    if (name == u"p:sldId") {
        auto id = attributes.value(u"id");
        auto rId = attributes.value(u"r:id");
        if (id && rId) {
            slideInfoList_.emplace_back(*id, *rId);
        }
    } else if (name == u"Relationship" && !attributes.empty()) {
        auto id = attributes.value(u"Id");
        auto target = attributes.value(u"Target");
        auto type = attributes.value(u"Type");
        if (id && target && type && type->contains(u"slide") && !type->contains(u"slideMaster") &&
            !type->contains(u"slideLayout")) {
            relationships_[*id] = *target;
        }
    } else if (name == u"p:sp" || name == u"p:pic" || name == u"p:graphicFrame") {
        ++shapeCount_;
    } else if (name == u"p:ph") {
        placeholderType_ = attributes.value(u"type");
    } else if (name == u"p:txBody") {
        isInTextBody_ = true;
    } else if (name == u"a:p" && isInTextBody_) {
        isInParagraph_ = true;
        currentParagraphText_.clear();
    } else if (name == u"a:t") {
        currentText_.clear();
    } else if (name == u"a:br" && isInTextBody_ && isInParagraph_) {
        // A line break separates the words on either side.
        currentParagraphText_ += u'\n';
    }
}

void PPTXXMLParser::characters(QStringView text) {
    if (currentElement_ != u"a:t") return;
    // Counted wherever it stands (a table's cells too) and before it is kept: a run of
    // megabytes stops here, after the first few pages.
    textSeen_ += text.size();
    if (textSeen_ > DeckLimits::kMaxSlideText) {
        tooMuchText_ = true;
        return;
    }
    if (isInTextBody_) {
        currentText_ += text;
    }
}

void PPTXXMLParser::endElement(const QString& name) {
    if (name == u"a:t" && isInTextBody_ && isInParagraph_) {
        if (!currentText_.isEmpty()) {
            currentParagraphText_ += currentText_;
        }
    } else if (name == u"a:p" && isInParagraph_) {
        isInParagraph_ = false;
        const QString text = currentParagraphText_.trimmed();
        if (!text.isEmpty()) {
            textContent_.append(text);
            if ((placeholderType_ == u"ctrTitle" || placeholderType_ == u"title") && !slideTitle_) {
                slideTitle_ = text;
            }
        }
        currentParagraphText_.clear();
    } else if (name == u"p:txBody") {
        isInTextBody_ = false;
        placeholderType_.reset();
    }
}

} // namespace sorrelin
