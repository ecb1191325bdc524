#pragma once
// What the graphics playout hands the program compositor for one frame: the layer draws, the
// running scene transition, and how a picture meets its box.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QImage>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

enum class ShowFitMode : std::uint8_t { fill, fit, stretch };
template <> struct EnumNames<ShowFitMode> {
    static constexpr std::array<std::string_view, 3> names {"fill", "fit", "stretch"};
};

// Normal blending takes straight colour; screen, add and multiply take premultiplied colour.
enum class ShowBlendMode : std::uint8_t { normal, screen, add, multiply };
template <> struct EnumNames<ShowBlendMode> {
    static constexpr std::array<std::string_view, 4> names {"normal", "screen", "add", "multiply"};
};

// One draw of one graphics layer, bottom first in a frame's list.
struct ShowOverlayDraw {
    std::string key;                // the layer id (not drawn)
    QImage image;                   // the rasterised layer; drawn when there is no video
    Rect rect;                      // output pixels
    Rect look {0, 0, 1, 1};         // window of `image`
    double travel = 0;              // ticker scroll length (not drawn)
    double alpha = 1;               // multiplies the frost and live video
    ShowBlendMode blend = ShowBlendMode::normal;
    double frostRadius = 0;
    double frostInset = 0;
    double frostCorner = 0;
    double degrees = 0;
    std::optional<Rect> turnRect;   // the unrotated rectangle when `degrees` is not 0
    PixelBuffer video;              // a live frame drawn instead of `image`
    ShowFitMode fit = ShowFitMode::fit;
    std::optional<Rect> picture;    // where the whole video frame lies for a masked draw
    Rect crop {0, 0, 1, 1};         // window of `video`
    double radius = 0;
    ShowImageMask mask = ShowImageMask::none;
};

// The running scene transition of one frame.
struct ShowTransitionDraw {
    int generation = 0;             // new for every transition; its identity
    std::string style;              // transition id, "custom:<name>" for a user transition
    float progress = 0;
    std::array<float, 3> tint {0, 0, 0};

    int id() const { return generation; }
    bool operator==(const ShowTransitionDraw&) const = default;
};

} // namespace korvessa
