#include "Sorrelin/Core/PPTXError.hpp"

namespace sorrelin {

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
    }
    return {};
}

} // namespace sorrelin
