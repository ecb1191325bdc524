#include "Sorrelin/Core/PPTXError.hpp"

namespace sorrelin {

PPTXError PPTXError::invalidXML(const char* part, const XmlFault& fault) {
    if (fault.kind == XmlFault::Kind::nestedTooDeep) {
        return nestedTooDeep(QString::fromLatin1(part));
    }
    QString text = QString::fromLatin1(part);
    if (!fault.description.isEmpty()) {
        text += QStringLiteral(": ") + fault.description;
    }
    return invalidXML(text);
}

QString PPTXError::description() const {
    switch (kind_) {
    case Kind::missingRequiredFile:
        return QStringLiteral("Missing required file: ") + payload_;
    case Kind::invalidXML:
        return QStringLiteral("Invalid XML in file: ") + payload_;
    case Kind::fileNotFound:
        return QStringLiteral("PPTX file not found");
    case Kind::invalidPPTXFile:
        return QStringLiteral("Invalid PPTX file format");
    case Kind::corruptedArchive:
        return QStringLiteral("Corrupted PPTX archive");
    case Kind::slideNotFound:
        return QStringLiteral("Slide not found");
    case Kind::documentNotSet:
        return QStringLiteral("Document not set");
    case Kind::partTooLarge:
        return QStringLiteral("Part too large: ") + payload_;
    case Kind::tooManySlides:
        return QStringLiteral("Too many slides: ") + payload_;
    case Kind::tooMuchText:
        return QStringLiteral("Too much text in one part: ") + payload_;
    case Kind::deckTooLarge:
        return QStringLiteral("Slides too large together: ") + payload_ + QStringLiteral(" bytes");
    case Kind::tooManyShapes:
        return QStringLiteral("Too many shapes in one part: ") + payload_;
    case Kind::nestedTooDeep:
        return QStringLiteral("Elements nested too deeply in: ") + payload_;
    }
    return {};
}

} // namespace sorrelin
