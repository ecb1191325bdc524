#pragma once
// Processor-side pictures around the program's cells: the outline of each mask shape, the
// shadow and border pictures of framed cells and containers, hex colours, and the crop that
// covers a box.

#include <optional>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include "KorvessaCore/Picture/ShowGraphicsDraw.hpp"
#include "KorvessaCore/Scene/CellFrame.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"

namespace korvessa::ShowGraphicRaster {

// A six (or eight, with alpha) digit hex colour, "#" allowed; none when it does not read.
std::optional<QColor> readColor(std::string_view hex);

// The normalized crop of a `source`-sized picture shown in a `dest`-sized box: the whole
// picture unless every side exceeds 1; fill takes the centred crop of the box's aspect; a
// `motion` above 1.001 shrinks it about its centre by 1 / motion.
Rect coverLook(Size source, Size dest, ShowFitMode fit, double motion);

// The outline of a mask shape filling `rect` (picture coordinates, y down), the same shapes
// the canvas cuts on the GPU. `corner` is the rounded mask's radius.
QPainterPath maskPath(ShowImageMask mask, const QRectF& rect, double corner);

struct Chrome {
    Rect area;     // where both pictures go (output pixels, y up)
    QImage under;  // the shadow, drawn before the cell; null when none
    QImage over;   // the border, drawn after it; null when none
    // A part of both pictures that is wholly transparent (pixels from the area's bottom-left),
    // which drawing may leave out; empty when there is none.
    Rect hole;
};
// The shadow and border pictures around a masked cell whose shape fills `outline`. `corner`
// is the rounded radius; none means 0.12 of the shorter side.
Chrome cellChrome(ShowImageMask mask, const CellFrame& frame, const Rect& outline, double unit,
                  std::optional<double> corner);

} // namespace korvessa::ShowGraphicRaster
