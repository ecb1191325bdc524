#pragma once
// Pure geometry of the scenes board, its scene columns, the layout library and air strip, the
// stage board with its graphics overlay, the program output window and the layout chip. All
// rectangles are y-up (origin bottom-left) unless a name says otherwise; the views flip once
// when they draw.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

// The nine built-in camera layouts of the stage board.
enum class StageLayout : std::uint8_t {
    web, slide, slideWithWeb, webWithSlide, camera, slideWithCamera, webWithCamera, cameraWithSlide, cameraWithWeb
};
template <> struct EnumNames<StageLayout> {
    static constexpr std::array<std::string_view, 9> names {"web", "slide", "slideWithWeb", "webWithSlide", "camera",
                                                            "slideWithCamera", "webWithCamera", "cameraWithSlide",
                                                            "cameraWithWeb"};
};

namespace BoardGeometry {

inline constexpr double minimumSide = 0.08;   // least container width and height, in scene fractions
inline constexpr double snapThresholdPx = 14;  // canvas pixels
inline constexpr double alignTolerancePx = 0.5;

// A unit rectangle placed onto a scene rectangle; every side at least 4 units.
Rect placed(const Rect& unit, const Rect& scene);
// 0.1 or less counts as 16/9.
double columnAspect(double aspect);

// ---- Scene column ----------------------------------------------------------------------------
// The scene area of a board column of `bounds` (header none: 0 with margins, 18 compact, else 28).
Rect columnScene(Size bounds, std::optional<double> header, bool compact, bool showsMargins, double aspect);
// The room around the scene on the editor board: max(0.18 x shorter side, 160), 0 for a canvas
// side of 1 or less or outside the editor.
double boardMargin(Size canvas, bool showsMargins);
Rect sceneInBoard(Size canvas, bool showsMargins);
Size boardSize(Size canvas, bool showsMargins);
// Keeps a container on the editor board (or, on a board column, on the scene).
ShowContainer clampToBoard(ShowContainer box, Size canvas, double chromeScale, bool editor);
// One drag step from the start container, before clamping and snapping.
ShowContainer dragged(ShowContainer start, std::optional<ContainerCorner> corner, double dx, double dy);
// The size pixel thresholds are measured in.
Size snapCanvas(Size canvas, bool editor, const Rect& cardScene);

// ---- Scenes board --------------------------------------------------------------------------------
enum class BoardStyle : std::uint8_t { strip, sidebar, rail };
struct ColumnSpec {
    double aspect = 16.0 / 9.0;
    bool compact = false;
    bool showsMargins = false;
    bool active = false;
};
// Column frames in the strip (y down), the strip size and the active column's frame.
struct StripPlan {
    std::vector<Rect> frames;
    Size strip;
    std::optional<Rect> active;
};
StripPlan stripPlan(Size content, const std::vector<ColumnSpec>& columns);
StripPlan sidePlan(Size content, bool rail, const std::vector<ColumnSpec>& columns);
// The scroll offset (strip style) that brings the active column's right edge (or the strip's end)
// to the right of the visible width.
double stripScrollX(const StripPlan& plan, double visibleWidth);
// Whether a new scene list scrolls: never on the first list; on a new id; on a grown active scene
// that already had containers.
bool scrollsOnNewList(const std::map<std::string, int>& known, const std::map<std::string, int>& counts,
                      const std::string& activeID);

// ---- Layout library and air strip --------------------------------------------------------------
struct LibraryGrid {
    int columns = 1;
    double cardWidth = 0, cardHeight = 0;
    // Card origin in the canvas (y down).
    Point origin(int index) const;
    int index(Point canvasPoint, int count) const;
    double canvasHeight(int count, double scrollHeight) const;
};
LibraryGrid libraryGrid(double contentWidth, double width);
// The stored order text with the entry of the shape nearest to `ratio` replaced by `ids`.
std::string orderText(std::map<std::string, std::vector<std::string>> order, double ratio,
                      const std::vector<std::string>& ids);
// Card widths of the air strip for a content height; the height of every card.
double stripCardHeight(double contentHeight);
double stripCardWidth(double cardHeight, double layoutAspect);

// ---- Stage board ------------------------------------------------------------------------------
// The program picture inside a board; aspect 0.1 or less counts as 4/3.
Rect stageContent(Size bounds, double aspect);
struct BuiltinStage {
    Rect main;  // bounds
    Rect corner;  // the rounded picture-in-picture box
};
BuiltinStage builtinStage(Size bounds);
// A piece's rectangle in the content, fitted to `fitAspect` when the piece asks for it.
Rect pieceFrame(const LayoutPiece& piece, const Rect& content, std::optional<double> fitAspect);
// The corner radius of a piece's view (0 with a mask or feather).
double pieceCorner(const LayoutPiece& piece, const Rect& frame);
bool usable(const Rect& r);

// ---- Graphics overlays --------------------------------------------------------------------------
// An overlay rectangle in canvas pixels placed on a view showing the content rectangle (both y-up).
Rect overlayFrame(const Rect& overlay, const Rect& content, Size view);
// A picture window (y-up unit rectangle, as the compositor keeps it) as a source rectangle in
// picture pixels with the origin at the top-left; sides at least 0.0005.
Rect pictureSource(const Rect& look, Size picture);

// ---- Mask style of one picture -------------------------------------------------------------------------
enum class MaskStyleKey { radius, scale, aspect };
// The style with one number changed, held to its range: corner radius 0 ... 0.5, shape size
// 0.2 ... 1, ellipse aspect 0 ... 8 (0 follows the cell).
CellMaskStyle adjustedMaskStyle(CellMaskStyle style, MaskStyleKey key, double value);

// ---- The presenter lens on a card -------------------------------------------------------------------
struct LensPlace {
    Rect frame;       // on the card (y-up points)
    Rect part;        // the magnified part of the picture (y-up unit rectangle)
    double radius = 0;
    Rect rim;         // the dark ring around the lens
    double rimRadius = 0;
};
// The lens over the picture shown in `box` (card points) whose `visible` unit part it shows:
// centred on the point under the lens centre (`centre`, unit picture coordinates), `size` in
// points of a 720-wide picture scaled to the box (at least 0.4 of the card's width), never
// magnifying outside the visible part. None when the centre lies outside it or it is too small.
std::optional<LensPlace> lensPlace(Point centre, Size size, double zoom, bool circle, const Rect& box, const Rect& visible,
                                   double cardWidth, double k);

// ---- A container's frame on its card --------------------------------------------------------------
struct FramePlace {
    bool ring = false;    // border or gradient ring drawn
    bool shadow = false;  // drop shadow drawn
    double line = 0;      // line width, card points
    double radius = 0;    // corner radius of the ring and the shadow
    double opacity = 0;   // of the ring, dimmed by the container's opacity
    double glow = 0;      // 0 ... 1
    Rect path;            // the ring's path: the bounds inset by half the line
    double glowRadius = 0, glowOpacity = 0;  // the glow style's halo, none otherwise
    double shadowOpacity = 0, shadowRadius = 0, shadowOffset = 0;  // offset downward, card points
    // The glow's breathing period and the gradients' cycle, seconds; none without motion.
    std::optional<double> period;
};
// The frame of a container drawn on a card of `bounds` points whose container is `boxHeight` of
// the scene high: widths are output pixels of a 1080-line picture.
FramePlace framePlace(const ContainerFrame& frame, double boxOpacity, Size bounds, double boxHeight);

// ---- Program output window ------------------------------------------------------------------------
struct ScreenInfo {
    Rect frame;  // y-up desktop points
    Rect visible;
    double scale = 1;
};
struct OutputPlace {
    Rect frame;  // y-up desktop points
    int pixelWidth = 0, pixelHeight = 0;
};
// Sized for the output picture and parked so that one point column lies on the chosen screen.
OutputPlace placeForCamera(Size output, const std::optional<ScreenInfo>& main, const std::vector<ScreenInfo>& others);

// ---- Layout chip -----------------------------------------------------------------------------------
struct ChipGeometry {
    Rect chip, inner, corner;
};
ChipGeometry chipGeometry(double width);

} // namespace BoardGeometry
} // namespace korvessa
