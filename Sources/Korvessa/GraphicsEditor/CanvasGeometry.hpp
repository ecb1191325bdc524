#pragma once
// Where the editing canvas puts the program picture and its layers. Program pixels and view
// rectangles here are y up, as the store and the compositor keep them; `toWidget`/`fromWidget`
// are the one place they meet Qt's y-down widget coordinates (painting and hit testing).

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace korvessa::graphicseditor {

// The part of the program picture the scene's layout fills (program pixels).
Rect programContent(Size program, double contentAspect);
// The program picture in view coordinates, placed so that `content` fills `bounds` exactly.
Rect stageRect(const Rect& bounds, Size program, const Rect& content);
// A rectangle in program pixels mapped into the view through `stage`.
Rect mapped(const Rect& r, const Rect& stage, Size program);
// A layer's rectangle in program pixels: its norm inside its container, or inside the content.
Rect worldBox(const ShowGraphic& layer, const std::vector<ShowContainer>& boxes, const Rect& content);

// Keeps a rectangle inside its parent's unit square, at least 0.04 by 0.03 of it.
Rect clamped(Rect r);

struct Guide {
    bool vertical = true;
    double at = 0;
    bool operator==(const Guide&) const = default;
};
struct Snap {
    Rect rect;
    std::vector<Guide> guides;
    std::vector<Point> marks;
};
// Pulls `r` (program fractions) onto the nearest edge or centre line of `references` within
// `limitX`/`limitY`: the whole rectangle for a move, the grabbed corner's edges for a resize
// (corners 0..3: min x min y, max x min y, min x max y, max x max y). Among equally near pairs the
// later one wins. `references` start with the whole picture, then boxes, then other layers.
Snap snapRect(const Rect& r, std::optional<int> corner, const std::vector<Rect>& references, double limitX, double limitY);

// A nameplate part's size while a corner is dragged: `t` times its size at the grab, held
// within a quarter and four times.
double plateDragScale(double t);
// The stored size of a part at `scale` grown by `f`: within 0.4 and 3, unchanged for no growth.
double storedPlateScale(double scale, double f);

QRectF toWidget(const Rect& up, double viewHeight);
Point fromWidget(QPointF at, double viewHeight);

} // namespace korvessa::graphicseditor
