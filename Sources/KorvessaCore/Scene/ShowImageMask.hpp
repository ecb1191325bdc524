#pragma once
// The shape a picture cell is cut to, and its shape parameters.

#include <cstdint>

#include "KorvessaCore/Scene/RawEnum.hpp"

namespace korvessa {

enum class ShowImageMask : std::uint8_t { none, rounded, circle, ellipse, diamond, squircle, hexagon, star, heart };

template <> struct EnumNames<ShowImageMask> {
    static constexpr std::array<std::string_view, 9> names {
        "none", "rounded", "circle", "ellipse", "diamond", "squircle", "hexagon", "star", "heart"};
};

// corner: rounded radius as a fraction of the shorter side; scale: share of the cell the shape
// covers; aspect: width over height of the ellipse (0 fills the cell).
struct CellMaskStyle {
    double corner = 0.12;
    double scale = 1;
    double aspect = 0;
    bool operator==(const CellMaskStyle&) const = default;
};

} // namespace korvessa
