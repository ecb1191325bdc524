#pragma once
// The program compositor: turns the wiring's jobs into program frames at the output rate on its
// own render queue ("korvessa.camera.composite") and delivers each finished frame to the guest
// link, the virtual camera (through its sink, or the frame-bus file while the main camera's sink
// is closed), the recorders and the preview. One exists per virtual camera channel; the vertical
// one draws from the main one's picture sources.
//
// Every piece's picture comes from the picture sources (PictureSource.hpp) under its token.
//
// Threads: the owner calls start/stop/setDemand/setFeedsCamera/setReaderWatching on the main
// thread; `gather`, `onLive` and `onPreview` run there too. `programTap` and `recordFrame` run on
// the GPU completion thread and must not block; picture sources and `liveTransition` are asked on
// the render queue.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QByteArray>

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/FrameBusFile.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "KorvessaCore/Compositor/CameraFeedSink.hpp"
#include "KorvessaCore/Compositor/FrameDiagnostics.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Compositor/ProgramOverlays.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"

namespace korvessa {

class DispatchQueue;
class DispatchTimer;

// How many frames are on the GPU: up to `depth` at once, so one frame's read back overlaps the
// next one's drawing. Frames that have not come back 1.5 s after the oldest was submitted are
// given up, so a lost completion cannot stop the program.
class FrameGate {
public:
    static constexpr double stuckAfter = 1.5;
    static constexpr int maxDepth = 3;
    explicit FrameGate(int depth = 1) : depth_(std::clamp(depth, 1, maxDepth)) {}
    // True when a new frame may start now (and marks it started).
    bool enter(double now);
    void leave();
    bool isBusy() const { return count_ >= depth_; }

private:
    int depth_;
    int count_ = 0;
    double since_[maxDepth] = {};  // start of each frame in flight, oldest first
};

// The running transition as the graphics playout advances it between jobs.
class LiveTransition {
public:
    virtual ~LiveTransition() = default;
    // Called on the render queue; must return at once.
    virtual std::optional<ShowTransitionDraw> current() = 0;
};

// Graphics pictures that move between jobs are picture sources, one background and one stinger
// per program channel: each program shows its own set's moving background.
inline const char* graphicsBackgroundToken(FrameBus::Channel channel) {
    return channel == FrameBus::Channel::vertical ? "graphics/vertical/background" : "graphics/main/background";
}
inline const char* graphicsStingerToken(FrameBus::Channel channel) {
    return channel == FrameBus::Channel::vertical ? "graphics/vertical/stinger" : "graphics/main/stinger";
}

class ShowCompositor : public std::enable_shared_from_this<ShowCompositor> {
public:
    enum class Demand : std::uint8_t { idle, preview, full };
    static const char* name(Demand demand);
    // The timer period and leeway of a demand level at a frame rate.
    static double period(Demand demand, int fps);
    static double leeway(Demand demand);

    // `sink` feeds the channel's virtual camera (none: frames never reach a camera); `busFile`
    // is the frame-bus file the main channel writes while its sink is closed.
    static std::shared_ptr<ShowCompositor> create(bool sendsToCamera, FrameBus::Channel channel,
                                                  std::unique_ptr<CameraFeedSink> sink = nullptr,
                                                  std::filesystem::path busFile = FrameBus::busFilePath());
    ~ShowCompositor();
    ShowCompositor(const ShowCompositor&) = delete;
    ShowCompositor& operator=(const ShowCompositor&) = delete;

    const bool sendsToCamera;
    const FrameBus::Channel cameraChannel;

    // ---- Set by the owner before start --------------------------------------------------------
    std::function<ShowJob()> gather;
    // The running transition between jobs (render queue); none keeps the job's own.
    std::shared_ptr<LiveTransition> liveTransition;
    std::function<void(const PixelBuffer&)> onPreview;
    std::function<void(const PixelBuffer&)> programTap;
    std::function<void(const PixelBuffer&)> recordFrame;
    std::function<void(bool)> onLive;

