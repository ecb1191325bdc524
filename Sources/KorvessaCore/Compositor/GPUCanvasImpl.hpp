#pragma once
// The canvas's OpenGL state, shared by its source files. Everything here runs on the render
// queue with the canvas's context current, except the fields named as locked. Every public call
// that reaches OpenGL holds the process's GLTurn for its stretch, and gives it up only to wait.

#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Expected.hpp"
#include "Platform/GL/GLContext.hpp"
#include "Platform/GL/GLProgram.hpp"
#include "Platform/GL/GLTurn.hpp"

namespace korvessa {

// A linked program with the locations of every uniform the canvas sets (-1 when unused).
struct CanvasProgram {
    std::optional<GLProgram> program;
    GLint vertices = -1, depths = -1, alpha = -1, fetch = -1, fetchOffset = -1;
    GLint origin = -1, size = -1, radius = -1, shape = -1, feather = -1;
    GLint fullRange = -1, matrix601 = -1;
    GLint lineWidth = -1, glow = -1, speed = -1, time = -1, opacity = -1, style = -1, color1 = -1, color2 = -1;
    GLint step = -1, sigma = -1, factor = -1;
    GLint tint = -1, progress = -1, aspect = -1, seed = -1, course = -1, turn = -1;
    GLint shade = -1, frame = -1, vignette = -1;
    GLint sourceSize = -1, rowBytes = -1, chromaOffset = -1;
    // Gives premultiplied colour, which the normal blend takes as it is; the other programs give
    // straight colour.
    bool premultiplied = false;
    // The processor time a transition body takes to draw a million pixels, in milliseconds,
    // measured once as it is built (0: not measured).
    double millisecondsPerMegapixel = 0;

    GLuint id() const { return program ? program->id() : 0; }
    explicit operator bool() const { return program.has_value(); }
    void locate();
};

struct GPUCanvas::Texture {
    GLuint id = 0;
    int width = 0;
    int height = 0;
    GLenum format = GL_RGBA8;
    bool opaque = false;  // every texel's alpha is 1
};

// A render target: a texture with its framebuffer.
struct CanvasTarget {
    GPUCanvas::Texture texture;
    GLuint framebuffer = 0;
    explicit operator bool() const { return framebuffer != 0; }
};

// Programs compiled on a background queue with a context that shares objects with the
// canvas's; none until ready, each name tried once (until forgotten). A program is ready only
// after one warm-up draw on the queue, since llvmpipe compiles its machine code at the first
// draw and that must not land on the render queue.
class AsyncPrograms {
public:
    using Source = std::function<std::optional<std::string>()>;
    // `timed`: each program is also timed once as it is built (its cost).
    AsyncPrograms(const GLContext& share, std::string label, bool timed = false);
    ~AsyncPrograms();
    const CanvasProgram* program(const std::string& name, Source source);
    // Drops the program so the next request compiles it again. The render queue may still
    // hold the old one for the frame in hand: it is deleted on the queue after that.
    void forget(const std::string& name);
    // Whether the program is ready, without asking for it.
    bool isReady(const std::string& name);

private:
    enum class State { compiling, ready, failed };
    struct Entry {
        State state = State::compiling;
        std::unique_ptr<CanvasProgram> program;
    };
    const GLContext& share_;
    std::unique_ptr<GLContext> context_;  // made and used on the queue
    GLuint vertexArray_ = 0;              // the queue context's own (not shared)
    GLuint warmUniforms_ = 0;
    std::optional<GLFramebuffer> warmTarget_;
    // Pictures and a field target made as the canvas makes its own, for the warm-up draws.
    std::array<GLuint, 3> warmPictures_ {};
    GLuint warmFieldTexture_ = 0, warmFieldTarget_ = 0;
    std::vector<std::unique_ptr<CanvasProgram>> retired_;  // forgotten; deleted with this object
    // `field`: a transition's field, drawn only into a field's target.
    void warm(const CanvasProgram& program, bool field);
    double timeDraw(const CanvasProgram& program);
    bool timed_ = false;
    std::optional<GLFramebuffer> timingTarget_;
    std::array<GLuint, 2> timingPictures_ {};
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::unique_ptr<DispatchQueue> queue_;
};

struct GPUCanvas::Impl {
    GPUCanvas& canvas;
    explicit Impl(GPUCanvas& owner) : canvas(owner) {}
    ~Impl();

