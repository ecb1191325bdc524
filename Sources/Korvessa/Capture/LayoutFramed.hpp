#pragma once
// A view that shows one source cut to a per-source crop (a unit rectangle, y up).

#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa {

class LayoutFramed {
public:
    virtual ~LayoutFramed() = default;
    virtual void applyLook(const Rect& crop) = 0;
};

} // namespace korvessa
