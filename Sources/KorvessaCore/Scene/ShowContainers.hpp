#pragma once
// Pure operations on the boxes of a scene: the text codec, pieces and drawing order, snapping
// and guides, preset places, arrangements, fitting to sources and new boxes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvessaCore/Scene/ContainerAutoLayout.hpp"
#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

struct AlignGuide {
    bool isVertical = false;  // a line at a fixed x
    double position = 0;
    double start = 0, end = 0;
    std::vector<double> marks;
    bool operator==(const AlignGuide&) const = default;
};

struct NeighborSpan {
    double startX = 0, startY = 0, endX = 0, endY = 0;
    int gap = 0;  // canvas pixels, never negative
    bool operator==(const NeighborSpan&) const = default;
};

struct BoxInsets {
    long left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const BoxInsets&) const = default;
};

namespace ShowContainers {

// Settings key of the single container list.
inline constexpr const char* legacyKey = "korvessa.containers";
// The largest zoom of a picture in its cell; stored values are read back within it.
inline constexpr double maxZoom = 4.0;

// --- Text codec and storage ---
std::string encode(const ShowContainer& box);
std::optional<ShowContainer> decode(std::string_view text);
std::vector<ShowContainer> load();
void save(const std::vector<ShowContainer>& boxes);
// The two boxes of a first start.
std::vector<ShowContainer> corner();
// Keeps at least 0.08 of the canvas covered on each axis.
ShowContainer clamped(ShowContainer box);

struct Framing {
    std::map<std::string, Point> focus;
    std::map<std::string, double> zoom;
};
struct Masks {
    std::map<std::string, ShowImageMask> masks;
    std::map<std::string, CellMaskStyle> styles;
};
Framing framing(std::string_view list);
Masks masks(std::string_view list);
std::map<std::string, std::string> people(std::string_view list);

// --- Pieces and drawing order ---
std::vector<LayoutPiece> pieces(const std::vector<ShowContainer>& boxes);
std::vector<ShowContainer> stacking(const std::vector<ShowContainer>& boxes);
std::vector<ShowContainer> restacked(std::vector<ShowContainer> boxes, const std::vector<std::string>& backToFront);
std::map<std::string, EdgeFeather> melting(const std::vector<ShowContainer>& boxes);
std::vector<Rect> cells(int count, ContainerFlow flow);
EdgeFeather outerEdges(const Rect& cell, const EdgeFeather& feather);
BoxInsets insets(const ShowContainer& box, Size canvas);
std::string title(const ShowContainer& box, int index);
std::string note(const std::vector<ShowContainer>& boxes, const std::string& selectedID);
std::optional<std::string> shortcut(int position);

// --- Snapping, guides, gaps and places ---
struct SnapMode {
    bool resize = false;
    ContainerCorner corner = ContainerCorner::bottomRight;
    static SnapMode move() { return {}; }
    static SnapMode resizing(ContainerCorner c) { return {true, c}; }
};
const std::vector<double>& gridLines();
ShowContainer snapped(const ShowContainer& box, const std::vector<ShowContainer>& among, Size canvas, SnapMode mode,
                      double thresholdPx, const std::function<ShowContainer(const ShowContainer&)>& clamp);
std::vector<AlignGuide> alignGuides(const ShowContainer& box, const std::vector<ShowContainer>& among, Size canvas,
                                    double toleranceFraction);
std::vector<NeighborSpan> neighborGaps(const ShowContainer& box, const std::vector<ShowContainer>& among, Size canvas,
                                       const Rect& target);
ShowContainer placed(ShowContainer box, ContainerPlace place, double inset);

// --- Arrangements ---
std::vector<ShowContainer> autoArrange(std::vector<ShowContainer> boxes, const ContainerAutoLayout& layout,
                                       const std::string& mainID);

// --- Fitting and new boxes ---
using Profile = std::pair<StageFill, Size>;
std::vector<ShowContainer> analyze(std::vector<ShowContainer> boxes, const std::vector<Profile>& profiles, Size canvas);
std::vector<ShowContainer> packSources(std::vector<ShowContainer> boxes, double canvasAspect);
Size pixelSpan(Size source, Size canvas);
ShowContainer resizedInPlace(ShowContainer box, Size source, Size canvas);
ShowContainer newBox(const std::vector<ShowContainer>& avoiding, bool vertical, const std::vector<StageFill>& streams);
std::vector<ShowContainer> boxes(const std::vector<LayoutPiece>& pieces);

// A fresh box id: the letter and six upper-case hex digits of a new random UUID.
std::string freshID(char letter);

} // namespace ShowContainers
} // namespace korvessa
