#pragma once
// The light scanner over presentation.xml (the slide id list), its relationships part (slide
// targets) and a slide part (title, paragraph texts, shape count).

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXError.hpp"
#include "Sorrelin/Core/XmlEventReader.hpp"

#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sorrelin {

class PPTXXMLParser : public XmlEventHandler {
public:
    struct SlideSummary {
        std::optional<QString> title;
        QStringList textContent;
        std::int64_t shapeCount = 0;
    };

    Expected<std::vector<std::pair<QString, QString>>, PPTXError> parsePresentation(const QByteArray& data);
    Expected<std::map<QString, QString>, PPTXError> parseRelationships(const QByteArray& data);
    Expected<SlideSummary, PPTXError> parseSlide(const QByteArray& data);

    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(QStringView text) override;
    void endElement(const QString& name) override;
    // A slide past DeckLimits::kMaxSlideText or kMaxShapes stops the parse (parseSlide:
    // tooMuchText, tooManyShapes).
    std::optional<QString> abortReason() const override {
        if (tooMuchText_) return QStringLiteral("more text than a slide may hold");
        if (tooManyShapes_) return QStringLiteral("more shapes than a slide may hold");
        return std::nullopt;
    }
    std::optional<std::size_t> outputCount() const override {
        return static_cast<std::size_t>(shapeCount_) + static_cast<std::size_t>(textContent_.size());
    }

private:
    QString currentElement_;
    std::vector<std::pair<QString, QString>> slideInfoList_;
    std::map<QString, QString> relationships_;
    QStringList textContent_;
    std::int64_t shapeCount_ = 0;
    QString currentText_;
    bool isInTextBody_ = false;
    std::optional<QString> slideTitle_;
    std::optional<QString> placeholderType_;
    QString currentParagraphText_;
    bool isInParagraph_ = false;
    qsizetype textSeen_ = 0;
    bool tooMuchText_ = false;
    std::int64_t shapesSeen_ = 0;
    bool tooManyShapes_ = false;
};

} // namespace sorrelin
