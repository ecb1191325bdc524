#pragma once
// Cell masks on views: a cell cut to its shape, or to its shape with feathered edges, as a mask
// named after everything it was built from, so repeated layouts rebuild nothing. Only masks
// named "cell|..." or "soft|..." are ever removed here. `cutCell` runs where its host lives (the
// main thread for views); `softMask` keeps no state and may run on any thread.

#include <optional>
#include <string>

#include <QImage>
#include <QPainterPath>
#include <QSizeF>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"

namespace korvessa::ShowGraphicRaster {

// What a cell mask is cut on: a view with a size, a flag for y running down, and one mask slot
// that holds a shape or a picture under a name.
class CellMaskHost {
public:
    virtual ~CellMaskHost() = default;
    virtual QSizeF bounds() const = 0;
    // True when the host's y runs down (widgets), false when it runs up.
    virtual bool flipped() const = 0;
    // The current mask's name; empty without a mask or for a mask this code did not make.
    virtual std::string maskName() const = 0;
    // `path` in the host's own coordinates, filled opaque.
    virtual void setShapeMask(const std::string& name, const QPainterPath& path) = 0;
    // `picture`'s alpha, top row at the host's top, stretched over the whole host.
    virtual void setImageMask(const std::string& name, const QImage& picture) = 0;
    virtual void removeMask() = 0;
};

// The host cut to `shape` in its bounds with `style`; shape none (or a host of 1 point or less
// on a side) removes a mask made here.
void cutCell(CellMaskHost& host, ShowImageMask shape, const CellMaskStyle& style);
// The same with feathered edges (model order: bottom is the low-y edge); without any feather,
// or when the picture cannot be made, the plain shape mask.
void cutCell(CellMaskHost& host, ShowImageMask shape, const EdgeFeather& feather, const CellMaskStyle& style);

// A white picture of `shape` filling `outline` within `size` points, at most 480 pixels on its
// longer side, each pixel faded by smoothsteps over the four feather widths from the outline's
// sides (a width of 0.5 or less is a hard edge). `flipped`: outline and feathers in coordinates
// whose y runs down, else up; the picture's top row is always the top. `corner`: the rounded
// radius, none for 0.12 of the outline's shorter side. None below 2 points or not finite.
std::optional<QImage> softMask(ShowImageMask shape, QSizeF size, const Rect& outline, const EdgeFeather& feather, bool flipped,
                               std::optional<double> corner);

} // namespace korvessa::ShowGraphicRaster
