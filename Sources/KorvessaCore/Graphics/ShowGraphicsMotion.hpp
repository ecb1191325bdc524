#pragma once
// The small animation values the renderer and the store compute with: easing curves, the text
// reveal of typing motions, picture sweeps and the geometry of mask shapes.

#include <cstdint>
#include <string>
#include <string_view>

#include "KorvessaCore/Graphics/ShowGraphicsEnums.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa {

// The eased progress of a linear progress (clamped to 0 ... 1 first).
double easeValue(ShowEase ease, double t);

// Whether an emphasis runs without pause (float, breathe) rather than in bursts.
bool isContinuous(ShowEmphasis emphasis);

struct ShowTextReveal {
    double progress = 0;
    bool words = false;
    bool cascade = false;

    // Characters (as the user sees them) of `text` to show.
    std::size_t shown(std::string_view text) const;
    // Changes at most 60 times over a reveal; part of raster cache keys.
    std::string stamp() const;
    bool operator==(const ShowTextReveal&) const = default;
};

struct ShowSweep {
    enum class Kind : std::uint8_t { build, scan, blur, block };
    Kind kind = Kind::build;
    double progress = 0;
    std::string colorHex;
    bool operator==(const ShowSweep&) const = default;
};

// Where a mask's shape is drawn inside the cell `rect`, and the rounded mask's radius there.
// Uses the shared `CellMaskStyle`: `scale` is the shape's size, `aspect` the ellipse ratio.
Rect styledOutline(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style);
double styledCorner(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style);

} // namespace korvessa
