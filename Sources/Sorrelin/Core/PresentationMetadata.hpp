#pragma once
// The properties of a deck (title, author, dates, application, counts) and the reader of its
// core and extended properties parts.

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXError.hpp"
#include "Sorrelin/Core/XmlEventReader.hpp"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>

namespace sorrelin {

struct PresentationMetadata {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
    std::optional<QString> company;
    std::int64_t slideCount = 0;
    std::int64_t masterCount = 0;
    std::set<QString> layoutsUsed;
    std::int64_t mediaCount = 0;
    std::optional<QString> application;
    std::optional<QString> appVersion;
};

class MetadataXMLParser : public XmlEventHandler {
public:
    struct CoreProperties {
        std::optional<QString> title;
        std::optional<QString> creator;
        std::optional<QString> lastModifiedBy;
        std::optional<QDateTime> created;
        std::optional<QDateTime> modified;
    };
    struct AppProperties {
        std::optional<QString> application;
        std::optional<QString> appVersion;
        std::optional<QString> company;
        std::optional<QString> presentationFormat;
    };

    Expected<CoreProperties, PPTXError> parseCoreProperties(const QByteArray& data);
    Expected<AppProperties, PPTXError> parseAppProperties(const QByteArray& data);

    // The internet date-time form only: 2024-03-01T09:15:00Z or with a +02:00 offset.
    static std::optional<QDateTime> parseDate(const QString& text);

    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(QStringView text) override;
    void endElement(const QString& name) override;

private:
    QString currentElement_;
    QString currentValue_;
    CoreProperties coreProps_;
    AppProperties appProps_;
};

} // namespace sorrelin
