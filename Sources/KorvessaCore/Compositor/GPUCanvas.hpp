#pragma once
// The OpenGL renderer behind every program picture. Each program compositor owns one canvas
// with its own headless context and drives it on its render queue, once per frame:
// begin() opens a frame on a cleared target, the draw calls paint in painter's order, end()
// reads the finished picture back into one of eight reused output pictures (and a throttled
// preview with the recording badge), converts it to NV12 for the recorders, and hands the
// results to `finish` on the canvas's completion queue.
//
// Rectangles are output pixels with the origin at the bottom-left; crops ("look") are unit
// rectangles of the source picture, also from the bottom-left. BGRA sources carry
// premultiplied colour, as every picture of the studio does.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QImage>

#include "KorvessaCore/Picture/ShowGraphicsDraw.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Picture/ShowMotionDraw.hpp"
#include "KorvessaCore/Recording/RecordBadge.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

class DispatchQueue;

class GPUCanvas {
public:
    // Shader texts other parts of the studio own, by name: a transition style gives the text of
    // `vec4 transition(vec2 uv)`, a user background the text of
    // `vec4 korvessa_custom_fragment(vec2 uv, vec2 fragPos)` (compiled after the motion library).
    // None when the name is unknown. Called on a background queue.
    static std::function<std::optional<std::string>(const std::string& style)> transitionSource;
    static std::function<std::optional<std::string>(const std::string& name)> customMotionSource;
    // How many times smaller per side a style is drawn at a moment of its mix and scaled up to
    // the frame (1: full size); a heavy blur costs the same at a fraction of the pixels. None: 1.
    static std::function<int(const std::string& style, float progress, int width, int height)> transitionDivisor;
    // Whether a style may be drawn smaller still when its body costs more than a frame can give
    // it: the canvas times each body once as it builds it (processor time) and draws the heavy
    // ones at the size that keeps them within kTransitionBudgetMilliseconds a frame. None: never.
    static std::function<bool(const std::string& style)> transitionSizedByCost;
    // About what the lighter two thirds of the catalog's bodies take at 1080p on llvmpipe, whose
    // frames stay within a 30 frames per second frame's processor time; the heaviest take 1.4 s.
    static constexpr double kTransitionBudgetMilliseconds = 28;
    // For a style whose body only ever reads the two pictures' mix at one weight, that weight of
    // the incoming picture at a moment: the canvas mixes them once, at the size it draws the
    // style, and hands the body the mix as both pictures. None: the pictures as they are.
    static std::function<std::optional<float>(const std::string& style, float progress)> transitionPremix;
    // Whether a style's body also defines `float transitionMask(vec2 uv)`: it shows the two
    // pictures' plain mix at each pixel's own place, at that weight of the incoming one. The canvas
    // then draws the outgoing picture over the incoming one through the mask, one read a pixel.
    static std::function<bool(const std::string& style)> transitionOverlays;
    // Whether a style's body also defines `float transitionField(vec2 uv)`, a value of the place
    // alone that its body reads as field(): the canvas draws it once a transition and the body
    // reads it back, one texel a pixel, instead of working it out at every frame.
    static std::function<bool(const std::string& style)> transitionFields;
    // How a body defines its field; a body that does is built with field() (worked out in the
    // fragment wherever the canvas does not draw it ahead).
    static constexpr std::string_view transitionFieldFunction = "float transitionField(vec2 uv)";
    // A style that shows flat faces, each one picture seen in perspective over black, gives them
    // for a moment of its mix: the canvas draws each face where it lands with one read a pixel,
    // in the order given (the nearer last), instead of tracing every pixel of the frame.
    struct TransitionFace {
        bool incoming = false;  // the incoming picture, else the outgoing one
        // Where its corners land in the frame, in normalized device coordinates (the frame's top
        // row at y = -1), in order around the face.
        std::array<std::array<float, 2>, 4> corners {};
        // Column-major: from (x, y, 1) of a fragment's position (pixels, top-left origin) to
        // (s w, t w, w) of the picture's texture coordinates (top row at t = 0).
        std::array<float, 9> mapping {};
        float shade = 1;  // its colour's factor
    };
    struct TransitionFaces {
        std::vector<TransitionFace> faces;
        float vignette = 0;  // darkens the frame's corners by up to this much
    };
    static std::function<std::optional<TransitionFaces>(const std::string& style, float progress, int width, int height)>
        transitionFaces;
    // A style whose body shows each picture as it stands on either side of a band across the
    // frame gives that band for a moment of its mix, as a line over the body's place (u, v) in
    // the pictures: where a u + b v + c is above `above` it shows the outgoing picture, where it
    // is below `below` the incoming one. The canvas runs the body over the band alone, at full
    // size, into the frame that holds the incoming picture, and copies the outgoing picture's
    // texels ahead of it; the body may read the incoming picture only at its own pixel.
    struct TransitionBand {
        double a = 0, b = 0, c = 0;
        double below = 0, above = 0;
        // Where `part` lies between them, the band splits there into the parts of the body built
        // with KORVESSA_BAND_BELOW and with KORVESSA_BAND_ABOVE: each draws what the body draws on
        // its own side, for less, and discards the pixels of the other side by the body's own test.
        double part = 0;
    };
    static std::function<std::optional<TransitionBand>(const std::string& style, float progress)> transitionBand;
    // A style whose body reads both pictures only within a ring about the frame's centre gives
    // that ring for a moment of its mix, as radii over the body's place in frame heights
    // (length((uv - 0.5) * vec2(ratio, 1.0))). Inside `inner` the part of its body built with
    // KORVESSA_BAND_BELOW draws what the body draws, beyond `outer` the part built with
    // KORVESSA_BAND_ABOVE does; each discards the pixels on the ring's side by the body's own
    // test. The canvas runs the whole body over the ring alone.
    struct TransitionRing {
        double inner = 0, outer = 0;
    };
    static std::function<std::optional<TransitionRing>(const std::string& style, float progress, int width, int height)>
        transitionRing;
    // Starts compiling a style (or a user background) in every canvas, and in each canvas
    // prepared later, so that the first frame that needs it finds it ready; forget drops it so
    // that the next use compiles it again.
    // Any thread; never waits for a compile.
    static void warmTransition(const std::string& style);
    static void forgetTransition(const std::string& style);
    static void forgetCustomMotion(const std::string& name);
    // Whether this canvas can mix the style now; starts its compile when not. Any thread.
    bool isTransitionReady(const std::string& style);
    // The same, without starting anything.
    bool hasTransitionBuilt(const std::string& style);
    // How many times smaller per side this canvas draws a ready style at `progress` in a
    // width x height frame: its own divisor, or more where its measured cost asks for it.
    int transitionDivisorAt(const std::string& style, float progress, int width, int height);
    // Asks every canvas to build what drawing pictures in `mode` takes (llvmpipe builds it on
    // the first such draw, longer than a frame) on its own thread right after its next frame,
    // while the rasteriser draws that frame, so the frame that first blends that way does not
    // wait. The warm-up builds the normal blend only. Any thread; never waits.
    static void warmBlend(ShowBlendMode mode);
    // Whether a picture has been drawn in `mode` since prepare (built ahead or on a frame).
    bool isBlendBuilt(ShowBlendMode mode) const;
    // The same for frosted glass: its three programs hold over a megabyte each in every
    // canvas, so a canvas builds them once something is to show glass, a piece after each
    // frame as for a blend (or at prepare, once asked for). A frost nobody asked for builds
    // them on its frame. Any thread; never waits.
    static void warmFrost();
    bool isFrostBuilt() const;
    // The same for the programs of blends other than normal (built once warmBlend asks, or on
    // the first blended draw) and the kernel that converts the program to NV12 (once it is to
    // be recorded or a camera client takes NV12).
    bool hasBlendPrograms() const;
    bool hasNV12Kernel() const;
    // Builds one piece of what warmBlend, warmFrost or a recording or NV12 camera client to come
    // asked for, between frames on the render queue, for a compositor that keeps its last frame
    // instead of drawing; true while more is left. A canvas asked for more tells its settings
    // listener, so a resting owner wakes to build it.
    bool buildAhead();
    // Whether a built-in motion background's own program is compiled (drawMotion uses the
    // general one until then); starts its compile when not. Any thread.
    bool isMotionReady(const ShowMotionDraw& draw);

