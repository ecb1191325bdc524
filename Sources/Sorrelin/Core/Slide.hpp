#pragma once
// One slide as the package reader hands it out, and the links from ids inside its XML to the
// package's other parts.

#include "Sorrelin/Core/XmlEventReader.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sorrelin {

struct Relationship {
    // Kind of the target, from the relationship's type URI; `other` keeps the whole URI.
    struct RelationshipType {
        enum class Kind { other, image, chart, diagram, media };
        Kind kind = Kind::other;
        QString uri; // only for `other`

        static RelationshipType other(QString uri) { return {Kind::other, std::move(uri)}; }
        static RelationshipType image() { return {Kind::image, {}}; }
        static RelationshipType chart() { return {Kind::chart, {}}; }
        static RelationshipType diagram() { return {Kind::diagram, {}}; }
        static RelationshipType media() { return {Kind::media, {}}; }
        static RelationshipType classify(const QString& typeUri);
    };

    Relationship(QString id, RelationshipType type, QString target)
        : id(std::move(id)), type(std::move(type)), target(std::move(target)) {}

    QString id;
    RelationshipType type;
    QString target;
};

struct Slide {
    Slide(QString id, std::int64_t index, std::optional<QString> layoutType, std::optional<QString> title,
          std::int64_t shapeCount, std::optional<QString> notes, std::vector<Relationship> relationships,
          QStringList textContent, std::optional<QByteArray> rawXMLData)
        : id(std::move(id)), index(index), layoutType(std::move(layoutType)), title(std::move(title)),
          shapeCount(shapeCount), notes(std::move(notes)), relationships(std::move(relationships)),
          textContent(std::move(textContent)), rawXMLData(std::move(rawXMLData)) {}

    QString id;                          // slide3 for ppt/slides/slide3.xml
    std::int64_t index;                  // 1-based position in the slide id list
    std::optional<QString> layoutType;   // never filled by the reader
    std::optional<QString> title;
    std::int64_t shapeCount;
    std::optional<QString> notes;        // never filled by the reader
    std::vector<Relationship> relationships;
    QStringList textContent;
    std::optional<QByteArray> rawXMLData;
};

// Reads a relationships part into `relationships`; a malformed part leaves what came before
// the fault.
class SlideRelationshipsParser : public XmlEventHandler {
public:
    std::vector<Relationship> relationships;

    void startElement(const QString& name, const XmlAttributes& attributes) override;
    // Runs over the bytes; answers whether the XML was well formed.
    bool parse(const QByteArray& data);
};

} // namespace sorrelin
