#include "Sorrelin/Core/Slide.hpp"

namespace sorrelin {

Relationship::RelationshipType Relationship::RelationshipType::classify(const QString& typeUri) {
    if (typeUri.contains(u"image")) {
        return image();
    }
    if (typeUri.contains(u"chart")) {
        return chart();
    }
    if (typeUri.contains(u"diagram")) {
        return diagram();
    }
    if (typeUri.contains(u"video") || typeUri.contains(u"audio") || typeUri.contains(u"media")) {
        return media();
    }
    return other(typeUri);
}

void SlideRelationshipsParser::startElement(const QString& name, const XmlAttributes& attributes) {
    if (name != u"Relationship" || attributes.empty()) {
        return;
    }
    auto id = attributes.value(u"Id");
    auto target = attributes.value(u"Target");
    auto type = attributes.value(u"Type");
    if (!id || !target || !type) {
        return;
    }
    relationships.emplace_back(*id, Relationship::RelationshipType::classify(*type), *target);
}

bool SlideRelationshipsParser::parse(const QByteArray& data) { return !readXml(data, *this).has_value(); }

} // namespace sorrelin
