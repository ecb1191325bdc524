#pragma once
// Where the compositor's canvases get transition bodies, the store's warm-up, and the import
// check of user transition files. The programs themselves live in each canvas (GPUCanvas
// compiles a style once, off its render queue, and warms it with one draw before first use).

#include <algorithm>
#include <optional>
#include <string>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"

namespace korvessa::ShowTransitionPipelines {

// The body of a style: a catalog entry's, or a checked user file's for "custom:" + file name.
// None for none, unknown styles and user files that are missing or fail their check. Reads
// files: never call it on a render queue (the canvases call it on their compile queue).
std::optional<std::string> body(const std::string& style);

// Points GPUCanvas::transitionSource at body(), GPUCanvas::transitionDivisor at divisor(),
// GPUCanvas::transitionSizedByCost at sizedByCost(),
// GPUCanvas::transitionPremix at premix(), GPUCanvas::transitionOverlays at overlays(),
// GPUCanvas::transitionFields at fields(), GPUCanvas::transitionFaces at faces(),
// GPUCanvas::transitionBand at band(), GPUCanvas::transitionRing at ring(), and
// GPUCanvas::customMotionSource at the user
// backgrounds (file and wrapper), and has hand-placed user files of both kinds checked in a
// child process before their first live use. Once, at launch, before the first canvas draws.
void install();

// How many times smaller per side a style is drawn at `progress` in a width x height frame.
// The cross-zoom's streaks blur away all detail finer than a small fraction of their length, so
// it is drawn smaller as they grow; every other style has 1 (the canvas still draws a heavy one
// smaller where its measured cost asks for it: sizedByCost).
int divisor(const std::string& style, float progress, int width, int height);

// Whether the canvas may draw a style smaller still where its body costs more than a frame can
// give it: every style but the cross-zoom, whose size is its own divisor's (its look is checked
// at that size).
bool sizedByCost(const std::string& style);

// The weight of the incoming picture in the one mix of both pictures a style's body reads at
// `progress`, for the canvas to mix them once before the body: the cross-zoom blurs that mix
// (its body reads it once per step, not both pictures). None for every other style.
std::optional<float> premix(const std::string& style, float progress);

// Whether a catalog style's body shows the plain mix of the pictures at each pixel's own place
// through its `float transitionMask(vec2 uv)`, for the canvas to draw it as an overlay. User
// files never are.
bool overlays(const std::string& style);

// Whether a catalog style's body has a `float transitionField(vec2 uv)` it reads as field(),
// for the canvas to draw it once a transition. User files work theirs out at every frame.
bool fields(const std::string& style);

// The faces a style shows at `progress` in a width x height frame, for the canvas to draw them
// where they land instead of tracing every pixel: the cube's two faces as its body traces them
// (the same camera, turn, shading and darkened corners). None for every other style.
std::optional<GPUCanvas::TransitionFaces> faces(const std::string& style, float progress, int width, int height);

// The band across the frame outside which a style's body shows each picture as it stands at
// `progress`: the page curl's curl and the shadow it casts, the outgoing page flat ahead of them
// and the incoming one beyond. None for every other style.
std::optional<GPUCanvas::TransitionBand> band(const std::string& style, float progress);

// The ring about the frame's centre outside which a style's body reads one picture alone at
// `progress` in a width x height frame: the liquid's ragged edge, the outgoing picture beyond it
// and the incoming one inside. None for every other style.
std::optional<GPUCanvas::TransitionRing> ring(const std::string& style, float progress, int width, int height);

// Starts the compile of a style in every canvas, so the first switch finds it ready (the
// store calls it after loading and after edits). Any thread; never blocks on a compile.
void warm(const std::string& style);
// Drops a style's programs so the next use compiles again (a user transition removed).
void forget(const std::string& style);

// The import check of a user transition: compiled and timed on four 1080p frames in a child
// process under a deadline. `error` is the author's text; `referenceMilliseconds` is the
// heaviest built-in transition measured the same way, the yardstick for `slow`.
struct TestResult {
    std::optional<std::string> error;
    double milliseconds = 0;
    double referenceMilliseconds = 0;
    bool slow() const { return !error && milliseconds > std::max(4.0, referenceMilliseconds); }
};
TestResult test(const std::string& body);

} // namespace korvessa::ShowTransitionPipelines
