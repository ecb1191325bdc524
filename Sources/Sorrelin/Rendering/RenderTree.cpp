#include "Sorrelin/Rendering/RenderTree.hpp"

#include "Sorrelin/Rendering/FontMapper.hpp"

namespace sorrelin {

const TextStyle& TextStyle::title() {
    static const TextStyle style{FontMapper::systemFont(36, QFont::Bold), QColor(0, 0, 0), TextAlignment::center};
    return style;
}

const TextStyle& TextStyle::body() {
    static const TextStyle style{FontMapper::systemFont(18), QColor(0, 0, 0), TextAlignment::left};
    return style;
}

QString RenderingError::description() const {
    switch (kind) {
    case Kind::missingResource:
        return message;
    case Kind::contextCreationFailed:
        return QStringLiteral("Could not create the drawing context");
    case Kind::imageCreationFailed:
        return QStringLiteral("Could not create the picture");
    case Kind::invalidSlideData:
        return QStringLiteral("Invalid slide data");
    }
    return {};
}

} // namespace sorrelin
