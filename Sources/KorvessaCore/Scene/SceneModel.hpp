#pragma once
// The value types of a scene: containers (boxes on the program canvas holding sources in
// cells), the layout pieces they resolve into for the compositor, and container frames.
// Rectangles are canvas fractions, x from the left, y from the bottom.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "KorvessaCore/Scene/CellFrame.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

namespace korvessa {

enum class ContainerFrameStyle : std::uint8_t { solid, glow, gradient, flowing };
template <> struct EnumNames<ContainerFrameStyle> {
    static constexpr std::array<std::string_view, 4> names {"solid", "glow", "gradient", "flowing"};
};
// The localisation key of a style's title ("frame.style.solid").
std::string titleKey(ContainerFrameStyle style);
std::string title(ContainerFrameStyle style);

enum class ContainerFlow : std::uint8_t { horizontal, vertical };
template <> struct EnumNames<ContainerFlow> {
    static constexpr std::array<std::string_view, 2> names {"horizontal", "vertical"};
};

enum class StackMove : std::uint8_t { toFront, forward, backward, toBack };
template <> struct EnumNames<StackMove> {
    static constexpr std::array<std::string_view, 4> names {"toFront", "forward", "backward", "toBack"};
};
// Moves the first occurrence of `id` in a back-to-front list; unknown ids change nothing.
std::vector<std::string> apply(StackMove move, const std::vector<std::string>& ids, const std::string& id);

struct ShowContainer;

// Soft-edge widths: horizontal ones in canvas widths, vertical ones in canvas heights.
struct EdgeFeather {
    double left = 0, right = 0, bottom = 0, top = 0;

    bool isZero() const { return left <= 0 && right <= 0 && bottom <= 0 && top <= 0; }
    // The edges of `container` that boxes behind it underlap from outside, faded by `amount`.
    static EdgeFeather overlap(const ShowContainer& container, const std::vector<ShowContainer>& others, double amount);
    bool operator==(const EdgeFeather&) const = default;
};

struct ContainerFrame {
    double width = 0;  // output pixels at 1080 lines
    std::string colorHex = "FFFFFF";
    std::string color2Hex = "7C3AED";
    ContainerFrameStyle style = ContainerFrameStyle::solid;
    double glow = 0.6;
    double speed = 0.5;
    double opacity = 1;
    double radius = 0;
    double shadow = 0;

    bool shows() const { return width >= 0.5 && opacity >= 0.01; }
    nlohmann::json toJSON() const;
    // Absent keys take their defaults; a mistyped value or an unknown style fails.
    static std::optional<ContainerFrame> fromJSON(const nlohmann::json& json);
    bool operator==(const ContainerFrame&) const = default;
};

struct ShowContainer {
    std::string id;
    std::string title;
    double x = 0, y = 0, w = 0, h = 0;
    std::vector<StageFill> fills;
    ContainerFlow flow = ContainerFlow::horizontal;
    bool fit = false;
    // Per-source maps keyed by source token.
    std::map<std::string, Point> focus;
    std::map<std::string, double> zoom;
    std::map<std::string, ShowImageMask> masks;
    std::map<std::string, CellMaskStyle> maskStyles;
    std::map<std::string, CellFrame> cellFrames;
    std::optional<int> order;
    double opacity = 1;
    std::map<std::string, std::string> people;
    std::vector<StageFill> waiting;
    double melt = 0;
    ContainerFrame frame;

    Rect rect() const { return {x, y, w, h}; }
    void setRect(const Rect& r) { x = r.x; y = r.y; w = r.width; h = r.height; }
    // The unit rectangles of the cells, first source first.
    std::vector<Rect> cellRects() const;

    bool operator==(const ShowContainer&) const = default;
};

struct LayoutPiece {
    StageFill fill = StageFill::web();
    Rect rect;
    double cornerRound = 0;
    Rect crop {0, 0, 1, 1};
    bool keepsCrop = false;
    bool fit = false;
    Point focus {0.5, 0.5};
    double zoom = 1;
    ShowImageMask mask = ShowImageMask::none;
    CellMaskStyle maskStyle;
    CellFrame cellFrame;
    double opacity = 1;
    EdgeFeather feather;
    std::string boxID;
    Rect box;
    ContainerFrame frame;
    bool underChrome = false;
    bool overChrome = false;

    bool operator==(const LayoutPiece&) const = default;
};

// A live source picture as the scene board shows it.
struct SourcePicture {
    std::shared_ptr<const void> picture;  // the source's own image handle, not owned here
    Rect look {0, 0, 1, 1};
    double aspect = 16.0 / 9.0;

    // The fraction of the cropped picture, per direction, that a cell of aspect `fillAspect` shows.
    Size shown(double fillAspect, double zoom) const;
};

} // namespace korvessa
