#pragma once
// Where a mask shape sits inside a cell, its corner, and the shape number the canvas shaders
// use. The canvas cuts these shapes on the GPU; the chrome pictures draw the same outlines.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"

namespace korvessa::MaskOutline {

// The rectangle the shape occupies inside `rect`: circle, hexagon, star and heart take the
// centred square of the shorter side, an ellipse with an aspect above 0.01 the centred
// rectangle of that aspect; a scale below 0.999 (at least 0.2) then shrinks it about its centre.
Rect styledOutline(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style);
// The rounded mask's corner radius: the style's fraction (0 ... 0.5) of the shorter side;
// 0 for every other mask.
double styledCorner(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style);
// The shape number of the mask shaders: rounded box 0, ellipse 1, diamond 2, squircle 3,
// hexagon 4, star 5, heart 6.
int shaderIndex(ShowImageMask mask);

} // namespace korvessa::MaskOutline
