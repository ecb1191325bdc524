#pragma once
// The presenter pointer's look and the lens outline, as the program compositor draws them.
// The pointer art itself belongs to the web-source side, which installs `PointerLook::painter`
// when it starts; until then no pointer picture can be rendered.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QPointF>
#include <QRectF>

#include "KorvessaCore/Scene/RawEnum.hpp"

class QPainter;

namespace korvessa {

enum class PointerShape : std::uint8_t { laser, ring, crosshair, arrow, spotlight, highlighter };
template <> struct EnumNames<PointerShape> {
    static constexpr std::array<std::string_view, 6> names {"laser", "ring", "crosshair", "arrow", "spotlight", "highlighter"};
};

enum class PointerPalette : std::uint8_t { red, orange, yellow, green, cyan, blue, magenta, white };
template <> struct EnumNames<PointerPalette> {
    static constexpr std::array<std::string_view, 8> names {"red", "orange", "yellow", "green", "cyan", "blue", "magenta", "white"};
};

enum class LensShape : std::uint8_t { circle, roundedSquare };

struct PointerLook {
    PointerShape shape = PointerShape::laser;
    PointerPalette color = PointerPalette::red;
    int size = 1;                       // 0 ... 3, clamped on use
    std::optional<std::string> custom;  // a custom pointer id replaces shape and colour

    // 0.6, 1.0, 1.6 or 2.5 for sizes 0 ... 3.
    double sizeScale() const;
    // The radius, in look units at unit 1, inside which the look draws anything.
    double reach() const;

    struct Tile {
        QImage image;  // premultiplied, n x n with n = the whole part of 2 x half
        double half = 0;
    };
    // The look drawn centred in a square transparent picture; none when it would be 2 pixels
    // or less, or when no painter is installed.
    std::optional<Tile> render(double half, double unit) const;
    // A spotlight without a custom pointer: render with half = ceil(unit x scale x 90) + 1.
    std::optional<Tile> spotlightTile(double unit) const;

    // Draws a look centred on `center`; `bounds` is what a spotlight may darken.
    using Painter = std::function<void(QPainter&, const PointerLook&, QPointF center, QRectF bounds, double unit)>;
    static Painter painter;

    bool operator==(const PointerLook&) const = default;
};

} // namespace korvessa
