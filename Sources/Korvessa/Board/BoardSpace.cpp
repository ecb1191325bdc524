#include "Korvessa/Board/BoardSpace.hpp"

namespace korvessa::BoardSpace {

QColor sourceColour(const StageFill& source) {
    switch (source.kind()) {
    case StageFill::Kind::camera: return QColor::fromRgbF(0.16f, 0.58f, 0.42f);
    case StageFill::Kind::screen: return QColor::fromRgbF(0.85f, 0.45f, 0.12f);
    case StageFill::Kind::elem: return QColor::fromRgbF(0.2f, 0.62f, 0.95f);
    case StageFill::Kind::guest: return QColor::fromRgbF(0.88f, 0.36f, 0.56f);
    case StageFill::Kind::web: return QColor::fromRgbF(0.27f, 0.5f, 0.95f);
    case StageFill::Kind::slide: return QColor::fromRgbF(0.95f, 0.95f, 0.95f);
    case StageFill::Kind::media: return QColor::fromRgbF(0.55f, 0.32f, 0.78f);
    case StageFill::Kind::conference: return QColor::fromRgbF(0.15f, 0.45f, 0.72f);
    }
    return Qt::gray;
}

} // namespace korvessa::BoardSpace