    // ---- Life -----------------------------------------------------------------------------------
    void start(int width, int height, int fps);
    void stop();
    void setDemand(Demand level);
    Demand demand() const;
    void setFeedsCamera(bool on);
    void setReaderWatching(bool on);
    // The fastest rate anyone takes the program at in full (0: the program's own). Below the
    // program's rate, every n-th frame of its grid is drawn, n the most that still keeps up.
    void setTakenFPS(int fps);
    int takenFPS() const { return takenFPS_; }
    // Grid points from one frame to the next while taken in full.
    int stride() const;
    // Something the picture may follow changed (the job's state, a consumer, a setting). A
    // resting compositor gathers a fresh job and draws from it at once; otherwise nothing
    // happens. Any thread.
    void wake();
    // Resting: nobody takes the program's picture (idle demand, no camera reader, no black
    // frame owed); or no source on air shows a picture, nothing moves and nobody takes frames,
    // the picture unchanged for `restAfter` seconds. No frame is made and no job is gathered
    // until a wake (a change of demand is one); in the second case every `watchPeriod` the
    // sources drawn are asked whether one has a picture now.
    bool isResting() const { return rest_ == Rest::resting; }
    static constexpr double restAfter = 1.0;
    static constexpr double watchPeriod = 0.25;
    // The longest the first frame after a rest waits for settling sources (PictureSource::settling).
    static constexpr double settleLimit = 0.5;
    // The picture sources the pieces are drawn from; each compositor starts with its own.
    void setSources(std::shared_ptr<PictureSources> sources);
    std::shared_ptr<PictureSources> sources() const;
    // Draw from `owner`'s picture sources (the vertical program).
    void attach(const std::shared_ptr<ShowCompositor>& owner);
    // The picture of source `token` as this compositor takes it.
    std::optional<SourceFrame> picture(const std::string& token) const;

    bool isLive() const { return isLive_; }
    bool isPulling() const { return pulling_; }
    // The newest frame drawn; while one is on its way, that one (waiting a little for it).
    PixelBuffer lastFrame() const;
    // Thread-safe settings of the canvas: preview, badge, record output.
    GPUCanvas& gpu() { return *gpu_; }
    FrameDiagnostics& diagnostics() { return *diag_; }
    std::uint64_t framesRendered() const { return rendered_; }
    // Ticks below full demand that drew nothing because the frame would look like the last one.
    std::uint64_t framesKept() const { return kept_; }
    // Ticks of the program's frame grid that made no frame while the demand was full.
    std::uint64_t ticksSkipped() const { return ticksSkipped_; }
    std::uint64_t busWrites() const;
    // Jobs asked of `gather`.
    std::uint64_t gathers() const { return gathers_; }

    // The part of a width x height output the scene is laid out in, for a content aspect.
    static Rect contentRect(int width, int height, double aspect);
    // The largest rectangle of `size`'s aspect centred in `rect` for fit; `rect` otherwise.
    static Rect placed(Size size, const Rect& rect, ShowFitMode fit);
    // The crop of a piece whose source picture carries its own crop `s`.
    static Rect composed(const Rect& s, const Rect& c);

private:
    ShowCompositor(bool sendsToCamera, FrameBus::Channel channel, std::unique_ptr<CameraFeedSink> sink,
                   std::filesystem::path busFile);