    // ---- Objects made by prepare() --------------------------------------------------------
    bool prepared = false;
    bool preparedOK = false;
    Error prepareError;  // why the first prepare() failed
    std::atomic<bool> warmUpAbandoned {false};
    std::unique_ptr<GLContext> context;
    GLuint vertexArray = 0;
    GLuint motionUniforms = 0;
    CanvasProgram pipeline;  // the base every draw returns to (premultiplied, sampled only)
    CanvasProgram premul;
    CanvasProgram opaque;  // opaque pictures at full opacity, blending off
    CanvasProgram masked;
    CanvasProgram maskedPremul;
    CanvasProgram video;
    CanvasProgram maskedVideo;
    CanvasProgram glass;
    CanvasProgram border;
    CanvasProgram blur;
    CanvasProgram downsample;
    CanvasProgram nv12;      // compute
    std::unique_ptr<AsyncPrograms> customMotion;
    std::unique_ptr<AsyncPrograms> presetMotion;  // one program per built-in preset
    std::unique_ptr<AsyncPrograms> transitions;
    // Joins (or leaves) the canvases that warmTransition and the forgets reach.
    void enroll(bool on);
    // Starts compiling a style's programs here (registryLock held).
    void warmTransitionHere(const std::string& style);
    static AsyncPrograms::Source transitionSourceFor(const std::string& style);
    // The name of the program a style draws with beside its body (its overlay, or the faces'
    // program), or empty when it has none.
    static std::string overlayName(const std::string& style);
    // A style's field program (GPUCanvas::transitionFields), or empty.
    static std::string fieldName(const std::string& style);
    // The part of a style's body on one side of where its band splits (GPUCanvas::transitionBand),
    // or empty when it does not split.
    static std::string partName(const std::string& style, bool above);
    static constexpr std::string_view kFacesProgram = "faces:";
    // The mix target at the frame's size; false when it could not be made.
    bool sizeMixTarget(int width, int height);
    // The texture a transition mixes from, at the frame's size (a new one holds no frame yet);
    // false when it could not be made.
    bool sizeHeld(int width, int height);
    // Draws a style's faces over black into the mix target and makes it the frame's; false when
    // the target could not be made or a face is seen edge-on.
    bool drawFaces(const CanvasProgram& program, const TransitionFaces& faces, int width, int height);
    // Draws a style's band into the frame (GPUCanvas::transitionBand): with its body's two parts
    // where it splits and both are given, else with the body.
    void drawRing(const CanvasProgram& program, std::array<const CanvasProgram*, 2> parts, const TransitionRing& ring, int width,
                  int height);
    void drawBand(const CanvasProgram& program, std::array<const CanvasProgram*, 2> parts, const TransitionBand& band, int width,
                  int height);
    static AsyncPrograms::Source customMotionSourceFor(const std::string& name);
    static AsyncPrograms::Source presetMotionSourceFor(int preset);
    std::unique_ptr<DispatchQueue> completion;
    std::atomic<std::uint64_t> allocations {0};
    std::atomic<std::uint64_t> outputAllocations {0};  // of them, output pictures
    std::atomic<std::uint64_t> uploads {0};

