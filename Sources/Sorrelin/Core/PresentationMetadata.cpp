#include "Sorrelin/Core/PresentationMetadata.hpp"

#include <QRegularExpression>
#include <QTimeZone>

namespace sorrelin {

std::optional<QDateTime> MetadataXMLParser::parseDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (match.captured(7) != u"Z") {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(8) == u"-" ? -1 : 1);
    }
    const QDateTime local(date, time, QTimeZone(offsetSeconds));
    return local.toUTC();
}

Expected<MetadataXMLParser::CoreProperties, PPTXError> MetadataXMLParser::parseCoreProperties(
    const QByteArray& data) {
    coreProps_ = {};
    currentElement_.clear();
    currentValue_.clear();
    if (auto fault = readXml(data, *this)) {
        return PPTXError::invalidXML("core.xml", *fault);
    }
    return coreProps_;
}

Expected<MetadataXMLParser::AppProperties, PPTXError> MetadataXMLParser::parseAppProperties(
    const QByteArray& data) {
    appProps_ = {};
    currentElement_.clear();
    currentValue_.clear();
    if (auto fault = readXml(data, *this)) {
        return PPTXError::invalidXML("app.xml", *fault);
    }
    return appProps_;
}

void MetadataXMLParser::startElement(const QString& name, const XmlAttributes&) {
    currentElement_ = name;
    currentValue_.clear();
}

void MetadataXMLParser::characters(QStringView text) { currentValue_ += text; }

void MetadataXMLParser::endElement(const QString& name) {
    const QString trimmed = currentValue_.trimmed();
    const std::optional<QString> value = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    if (name == u"dc:title") {
        coreProps_.title = value;
    } else if (name == u"dc:creator") {
        coreProps_.creator = value;
    } else if (name == u"cp:lastModifiedBy") {
        coreProps_.lastModifiedBy = value;
    } else if (name == u"dcterms:created") {
        coreProps_.created = parseDate(trimmed);
    } else if (name == u"dcterms:modified") {
        coreProps_.modified = parseDate(trimmed);
    } else if (name == u"Application") {
        appProps_.application = value;
    } else if (name == u"AppVersion") {
        appProps_.appVersion = value;
    } else if (name == u"Company") {
        appProps_.company = value;
    } else if (name == u"PresentationFormat") {
        appProps_.presentationFormat = value;
    }
    currentValue_.clear();
}

} // namespace sorrelin
