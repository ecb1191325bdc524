#pragma once
// A layer's animation pose at one moment of its entrance or exit: where its picture goes, which
// part of it shows, its opacity, the text's own factor and the text reveal. Rectangles are y up.

#include <optional>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"

namespace korvessa::ShowGraphicRaster {

struct Pose {
    Rect box;
    Rect look {0, 0, 1, 1};
    double opacity = 1;
    double ink = 1;
    std::optional<ShowTextReveal> reveal;
    std::optional<ShowSweep> sweep;
};

// `plain`: the layer's picture may be cut (not flowing text, not a ticker, not turned).
Pose motion(const ShowGraphic& layer, const Rect& box, double progress, bool plain, bool exiting);
// Whether the overlay draw treats a layer as plain.
bool isPlain(const ShowGraphic& layer);
// The bounding rectangle of a rectangle turned by `degrees` about its centre.
Rect aabb(const Rect& rect, double degrees);

} // namespace korvessa::ShowGraphicRaster