    struct Feather {
        float left = 0, right = 0, top = 0, bottom = 0;
        bool isZero() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
    };
    struct Placed {
        Rect look;
        Rect box;
    };
    // A texture of the canvas, valid during the frame it was obtained in.
    struct Texture;

    // Parameters of a container frame drawn by drawBorder (pixels, top-left origin).
    struct BorderParams {
        float originX = 0, originY = 0, width = 0, height = 0;
        float radius = 0, lineWidth = 0, glow = 0, speed = 0, time = 0, opacity = 1;
        int style = 0;
        std::array<float, 4> color1 {1, 1, 1, 1}, color2 {1, 1, 1, 1};
    };

    using Finish = std::function<void(PixelBuffer output, PixelBuffer preview, PixelBuffer record)>;

    GPUCanvas();
    ~GPUCanvas();
    GPUCanvas(const GPUCanvas&) = delete;
    GPUCanvas& operator=(const GPUCanvas&) = delete;

    // Makes the context current on the calling thread (the render queue) and builds every
    // built-in program, warming each up (its first draw compiles its machine code) unless told
    // not to. An error without OpenGL 4.5 ("canvas.noContext") or when the base program does
    // not build ("canvas.shader"); then begin() fails. A later call answers as the first did.
    Expected<void> prepare(bool warmUp = true);
    bool isPrepared() const;
    // Frames of at most this many pixels are read back on the render queue, and the completion
    // thread's context (a few MB of the renderer's) is made only with the first larger frame.
    // 0, the default: it is made by prepare(). Set before prepare().
    void readSmallFramesInPlace(std::int64_t pixels);
    // Ends a running warm-up early (and skips one not begun): a studio that quits does not wait
    // for it. Whatever it left unbuilt is built on first use. Any thread.
    void abandonWarmUp();

