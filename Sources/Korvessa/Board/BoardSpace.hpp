#pragma once
// The scene views keep their geometry y-up in "units" (scene-board points, or canvas pixels on
// the editor board) and flip once to Qt's y-down pixels when they place and paint.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

namespace korvessa::BoardSpace {

// A y-up rectangle inside a space `height` units high, as y-down pixels at `zoom` pixels a unit.
inline QRectF toWidget(const Rect& r, double height, double zoom = 1) {
    return {r.minX() * zoom, (height - r.maxY()) * zoom, r.width * zoom, r.height * zoom};
}
inline Point toUnits(QPointF p, double height, double zoom = 1) { return {p.x() / zoom, height - p.y() / zoom}; }

// The one colour of each source kind, shared by cards, layout cards, wells and chips.
QColor sourceColour(const StageFill& source);

} // namespace korvessa::BoardSpace

class QPainter;

namespace korvessa {
struct EdgeFeather;
}

namespace korvessa::BoardSpace {

// Fades what `painter` has drawn out towards the edges of `c` (y-down pixels) by the feather's
// amounts in pixels; the painter draws into a layer of its own.
void fadeEdges(QPainter& painter, const QRectF& c, const EdgeFeather& feather);

// A source with nothing to show as the cards draw it: its colour with its icon and title, as a
// picture of `size` the program can put on air in its place. Main thread (the icon store).
QImage placeholder(const StageFill& source, QSize size);

} // namespace korvessa::BoardSpace

#include <memory>

#include <QImage>
#include <QSize>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa::BoardSpace {

// Board pictures carry a QImage as their picture object; identity is the shared pointer's.
inline SourcePicture boardPicture(std::shared_ptr<const QImage> image, Rect look) {
    SourcePicture picture;
    picture.aspect = image && image->height() > 0 ? double(image->width()) / image->height() : 16.0 / 9.0;
    picture.look = look;
    picture.picture = std::move(image);
    return picture;
}
inline const QImage* imageOf(const SourcePicture& picture) { return static_cast<const QImage*>(picture.picture.get()); }
inline bool samePicture(const SourcePicture& a, const SourcePicture& b) {
    return a.picture == b.picture && a.look == b.look;
}

} // namespace korvessa::BoardSpace