    // ---- The bound pipeline ---------------------------------------------------------------
    struct Pipeline {
        const CanvasProgram* program = nullptr;
        ShowBlendMode blend = ShowBlendMode::normal;
    };
    Pipeline bound;
    float alpha = 1;
    void bind(const CanvasProgram& program, ShowBlendMode blend = ShowBlendMode::normal);
    void bindBase() { bind(pipeline, ShowBlendMode::normal); }
    // A blend other than normal builds its two programs here the first time (none when they fail).
    const CanvasProgram* blendProgram(ShowBlendMode mode);
    const CanvasProgram* maskedProgram(ShowBlendMode mode);
    // The code for a blend: one bit per mode, picture kind (sides powers of two or not) and
    // program (plain or masked). Asked for from any thread; built on the render queue.
    // Within a mode the live pictures' kind first (sides that are no power of two).
    static unsigned blendBit(ShowBlendMode mode, bool masked, bool powerOfTwo) {
        return 1u << (static_cast<unsigned>(mode) * 4 + (powerOfTwo ? 2 : 0) + (masked ? 1 : 0));
    }
    static unsigned blendBits(ShowBlendMode mode) { return 0xFu << (static_cast<unsigned>(mode) * 4); }
    std::atomic<unsigned> blendsWanted {0};
    std::atomic<unsigned> blendsBuilt {blendBits(ShowBlendMode::normal)};
    CanvasTarget blendScratch;
    Texture blendPictures[2];  // sides 6 and 8
    // A blend drawn on a frame built its code there.
    void noteBlend(ShowBlendMode mode, bool masked, const Texture& picture) {
        const bool powerOfTwo = (picture.width & (picture.width - 1)) == 0 && (picture.height & (picture.height - 1)) == 0;
        blendsBuilt |= blendBit(mode, masked, powerOfTwo);
    }
    // Builds one piece of what was asked for and not yet built, after a frame's flush: a blend
    // drawn into a small target, else a frosted glass program. Each piece takes about two
    // frames' time on llvmpipe, so one a frame.
    void buildWantedPiece();
    std::atomic<bool> frostWanted {false};
    int frostTried = 0;  // of glass, blur and downsample, in that order
    std::atomic<int> frostBuilt {0};
    // Builds the next frost program; `warm` draws it once into a small target too.
    void buildFrostPiece(bool warm);
    // The small target and pictures those draws go to, and one such draw.
    bool makeScratch();
    void drawScratch(const CanvasProgram& program, ShowBlendMode mode, const Texture& picture);
    bool frostDue() const { return frostWanted.load() && frostTried < 3; }
    // The programs of blends other than normal and the NV12 kernel hold over a megabyte each in
    // every canvas: built once something asks for a blend, or the canvas is to hand out NV12,
    // ahead as a piece after a frame, else on the first frame that needs them.
    bool blendProgramsTried = false;
    bool nv12Tried = false;
    // Blends asked for and not built, unless their programs failed to build.
    bool blendsDue() const {
        return (blendsWanted.load() & ~blendsBuilt.load()) != 0 && (!blendProgramsTried || (premul && maskedPremul));
    }
    void buildBlendPrograms();
    void buildNV12Kernel();
    bool nv12Due();

    // ---- Frame ----------------------------------------------------------------------------
    CanvasTarget targets[2];
    std::uint64_t targetIndex = 0;
    std::uint64_t rendered = 0;
    std::uint64_t frameNumber = 0;  // every begun frame, for once-per-frame uploads
    CanvasTarget* target = nullptr;
    Texture held;
    bool holdsFrame = false;
    CanvasTarget mixTarget;
    CanvasTarget smallMixTarget;  // a mix drawn smaller, before it is scaled up into mixTarget
    CanvasTarget premixTarget;    // the two pictures mixed for a style that reads only their mix
    // A style's field, drawn once for a transition at the size its body is drawn at.
    CanvasTarget fieldTarget;
    std::string fieldStyle;
    int fieldGeneration = 0;
    // The frame of the last mix: the targets above go a while after it, or when resting; the
    // held picture goes with them a while after it.
    std::uint64_t mixFrame = 0;
    bool dropMixTargets();
    // The held picture and the mix targets; whether there was any.
    bool letGoOfTransition();
    // llvmpipe keeps what a pass read and drew into until it uses that pass's slot again, and it
    // takes the lowest free slot: slots only a transition's busiest frames needed would keep
    // its pictures, deleted or not, for the rest of the show. Empty passes queued behind a
    // frame the rasteriser is still drawing take those slots again, and so let go.
    CanvasTarget passScratch;
    int passReleases = 0;  // frames still to try queueing them behind
    void releaseIdlePasses(GLsync frame);
    // Lets the rasteriser finish what was queued, waiting without the turn: a pass reading a
    // picture still being drawn would wait for it inside OpenGL, with the turn, while the other
    // canvases' frames wait for the turn.
    void finishQueuedWithoutTurn();
    const Texture* fieldFor(const ShowTransitionDraw& draw, const CanvasProgram& program, int width, int height);
    // A transition program's uniforms for a frame of `draw` at this size.
    static void setTransitionUniforms(const CanvasProgram& program, const ShowTransitionDraw& draw, int width, int height);
    bool frameOpen = false;  // between a successful begin and end
    bool passOpen = false;   // draws reach the target
    int frameWidth = 0, frameHeight = 0;
    struct Scissor {
        int x, y, width, height;
    };
    std::optional<Scissor> scissor;
    void openPass(bool clear);
    void reopen();
    void applyScissor();