    // ---- Frame ----------------------------------------------------------------------------
    // Sizes 2 ... 3840 by 2 ... 2160. With holdPrevious the previous frame is kept for a
    // transition. On false nothing is open and every draw is a no-op.
    bool begin(int width, int height, bool holdPrevious);
    // Closes the frame; `finish` runs exactly once, on the completion queue (synchronously, with
    // nothing, when no frame was open). The read back runs there too, so the next frame can be
    // drawn meanwhile.
    void end(int width, int height, Finish finish);
    // Returns once every frame ended so far has run its `finish`. Not on the completion queue.
    void settle();
    // A frame's turn in which nothing was drawn (the last frame kept): output pictures nobody
    // holds and textures no picture took again go back to the system as they would between
    // drawn frames, and at once when the owner rests; resting, the target the next frame would
    // draw into goes too (begin makes it again). The newest picture stays. Render queue.
    void idle(bool resting = false);
    // The program time the pictures of the next ended frame carry.
    void stampNext(MediaTime programTime);
    bool isPassOpen() const;
    bool holdsFrame() const;

    void setBlend(ShowBlendMode mode);
    // Everything drawn afterwards in this frame is cut to the rectangle.
    void clip(const Rect& rect, int width, int height);
    // The opacity factor of the following draws (1 after begin).
    void setAlpha(double alpha);

    // ---- Placement state, read by the framed draws ------------------------------------------
    bool contain = false;
    Point focus {0.5, 0.5};
    double zoom = 1;
    ShowImageMask shape = ShowImageMask::none;
    CellMaskStyle maskStyle;
    Rect shapeBox;
    Feather feather;
    std::optional<Placed> lastPlaced;

    // ---- Drawing -----------------------------------------------------------------------------
    // A live browser or screen picture (BGRA), framed.
    void drawSurface(const PixelBuffer& surface, const Rect& look, const Rect& box, int width, int height);
    // A camera, media or guest picture (BGRA or NV12); only BGRA pictures turn by `degrees`.
    void draw(const PixelBuffer& buffer, const Rect& look, const Rect& box, int width, int height, double degrees);
    // A packed picture whose texture is kept under `key`.
    void draw(const PackedPixels& pixels, const std::string& key, const Rect& look, const Rect& box, int width,
              int height);
    void draw(const QImage& image, const Rect& look, const Rect& box, int width, int height);
    // A still picture stretched over `box` with the crop `look`: no framing, no mask.
    void drawFill(const QImage& image, const Rect& look, const Rect& box, int width, int height);
    // A BGRA picture in `picture` cut to `shape` fitted to `mask`. False when nothing was drawn.
    bool drawMasked(const PixelBuffer& buffer, const Rect& look, const Rect& picture, const Rect& mask, double radius,
                    ShowImageMask shape, double alpha, ShowBlendMode blend, int width, int height);
    // The picture already drawn under `box`, blurred (Gaussian, `radius` pixels) and drawn back
    // cut to a rounded box.
    void frost(const Rect& box, double radius, double corner, double alpha, int width, int height);
    // A container frame over `rect` (the frame's rectangle grown by its glow).
    void drawBorder(const BorderParams& params, const Rect& rect);
    bool hasBorderPipeline() const;
    // A motion background at the live motion time, or at `time` (stills, measurements).
    void drawMotion(const ShowMotionDraw& draw, const Rect& box, int width, int height,
                    std::optional<float> time = std::nullopt);
    // Replaces this frame's picture by the mix of the held one and the one drawn so far; the
    // last drawing step of a frame.
    void mixTransition(const ShowTransitionDraw& draw, int width, int height);
    // Makes the pictures every transition at this size holds and mixes into, and the field
    // `draw`'s style reads, between frames: made on its first frame, they would make that frame
    // late. Let go like the ones a mix made, when no mix follows for a while.
    void prepareTransition(const ShowTransitionDraw& draw, int width, int height);

