#pragma once
// Geometry of the custom layout editor: where the stage lies, and the pure moves, resizes and
// reshapes of a piece while the pointer drags it. View rectangles are y-up editor points; piece
// rectangles are fractions of the stage.

#include <utility>

#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa::LayoutCanvasGeometry {

inline constexpr double stripHeight = 52;
inline constexpr double stageMargin = 16;
inline constexpr double minimumSide = 0.02;

Rect stageRect(Size bounds, double aspect);
Rect pieceView(const Rect& unit, const Rect& stage);
Rect clamped(Rect unit);
Rect resized(const Rect& unit, ContainerCorner corner, double dx, double dy);
Rect roundHandle(const Rect& piece, double roundness);
Rect squeezed(const Rect& r, double toward, double amount);
Rect norm(const Rect& view, const Rect& stage);
struct RoundedShape {
    Rect norm;
    double radius = 0;
};
RoundedShape roundedShape(const Rect& start, const Rect& stage, Point pointer);
// The drawn corner squares of a piece, in corner order; hit areas are these grown by 6.
Rect cornerSquare(const Rect& piece, ContainerCorner corner);

} // namespace korvessa::LayoutCanvasGeometry
