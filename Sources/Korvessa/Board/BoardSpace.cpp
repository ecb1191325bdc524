#include "Korvessa/Board/BoardSpace.hpp"

#include <QLinearGradient>
#include <QPainter>

#include "KorvessaCore/Scene/SceneModel.hpp"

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
    case StageFill::Kind::open: break;
    }
    return Qt::gray;
}

void fadeEdges(QPainter& painter, const QRectF& c, const EdgeFeather& feather) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const auto fade = [&](QPointF clear, QPointF solid, const QRectF& band) {
        QLinearGradient g(clear, solid);
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        painter.fillRect(band, g);
    };
    if (feather.left > 0) fade({c.left(), 0}, {c.left() + feather.left, 0}, {c.left(), c.top(), feather.left, c.height()});
    if (feather.right > 0)
        fade({c.right(), 0}, {c.right() - feather.right, 0}, {c.right() - feather.right, c.top(), feather.right, c.height()});
    // y-up edges: the bottom edge is the lower side.
    if (feather.bottom > 0)
        fade({0, c.bottom()}, {0, c.bottom() - feather.bottom}, {c.left(), c.bottom() - feather.bottom, c.width(), feather.bottom});
    if (feather.top > 0) fade({0, c.top()}, {0, c.top() + feather.top}, {c.left(), c.top(), c.width(), feather.top});
    painter.restore();
}

} // namespace korvessa::BoardSpace