    // The crop and output rectangles of a source; also kept in lastPlaced.
    Placed framing(const Rect& look, const Rect& box, double sourceWidth, double sourceHeight);
    const Texture* stillTexture(const QImage& image);
    // One rectangle of the current frame with the bound pipeline; `texture` may be null.
    void quad(const Texture* texture, const Rect& rect, const Rect& look, double degrees = 0);

    // ---- Settings from other threads ----------------------------------------------------------
    void setPreviewOn(bool on);
    bool previewOn() const;
    // The largest view the preview is shown in, in pixels; 0 by 0 when none is known.
    void setPreviewShownSize(int width, int height);
    // The recording state shown on the preview (never on the output).
    void setBadge(RecordBadge badge);
    // Record pictures wanted (NV12, BT.709 video range) at the size, made even and at least 2.
    void setRecording(bool on, int width, int height);
    bool recording() const;
    // The NV12 picture wanted for the virtual camera as well, at its size (made even); made at
    // the recording's size while recording. It lives in shared memory while the camera takes it.
    void setCameraNV12(bool on, int width, int height);
    // On a software renderer the record picture is converted from the read-back output on the
    // completion thread (cheaper there than the compute pass); off forces the compute pass.
    void setCPURecordConversion(bool allowed);
    bool convertsRecordOnCPU() const;
    // Changes whenever one of the settings above is set.
    std::uint64_t settingsGeneration() const;
    // Told after each of those settings, on the thread that set it; set once, before any is.
    void setOnSettingsChange(std::function<void()> told);

    // ---- Helpers --------------------------------------------------------------------------------
    // Whether a picture can be drawn: sides 2 ... 8192, BGRA or NV12 with consistent planes.
    static bool usable(const PixelBuffer& buffer);
    struct Planes {
        int yWidth, yHeight, uvWidth, uvHeight;
    };
    static std::optional<Planes> nv12Planes(const PixelBuffer& buffer);
    // The record picture of a BGRA picture of the same (even) size: BT.709 video range, chroma
    // the 2x2 average, as the compute pass makes it. False on other sizes or formats.
    // `kernel` picks the form of the row loop (every one gives the same bytes): the machine's
    // fastest, or a given one (false when this machine has not got it).
    enum class RowKernel { best, plain, sse2, avx2 };
    static bool convertNV12(const PixelBuffer& bgra, PixelBuffer& nv12, RowKernel kernel = RowKernel::best);
    static bool hasRowKernel(RowKernel kernel);
    static RowKernel bestRowKernel();
    // The preview's size for a program of this size shown at most at `shownWidth` by
    // `shownHeight` (letterboxed) in a view of at most 640 by 360 pixels: the program divided by
    // the greatest whole number that keeps it no smaller than it shows. Its own size when
    // nothing is shown or the view is larger.
    static std::pair<int, int> previewSize(int width, int height, int shownWidth, int shownHeight);
    // A BGRA picture shrunk into a smaller one by averaging the block of pixels each of its pixels
    // covers (whole sides, the same in both directions): all four of a two by two block, two by
    // two or four by four spread over a larger one. False on other sizes or formats.
    static bool shrink(const PixelBuffer& bgra, PixelBuffer& into);
    // (r, g, b, 1) of a hex colour; white when it does not read.
    static std::array<float, 4> rgba(std::string_view hex);
    // Vertices of `quad` (x, y in normalized device coordinates of a top-row-first target,
    // u, v with the origin at the top-left), bottom-left, bottom-right, top-left,
    // bottom-right, top-right, top-left.
    static std::array<std::array<float, 4>, 6> quadVertices(const Rect& rect, double canvasWidth, double canvasHeight,
                                                          const Rect& look, double degrees);
    // Textures and output surfaces created so far (a steady frame creates none, unless its
    // readers hold more output pictures at once than before: the ring grows to what they hold).
    std::uint64_t allocationCount() const;
    // Of them, the output pictures.
    std::uint64_t outputPictureCount() const;
    // Pictures copied into textures so far (an unchanged picture drawn again copies nothing).
    std::uint64_t uploadCount() const;
    // The record size in use (0 x 0 before the first switch on).
    std::pair<int, int> recordSize() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