    void tick();
    // Starts a frame on the program's grid (origin + n frame periods) or notes the tick as owed.
    bool enterTick(double now);
    std::int64_t gridTick(std::int64_t nowNanos) const;
    static std::int64_t gridOrigin();
    std::chrono::nanoseconds untilNextGridPoint() const;
    void catchUp();
    void requestRefresh(double now);
    // Takes a fresh job from `gather` (main thread).
    void refreshJob();
    // The pictures of one frame, taken once per token.
    using Pictures = std::map<std::string, std::optional<SourceFrame>>;
    const SourceFrame* taken(Pictures& pictures, const std::string& token) const;
    // Whether a kept frame of `job` may be the last one for a while: nothing in it can change by
    // itself and no one needs frames.
    bool mayRest(const ShowJob& job, const Pictures& pictures);
    // A camera reader takes frames, or the black frame that ends a feed is still owed.
    bool owesCamera();
    // While resting: wakes once a source drawn with no picture has one (render queue).
    void watchPictures();
    // Stops making frames unless a wake came after the job was gathered (render queue).
    bool rest();
    // Starts ticking again after a rest, the first tick at once (render queue).
    void resume();
    // Resting to waking; false when it was not resting (another wake took it up, or it runs).
    bool beginWaking();
    // False when nothing was drawn (no frame is on its way).
    bool render(ShowJob& job, const std::vector<PieceDraw>& draws, Pictures& pictures, std::uint64_t sequence);
    // Whether a frame of `job` would look exactly like the last one drawn, whose preview has
    // been delivered; takes into `pictures` what it compares.
    bool unchanged(const ShowJob& job, const std::vector<PieceDraw>& draws, Pictures& pictures);
    // The last frame drawn: its job, piece draws and the pictures it took (held, so their pixels
    // stay theirs), the canvas settings it was drawn with, and its sequence number.
    struct Drawn {
        ShowJob job;
        std::vector<PieceDraw> draws;
        Pictures pictures;
        std::uint64_t settings = 0;
        std::uint64_t sequence = 0;
    };
    struct Spots {
        std::vector<LensSpot> lens;
        std::vector<PointerSpot> pointer;
    };
    void drawPiece(const ShowJob& job, const PieceDraw& draw, const Rect& content, double sceneOpacity, Pictures& pictures,
                   Spots& spots);
    void drawOverlays(const ShowJob& job, double sceneOpacity);
    void frameDone(PixelBuffer output, PixelBuffer preview, PixelBuffer record, int width, int height, int fps,
                   std::uint64_t sequence);
    // The camera's share of a frame, for its moment on the frame grid: the sink at the pace its
    // clients need, the frame-bus file while the sink is closed, or the black picture once the
    // feed was switched off. A reading client gets it half a period past that moment, or as soon
    // as it is drawn when later.
    void feedCamera(const PixelBuffer& output, const PixelBuffer& nv12, int width, int height, int fps, MediaTime moment);
    void sendToCamera(const PixelBuffer& output, const PixelBuffer& nv12, int width, int height, int fps);
    // Sends the frame waiting for its time, if any; with sendLock_ held.
    void sendWaiting();
    void writeBus(const PixelBuffer& output, int fps);
    // The sink carries the pictures: the bus file's picture goes.
    void releaseBus();
    void armBlack(int token);
    void sendBlackIfArmed(int width, int height, double now);
    void openSink();
    void setLive(bool live);
    void scheduleTimer();
    double tickPeriod(Demand level) const;
    // Ticks again from the next grid point at the level's period; gaps until then are no loss.
    // On the queue.
    void retime(Demand level);

    std::unique_ptr<DispatchQueue> queue_;
    std::unique_ptr<CameraFeedSink> sink_;
    Connection sinkNotes_;  // the sink's notes into the trace