    // ---- Output and preview ---------------------------------------------------------------
    // Output pictures are taken again only once nobody else holds them (the camera service reads
    // them by their memory, so its sender holds what it sent), made while none is free, up to
    // a limit; one left unused for a while goes back to the system.
    struct OutputSlot {
        PixelBuffer picture;
        std::uint64_t lastUse = 0;
    };
    std::vector<OutputSlot> outputSlots;
    std::uint64_t slotClock = 0;  // frames ended and turns without a frame
    // Lets go of the pictures nobody holds that were not handed out for `idleFrames`.
    void trimSlots(std::uint64_t idleFrames);
    int slotWidth = 0, slotHeight = 0;
    std::vector<PixelBuffer> previewSlots;
    std::size_t previewCursor = 0;
    int previewWidth = 0, previewHeight = 0;
    std::mutex previewLock;
    bool previewOn = true;
    int previewShownWidth = 0, previewShownHeight = 0;
    // Bumped by every setting from another thread: a frame drawn before it may look different.
    std::atomic<std::uint64_t> settingsGeneration {0};
    std::function<void()> onSettingsChange;
    void settingsChanged() {
        settingsGeneration += 1;
        if (onSettingsChange) onSettingsChange();
    }
    double lastPreviewTime = -1;
    std::mutex badgeLock;
    RecordBadge badge = RecordBadge::none;
    CanvasTarget badgeScratch;
    PixelBuffer surfaceSlot(int width, int height);
    PixelBuffer previewSlot(int width, int height);
    bool readBack(const CanvasTarget& from, PixelBuffer& into, int width, int height);
    void drawBadge(const CanvasTarget& finished, PixelBuffer& preview, int width, int height);

    // ---- Textures ---------------------------------------------------------------------------
    // Textures let go of wait to be taken again by a picture of their size; one left waiting
    // for a while (a size nobody draws any more: a guest gone) is deleted.
    struct FreeTexture {
        Texture texture;
        std::uint64_t since = 0;
    };
    std::multimap<std::tuple<GLenum, int, int>, Texture> freeTextures;
    std::deque<FreeTexture> freeOrder;  // in the order given, the oldest first, by slotClock
    void dropFreeTexture();
    void trimFreeTextures(std::uint64_t idleTurns);
    Texture takeTexture(GLenum format, int width, int height);
    void giveTexture(Texture& texture);
    Texture makeTexture(GLenum format, int width, int height);
    CanvasTarget makeTarget(int width, int height, GLenum format = GL_RGBA8);
    void deleteTarget(CanvasTarget& target);
    void upload(const Texture& texture, const std::uint8_t* data, std::size_t bytesPerRow, GLenum format);

    // Pictures drawn from pixel buffers: uploaded once per buffer (a delivered picture never
    // changes), released at the end of the first frame that does not draw them.
    struct BufferTextures {
        PixelBuffer buffer;
        Texture first, second;
        std::uint64_t uploadedFrame = 0;
    };
    std::vector<BufferTextures> bgraViews;
    std::vector<BufferTextures> nv12Views;
    std::set<const void*> drawnBuffers;
    BufferTextures* staleView(std::vector<BufferTextures>& views, int width, int height, int secondWidth, int secondHeight);
    const Texture* cameraTexture(const PixelBuffer& buffer);
    std::optional<std::pair<const Texture*, const Texture*>> nv12Textures(const PixelBuffer& buffer, const Planes& planes);
    void pruneViews();

    struct SurfaceEntry {
        PixelBuffer surface;
        Texture texture;
        std::uint64_t uploadedFrame = 0;
    };
    std::map<const void*, SurfaceEntry> ioTextures;
    const Texture* ioTexture(const PixelBuffer& surface);

    struct LiveEntry {
        Texture texture;
        const char* uploaded = nullptr;
        std::uint64_t uploadedFrame = 0;
    };
    std::map<std::string, LiveEntry> live;
    const Texture* liveTexture(const PackedPixels& pixels, const std::string& key);

