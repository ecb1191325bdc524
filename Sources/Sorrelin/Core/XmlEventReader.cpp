#include "Sorrelin/Core/XmlEventReader.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"

#include <QXmlStreamReader>

namespace sorrelin {

std::optional<QString> XmlAttributes::value(QStringView name) const {
    for (const auto& [key, value] : items_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

namespace {

// One open markup-compatibility block: how much the handler had emitted when it began and
// the depth at which its branches stand.
struct AlternateContent {
    std::size_t outputAtStart = 0;
    int depth = 0;
};

} // namespace

std::optional<XmlFault> readXml(const QByteArray& data, XmlEventHandler& handler) {
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);

    const bool filterAlternates = handler.outputCount().has_value();
    std::vector<AlternateContent> alternates;
    int depth = 0;
    int skipUntilDepth = -1; // while >= 0, events are dropped until the element at it ends

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            // Checked before the element is followed: hostile nesting costs a few hundred steps.
            if (++depth > DeckLimits::kMaxNesting) {
                return XmlFault {XmlFault::Kind::nestedTooDeep,
                                 QStringLiteral("elements nested deeper than %1 levels").arg(DeckLimits::kMaxNesting)};
            }
            if (skipUntilDepth >= 0) {
                break;
            }
            const QString name = reader.qualifiedName().toString();
            if (filterAlternates) {
                if (name == u"mc:AlternateContent") {
                    alternates.push_back({*handler.outputCount(), depth});
                } else if (!alternates.empty() && alternates.back().depth + 1 == depth &&
                           (name == u"mc:Choice" || name == u"mc:Fallback") &&
                           *handler.outputCount() > alternates.back().outputAtStart) {
                    skipUntilDepth = depth;
                    break;
                }
            }
            XmlAttributes attributes;
            for (const auto& attribute : reader.attributes()) {
                attributes.add(attribute.qualifiedName().toString(), attribute.value().toString());
            }
            handler.startElement(name, attributes);
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (skipUntilDepth >= 0) {
                if (depth == skipUntilDepth) {
                    skipUntilDepth = -1;
                }
                --depth;
                break;
            }
            if (!alternates.empty() && alternates.back().depth == depth) {
                alternates.pop_back();
            }
            --depth;
            handler.endElement(reader.qualifiedName().toString());
            break;
        }
        case QXmlStreamReader::Characters:
            if (skipUntilDepth < 0) {
                handler.characters(reader.text());
            }
            break;
        case QXmlStreamReader::EndDocument:
            handler.endDocument();
            break;
        default:
            break;
        }
        if (auto reason = handler.abortReason()) {
            return XmlFault {XmlFault::Kind::refused, *reason};
        }
    }
    if (reader.hasError()) {
        return XmlFault {XmlFault::Kind::malformed, QStringLiteral("%1 (line %2, column %3)")
                                                        .arg(reader.errorString())
                                                        .arg(reader.lineNumber())
                                                        .arg(reader.columnNumber())};
    }
    return std::nullopt;
}

} // namespace sorrelin