    // Frame output and camera feed.
    mutable std::mutex frameLock_;
    mutable std::condition_variable frameArrived_;
    PixelBuffer lastFrame_;
    int framesOnTheirWay_ = 0;  // drawn, not yet delivered; lastFrame_ is empty meanwhile
    int heldTransition_ = 0;  // render queue
    int preparedTransition_ = 0;  // main thread
    bool isLive_ = false;     // main thread
    std::mutex feedLock_;
    bool feedsCamera_;
    bool readerWatching_ = false;
    int feedToken_ = 0;
    std::optional<int> blackToken_;
    double blackSince_ = 0;
    PixelBuffer black_;  // sendLock_
    // Frames go to the camera one at a time, in order: from the completion thread, the render
    // queue (the last frame again) or the pace queue (a frame that waited for its time).
    std::mutex sendLock_;
    struct Waiting {
        PixelBuffer output, nv12;
        int width = 0, height = 0, fps = 0;
    };
    std::optional<Waiting> waiting_;  // sendLock_
    std::unique_ptr<DispatchQueue> pace_;
    // Whether the canvas makes an NV12 picture for the camera, at which size, and the last NV12
    // pictures sent: held so that their pool cannot draw into one the service may still be
    // reading (it keeps the newest and takes a few ahead), unless the sink holds them itself
    // until the service is done with each. Touched where black_ is.
    bool cameraNV12_ = false;
    std::pair<int, int> cameraNV12Size_;
    std::array<PixelBuffer, SinkProtocol::queueCapacity + 1> sentNV12_;
    std::size_t sentNV12Next_ = 0;
    // The same for the output pictures sent, which the canvas takes again once nobody holds them.
    // Two of either while nobody reads the camera and the service has taken every one sent.
    std::array<PixelBuffer, SinkProtocol::queueCapacity + 1> sentOutput_;
    std::size_t sentOutputNext_ = 0;
    mutable std::mutex writerLock_;
    FrameWriter writer_;

    // Picture sources and canvas.
    mutable std::mutex sourcesLock_;
    std::shared_ptr<PictureSources> sources_ = std::make_shared<PictureSources>();
    std::unique_ptr<GPUCanvas> gpu_;
    std::unique_ptr<ProgramOverlays> overlays_;

    // Job and timing.
    std::mutex gate_;
    std::mutex jobLock_;
    ShowJob cached_;
    std::mutex timerLock_;  // start and stop replace the timer while the queue reschedules it
    std::unique_ptr<DispatchTimer> timer_;
    std::atomic<bool> pulling_ {false};
    FrameGate frameGate_ {2};  // render queue
    std::atomic<std::int64_t> tickOrigin_ {0};  // host nanoseconds of tick 0
    std::int64_t lastTick_ = -1;                // render queue
    bool gapCounts_ = false;                    // render queue: ticks missed since the last frame were owed
    double frameTime_ = 0;                      // render queue: program time of the frame being made, host seconds
    std::optional<std::int64_t> owedTick_;      // render queue: a tick that found the gate closed
    std::atomic<std::uint64_t> ticksSkipped_ {0};
    std::atomic<double> lastCameraSend_ {0};
    bool refreshing_ = false;
    double lastRefresh_ = 0;
    std::atomic<int> width_ {1920}, height_ {1080}, fps_ {30};
    std::atomic<int> takenFPS_ {0};
    mutable std::mutex demandLock_;
    Demand demandNow_ = Demand::full;
    SceneTransitionState transition_;  // render queue
    std::unique_ptr<FrameDiagnostics> diag_;
    std::atomic<std::uint64_t> rendered_ {0};
    std::optional<Drawn> drawn_;                     // render queue
    std::uint64_t sequence_ = 0;                     // render queue
    std::atomic<std::uint64_t> previewed_ {0};       // sequence of the last frame whose preview went out
    // The newest preview waiting for the main thread: one that comes before the main thread took
    // the last replaces it, so a busy window holds no queue of full-size pictures.
    std::mutex previewLock_;
    PixelBuffer waitingPreview_;          // previewLock_
    std::uint64_t waitingSequence_ = 0;   // previewLock_
    std::atomic<std::uint64_t> finished_ {0};        // sequence of the last frame delivered
    std::atomic<std::uint64_t> kept_ {0};
    // Resting.
    std::atomic<std::uint64_t> wakes_ {0};
    std::uint64_t cachedWake_ = 0;  // jobLock_: the wakes seen when the cached job was gathered
    // Waking: the wake's job is being gathered and its first frame may wait for settling
    // sources; the resting timer's looks draw nothing meanwhile.
    enum class Rest { none, resting, waking };
    std::atomic<Rest> rest_ {Rest::none};
    double quietSince_ = -1;  // render queue: first kept tick that might have been the last
    double settleSince_ = -1;  // render queue: when the resume now waiting for settling sources began
    std::atomic<std::uint64_t> gathers_ {0};
};

} // namespace korvessa