    struct StillEntry {
        QImage image;  // keeps the identity alive
        Texture texture;
        std::uint64_t lastUse = 0;
        std::size_t cost = 0;
    };
    std::unordered_map<qint64, StillEntry> stills;
    std::uint64_t stillClock = 0;
    std::size_t stillBytes = 0;

    // The last motion background, drawn at its reduced size and kept for its own rate.
    struct MotionPicture {
        CanvasTarget target;
        ShowMotionDraw draw;
        float time = 0;
        double aspect = 0;
    };
    MotionPicture motionPicture;
    // One texel of a flat colour, drawn over a box.
    Texture flat;
    void drawFlat(const std::array<float, 3>& colour, float opacity, const Rect& box);

    std::map<std::string, CanvasTarget> frostTextures;
    CanvasTarget* frostTexture(const std::string& use, int width, int height);

    // ---- Drawing helpers --------------------------------------------------------------------
    void drawQuad(const Texture* texture, const Rect& rect, const Rect& look, double degrees);
    void drawFull(const CanvasProgram& program, const Texture* first, const Texture* second);
    bool cutShape(const Rect& rect, const CanvasProgram* program);
    void setShape(const CanvasProgram& program, const Rect& outline, double radius, int shapeIndex,
                  const Feather& feather);
    void framedDraw(const Texture* texture, const Rect& look, const Rect& box);

    // ---- NV12 record output -----------------------------------------------------------------
    mutable std::mutex recordLock;
    bool recordOn = false;
    bool cameraNV12 = false;  // the virtual camera takes the NV12 picture too
    int recordWidth = 0, recordHeight = 0, cameraWidth = 0, cameraHeight = 0;
    int nv12Width = 0, nv12Height = 0;  // the NV12 picture made now: the recording's size, else the camera's
    bool nv12Shared = false;
    void resizeNV12Locked();
    std::shared_ptr<PixelBufferPool> nv12Pool;
    GLuint nv12Buffer = 0;
    void* nv12Mapped = nullptr;
    std::size_t nv12BufferSize = 0;
    PixelBuffer encodeNV12(const CanvasTarget& source);
    PixelBuffer encodeNV12(GLuint texture);
    void drawNV12(const PixelBuffer& buffer, const Rect& look, const Rect& box);

    // ---- Frames finished on the completion thread -------------------------------------------
    // The completion thread has its own context sharing this one's objects: it waits for a
    // frame's fence and reads it back while the render queue draws the next frame into the other
    // target. The render queue owns every target: one being read is handed to the completion
    // thread with the frame's fence and given back when its reading is over; until then it is
    // never drawn into nor deleted (a target let go meanwhile waits among the retired).
    std::unique_ptr<GLContext> readContext;  // current on the completion thread
    std::int64_t readInPlaceUpTo = 0;        // pixels; readContext waits for a larger frame
    bool readerTried = false;
    void makeReader();
    bool software = false;                   // llvmpipe and friends
    std::atomic<bool> cpuRecord {true};      // software renderers convert to NV12 on the CPU
    MediaTime nextStamp;
    std::mutex readLock;
    std::condition_variable readDone;
    std::map<GLuint, int> reading;  // under readLock: reads in hand per target texture
    std::vector<CanvasTarget> retiredTargets;
    bool isRead(const CanvasTarget& target);
    // Waits (without the turn) until nobody reads the target, for at most two seconds.
    bool waitForRead(const CanvasTarget& target);
    void finishRead(GLuint texture);
    // Deletes the target, or keeps it until its reading is over.
    void retireTarget(CanvasTarget& target);
    void deleteRetired();
    struct BadgeCorner {
        QImage picture;  // side x side, premultiplied
        int x = 0, y = 0;
    };
    std::optional<BadgeCorner> badgeCorner(int width, int height);
    // The badge laid over a preview already read back, at the preview's size.
    void blendBadge(PixelBuffer& preview);
    QImage badgeScaled;
    RecordBadge badgeScaledState = RecordBadge::none;
    // `previewDue` without a `preview` picture: the output is the preview. `shrunk`: the preview
    // is smaller than the program.
    void endOnReader(int width, int height, bool previewDue, bool shrunk, PixelBuffer preview, bool wantOutput,
                     MediaTime stamp, Finish finish);
};

} // namespace korvessa
