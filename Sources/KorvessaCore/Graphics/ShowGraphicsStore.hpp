#pragma once
// The one store of every scene's on-air graphics and of their playout: the set map with its
// debounced save as the graphics document, the asset folder, the players of backgrounds,
// packages, stingers and jingles, the scene transition clock, the opening hold of recordings,
// countdown and layer clocks, and the graphics frame of every program frame.
//
// Threads: everything runs on the main thread except `transitionDraw(false)` (the compositor's
// render queue, under the transition lock), `filesHeld` (the recorder's frame path, under the
// hold lock) and `fileExists`/`rememberAsset`/`fileURL` (any thread; short locks).

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <QImage>

#include "KorvessaCore/Graphics/ShowAnimatedImage.hpp"
#include "KorvessaCore/Graphics/ShowDrawAhead.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class UserDefaults;

// One layer's animation state at one moment.
struct MotionState {
    double progress = 1;
    bool exiting = false;
    bool waiting = false;
    bool operator==(const MotionState&) const = default;
};

// What the frame builder needs drawn: one layer at a progress (the rasteriser's side).
struct ShowLayerDrawRequest {
    const ShowGraphic* layer = nullptr;
    Rect box;               // canvas pixels, y up
    std::string boxName;    // the container's name, for widgets that show it
    double progress = 1;
    double time = 0;        // media clock seconds
    double countdownElapsed = 0;
    std::optional<double> emphasisPhase;
    bool preview = false;
    bool still = false;
    bool exiting = false;
    QImage picture;         // the frame of an animated picture drawn into the layer; null: the file's own picture
};
using ShowLayerRasterizer = std::function<std::optional<ShowOverlayDraw>(const ShowLayerDrawRequest&)>;

// A problem with the stored graphics document found at start.
struct ShowGraphicsDocumentProblem {
    ShowGraphicsError error;
    std::vector<std::string> lostSets;       // sets that could not be read
    std::filesystem::path keptAside;         // where the stored text was kept; empty if it could not be
    std::string message() const;             // the operator's text
};

class ShowGraphicsStore {
public:
    static constexpr const char* documentKey = "korvessa.graphics.v1";

    struct Options {
        UserDefaults* defaults = nullptr;          // none: the standard defaults
        std::filesystem::path folder;              // empty: Paths::dataDir()/Graphics
        std::filesystem::path asideFolder;         // empty: Paths::dataDir()
        std::function<double()> now;               // media clock; none: the host clock
        // Runs `task` on the main queue after `seconds`; none: DispatchQueue::main().
        std::function<void(double seconds, std::function<void()> task)> after;
        // The length of a media file in seconds, none when unreadable; none: FFmpeg's probe.
        std::function<std::optional<double>(const std::filesystem::path&)> mediaDuration;
        bool observeImports = true;                // reload when a settings import rewrites the document
    };

    static ShowGraphicsStore& shared();
    explicit ShowGraphicsStore(Options options);
    ~ShowGraphicsStore();
    ShowGraphicsStore(const ShowGraphicsStore&) = delete;
    ShowGraphicsStore& operator=(const ShowGraphicsStore&) = delete;

    // MARK: sets
    ShowSetGraphics graphics(const std::string& setID) const;
    bool hasGraphics(const std::string& setID) const;
    const ShowGraphicsMap& allSets() const { return bySet_; }
    void update(const std::string& setID, bool persist, bool notify, const std::function<void(ShowSetGraphics&)>& edit);
    void copySet(const std::string& from, const std::string& to);
    void discard(const std::string& setID);
    void persistSoon();
    // Writes now; false (and the stored document untouched) when it cannot be encoded or stored.
    bool save();
    void cancelPendingSave();
    // Writes a save still waiting out its quiet time now (at quit, when no timer runs again).
    void saveIfPending();
    std::vector<std::function<void()>> listeners;
    // Sent after every edit of the sets, told or not, and whenever a picture drawn ahead is
    // ready (then on the worker): what a program frame shows may have changed.
    Signal<> onChange;
    // Sent once when the stored document could not be read whole at start (or at an import).
    Signal<const ShowGraphicsDocumentProblem&> onDocumentProblem;
    Signal<const ShowGraphicsError&> onSaveFailed;
    // Starts compiling a transition style stored by an edit, so the next scene switch finds it
    // ready instead of cutting while it compiles. Unset where no canvas draws transitions.
    std::function<void(const std::string& style)> warmTransition;
    // The same for every transition the stored sets use (at launch and after a reload).
    void warmStoredTransitions();
    // Prepares a new layer's first picture off the main thread (its picture decoded, its fonts
    // and date formats loaded), so its entrance does not stall the program; also for a layer
    // given a new picture, font, kind or blend. `box` is its size on a 1920x1080 program. Main
    // thread; none where nothing draws layers.
    class LayerWarming {
    public:
        virtual ~LayerWarming() = default;
        virtual void warm(const ShowGraphic& layer, Size box) = 0;
    };
    std::shared_ptr<LayerWarming> layerWarming;
    // The same for every layer the stored sets hold (at launch and after a reload).
    void warmStoredLayers();
    const std::optional<ShowGraphicsDocumentProblem>& documentProblem() const { return documentProblem_; }
    // Re-reads the stored document (after a settings import wrote it).
    void reload();

    // MARK: assets
    const std::filesystem::path& graphicsFolder() const { return folder_; }
    std::optional<std::filesystem::path> fileURL(const std::string& assetID);
    bool fileExists(const std::string& assetID);
    void rememberAsset(const std::string& assetID, bool exists);
    std::optional<std::string> importFile(const std::filesystem::path& file);
    // A picture background imported at the canvas size (cut to its aspect about the centre) as
    // PNG; an animated picture, or one that cannot be cut or written, is copied unchanged.
    std::optional<std::string> importStill(const std::filesystem::path& file, Size canvas);
    std::optional<double> packageDuration(const std::string& assetID);
    std::optional<double> stingerDuration(const std::string& assetID);  // capped at 8 s
    QImage stillImage(const std::string& assetID);
    // The brand logo of a background laid out over the canvas; laid out once per logo, style
    // and canvas size (the pattern repeats the logo many times). Null when the logo is missing.
    QImage brandImage(const ShowBackground& background, Size canvas);
    // The decoded animation of an animated picture background; none while it decodes (asked
    // again by later frames) and for still pictures.
    std::shared_ptr<ShowAnimatedImage> backgroundAnimation(const ShowBackground& background);
    // Whether a picture layer's file holds more than one frame (remembered per asset).
    bool isAnimated(const ShowGraphic& layer);
    // A multi-frame picture file (known before its frames are decoded).
    bool isAnimatedAsset(const std::string& assetID);

    // MARK: playout
    ShowLoopPlayer& loop() { return *loop_; }
    ShowLoopPlayer& sting() { return *sting_; }
    ShowLoopPlayer& jinglePlayer() { return *jinglePlayer_; }

    void switchSet(const std::string& from, const std::string& to, bool onAir);
    void replayStinger(const std::string& setID, bool onAir);
    void syncPlayback(const std::string& setID, bool onAir);
    std::optional<ShowTransitionDraw> transitionDraw(bool arm);
    static std::optional<ShowTransition> chooseTransition(const ShowSetGraphics& leaving, const ShowSetGraphics& entering);
    void startTransition(const ShowTransition& transition);
    static std::array<float, 3> tint(const std::string& colorHex);
    void playEnter(const ShowSetGraphics& set, bool onAir);
    void finishSting();

    void startPackage(const std::string& setID, const ShowPackage& package);
    void packageEnded();
    void stopPackage();
    std::optional<QImage> applyPackageBackdrop(ShowSetGraphics& set, const std::string& setID);
    std::optional<std::string> packageSetID() const { return packageSetID_; }
    bool packagePlaying() const { return packagePlaying_; }
    double packageLength() const { return packageLength_; }
    double stingUntil() const { return stingUntil_; }
    // Stops a playing package and starts the set's own from its beginning, when it has content.
    void restartPackage(const std::string& setID);
    // For the compositors' render queues (any thread): the newest picture of the moving
    // background channel `channel`'s program frame showed last (0 main, 1 vertical), and the
    // stinger's while one is on air; empty when there is none.
    PixelBuffer liveBackgroundFrame(int channel) const;
    PixelBuffer liveStingerFrame() const;
    std::optional<ShowStinger> pendingEnter() const { return pendingEnter_; }

    std::optional<std::string> openingSetID(const std::vector<std::string>& setIDs) const;
    // The scene to take on air when the package of `setID` ended: `next` when it names a scene,
    // else the first scene after it (wrapping) whose graphics hold no package; none when the
    // ended scene is no longer on air or is not in the list, or nothing qualifies.
    std::optional<std::string> sceneAfterPackage(const std::vector<std::string>& sceneIDs, const std::string& activeID,
                                                 const std::string& setID, const std::string& next) const;
    // Recording start with an opening scene: hold frames until its first picture (4 s at most
    // from the package's start).
    void armOpeningHold(double seconds = 4);
    // The opening package of a recording: restarted as restartPackage does, but while the hold
    // is armed only once the record path asks for its first frame (filesHeld), so the movie
    // opens on the package's first picture however long the recorder takes to start. The
    // hold's limit starts it regardless.
    void playOpeningPackage(const std::string& setID);
    void clearOpeningHold();
    // Whether a program frame stays out of the files. With the frame's program time the hold
    // ends at the first frame drawn after the main program took the package's first picture;
    // without it, 80 ms after that picture exists.
    bool filesHeld(std::optional<double> frameTime = std::nullopt);

    // Jingles over the whole program.
    bool playJingle(const std::filesystem::path& file, float volume);
    void stopJingle();
    void finishJingle();
    bool jingleOn() const { return jingleOn_; }

    // Where the sound of packages, stingers and jingles goes for the program mix (48 kHz
    // stereo): each of the store's players (0 to players - 1) hands over its blocks on its own
    // thread; set before anything plays, dropped once the players stopped.
    class ProgramSound {
    public:
        static constexpr std::size_t players = 3;
        virtual ~ProgramSound() = default;
        virtual void heard(std::size_t player, std::span<const float> samples, double rate) = 0;
    };
    std::shared_ptr<ProgramSound> programSound;
    // Main thread.
    Signal<const std::string& /*setID*/, const std::string& /*nextSetID*/> onPackageEnded;
    Signal<const std::string& /*padID*/, float /*gain*/> onPackageSound;
    Signal<const std::string& /*padID*/, bool /*force*/> onPackageSoundStop;
    Signal<const std::string& /*padID*/> onTransitionSound;

    // MARK: clocks
    double countdownElapsed(const ShowGraphic& layer, double time, bool arm);
    void restartCountdown(const std::string& layerID);
    static std::optional<double> countdownTotal(std::span<const std::int64_t> values, std::span<const ShowCountdownUnit> units);
    std::optional<double> emphasisPhase(const ShowGraphic& layer, double time, bool preview);
    MotionState motionState(const ShowGraphic& layer, double time);
    MotionState rehearsal(const ShowGraphic& layer, double time);
    static std::optional<MotionState> rehearsalState(const ShowGraphic& layer, double elapsed);
    void rehearse(const std::string& layerID);
    // A motion rehearsal is running on some layer (the editor's canvas follows it).
    bool rehearsing() const { return !rehearsals_.empty(); }
    // The media clock the frames are drawn at.
    double mediaTime() const { return now(); }
    bool cycleVisible(const ShowGraphic& layer, double time);
    double onScreenSeconds(const ShowGraphic& layer, double time, bool preview) const;
    bool overlayFading(const ShowSetGraphics& set, double time);
    bool cycleIDsChanged(const ShowSetGraphics& set, const ShowGfxFrame& cached, double time);
    void resetCycle(const std::string& layerID) { fadeStarted_.erase(layerID); }
    void setClockOverride(std::optional<double> elapsed) { clockOverride_ = elapsed; }

    // MARK: nameplate rehearsal
    struct RehearsalPicture {
        QImage image;
        Rect rect;          // pixels of the rehearsal canvas, y up
        std::string part;   // "text", or the QR part's name
        double alpha = 1;
    };
    struct Rehearsal {
        std::vector<RehearsalPicture> pictures;
        bool finished = true;
    };
    // A nameplate's layers (the people directory's) drawn `elapsed` seconds into a rehearsal on
    // a canvas of `size`, without any scene.
    Rehearsal nameplateRehearsal(const std::vector<ShowGraphic>& layers, Size size, const std::string& idPrefix, double elapsed);
    static bool nameplateMoves(const std::vector<ShowGraphic>& layers);
    static std::string nameplatePart(const std::string& layerID, const std::string& idPrefix);

    // MARK: frames
    // The rasteriser that draws a layer (the graphics renderer's); none draws no layers.
    ShowLayerRasterizer rasterizer;
    // Program frames take their layer pictures and keyed video frames from a worker, so no
    // frame waits for one: a layer enters once its first picture is ready, and a picture that
    // changes shows a frame late meanwhile. The rasteriser and `keyFrame` must then be safe off
    // the main thread. Off until asked for.
    void drawLayersAhead(bool on);
    bool drawsLayersAhead() const { return aheadQueue_ != nullptr; }
    // The solid or gradient picture of a background at a size (the renderer's ambiance).
    std::function<QImage(const ShowBackground&, Size canvas, double time)> ambiance;
    // The brand logo of a background laid out over a canvas (the renderer's brand mark).
    std::function<QImage(const QImage& logo, ShowBrandStyle style, Size canvas)> brandMark;
    // The first picture of a video file (the poster a package shows off air).
    std::function<QImage(const std::filesystem::path&)> posterSource;
    // Nameplate layers of the scene's people (the people directory's), appended to the set's.
    std::function<std::vector<ShowGraphic>(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID)>
        nameplateLayers;
    // Layers over the whole canvas of each program frame beside the scene's (the featured chat
    // comment's card); none adds none.
    class CanvasLayers {
    public:
        virtual ~CanvasLayers() = default;
        // For a content size; main thread.
        virtual std::vector<ShowGraphic> layers(Size content) const = 0;
    };
    std::shared_ptr<const CanvasLayers> canvasLayers;

    // The rasteriser's effect pictures: a ring of a size, inset and corner in a colour, and the
    // glow of a picture with a margin; none draws no ring or glow.
    std::function<QImage(Size size, double inset, double corner, const std::string& hex)> ringPicture;
    std::function<QImage(const QImage& source, const std::string& hex, int margin)> glowPicture;
    // A still layer's picture turned by an angle into its bounding size; a null picture leaves
    // the layer upright. Without it the compositor turns every layer.
    std::function<QImage(const QImage& source, double degrees)> turnPicture;
    // A video layer's shadow (`under`) and border (`over`) pictures at a layer size for a frame
    // of `source` pixels at a fade, and where the frame goes: rectangles y down in a picture of
    // `space`. Null pictures draw nothing; no hook draws video layers without chrome.
    struct VideoChrome {
        QImage under, over;
        Rect outline, drawn;
        Size space;
    };
    std::function<VideoChrome(const ShowGraphic& layer, Size size, Size source, double fade)> videoChrome;
    // The colour key of a video frame (the renderer's colour-cube key); none leaves frames unkeyed.
    std::function<PixelBuffer(const PixelBuffer& frame, ShowKeyMode mode, double strength)> keyFrame;

    // All draws of one layer at a progress, bottom first (ring or glow, chrome, the layer).
    std::vector<ShowOverlayDraw> overlayDraws(const ShowGraphic& layer, const Rect& box, const std::string& name, double progress,
                                              double time, bool preview, bool exiting);
    // The main draw of one layer, from the layer picture cache.
    std::optional<ShowOverlayDraw> overlayDraw(const ShowGraphic& layer, const Rect& box, const std::string& name, double progress,
                                               double time, bool preview, bool still, bool exiting);
    // A layer's still picture turned (`turnPicture`), kept per layer while picture and angle
    // stay; null when it cannot be turned.
    QImage turnedPicture(const std::string& id, const QImage& source, double degrees);
    std::optional<ShowOverlayDraw> ringDraw(const ShowGraphic& layer, const Rect& around, double phase);
    std::optional<ShowOverlayDraw> glowDraw(const ShowGraphic& layer, const ShowOverlayDraw& draw, double phase);
    // The newest frame of a video layer (keyed when it asks), from one shared player per file.
    std::optional<PixelBuffer> videoFrame(const ShowGraphic& layer);
    std::shared_ptr<ShowAnimatedImage> gpuAnimation(const ShowGraphic& layer);
    void pruneOverlayPlayers();
    std::size_t overlayPlayerCount() const { return overlayPlayers_.size(); }
    void applyMarqueeLooks(std::vector<ShowOverlayDraw>& draws, const ShowSetGraphics& set, double time);
    void refreshTickingOverlays(std::vector<ShowOverlayDraw>& draws, const ShowSetGraphics& set,
                                const std::vector<ShowContainer>& boxes, const Rect& content, bool preview, double time);
    // A number that changes exactly when a ticking widget's shown value can change.
    static std::int64_t tickStamp(const ShowGraphic& layer);
    // The layer picture stamp: everything that shows in a layer's picture.
    std::string rasterStamp(const ShowGraphic& layer, const std::string& name, Size size, double progress, bool exiting,
                            double time, std::optional<double> emphasis);
    // The frame of a set at rest for thumbnails (its own layer picture cache).
    ShowGfxFrame stillFrame(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas, const Rect& content);

    // The CPU picture of a solid or gradient background at a canvas size (drawn once per key).
    QImage motionFrame(const ShowBackground& background, Size canvas, double time);
    // A picture or video background brought up to `time`: its newest frame and its window,
    // with the slow pan and zoom of still pictures on the program.
    void moveBackground(ShowGfxFrame& frame, const ShowSetGraphics& set, const Rect& content, bool preview, double time);
    static double kenBurns(const ShowBackground& background, double time, bool reducedMotion = false);
    // What the motion renderer draws for a motion background on the program.
    static ShowMotionDraw motionDraw(const ShowBackground& background);
    // The desktop's wish for less motion (the application reads it once a second).
    void setReducedMotion(bool reduced) { reducedMotion_ = reduced; }

    ShowGfxFrame snapshot(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas, const Rect& content,
                          bool preview);
    bool overlaysHidden() const { return overlaysHidden_; }
    void setOverlaysHidden(bool hidden);
    static std::optional<Rect> overlayBox(const ShowGraphic& layer, const std::vector<ShowContainer>& boxes, const Rect& content);
    // The frame memory of one program channel, swapped in around its frame build.
    struct Drawn {
        ShowGraphic graphic;
        Rect box;
        std::string name;
    };
    struct Leaving {
        ShowGraphic graphic;
        Rect box;
        std::string name;
        double start = 0;
    };
    struct ChannelState {
        std::string lastSnapKey;
        std::optional<ShowGfxFrame> lastSnap;
        std::map<std::string, Drawn> lastDrawn;
        std::map<std::string, Leaving> leaving;
        std::map<std::string, double> fadeStarted;
        std::set<bool> unsettledSnaps;
        QImage motionCache;
        double motionAt = 0;
        std::string motionKey;
        std::set<std::string> holding;
    };
    void exchange(ChannelState& state);
    std::map<int, ChannelState> extraChannels;
    // The moving background a channel's program frame shows: an animated picture, or the
    // background player's video when that channel's set plays the player's file.
    struct LiveBackground {
        std::shared_ptr<ShowAnimatedImage> animation;
        std::string loopAsset;
    };
    void noteLiveBackground(const ShowSetGraphics& set, bool hasBackdrop);
    int snapChannel_ = 0;  // the channel the running program snapshot is for (main thread)
    // The main program's stage, whose pixels a scene's own layers are sized in; a channel that
    // shows them on a stage of another shape draws their text at `stageScale_` of that size.
    Size mainStage_ {};
    double stageScale_ = 1;
    Rect stagedNorm(const Rect& norm, Size canvas) const;
    mutable std::mutex liveLock_;
    std::map<int, LiveBackground> liveBackgrounds_;
    // The vertical program's frame: the set "<id>.v" when it exists, on channel 1's memory.
    ShowGfxFrame channelSnapshot(int channel, const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                 const Rect& content);
    void dropRememberedFrames();
    const std::string& lastSnapKey() const { return lastSnapKey_; }

private:
    double now() const { return options_.now(); }
    void notifyListeners();
    void tellChanged() const { onChange(); }
    void loadDocument(bool atStart);
    void keepAside(const std::string& text);
    void playStinger(const std::filesystem::path& file, double duration);
    void packageLoopEnded();
    bool frameIsLive(const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers, bool preview, double time);
    bool frameInMotion(const std::vector<ShowGraphic>& layers, bool preview, double time);
    std::string frameKey(const std::string& setID, const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers,
                         const std::vector<ShowContainer>& boxes, Size canvas, const Rect& content, bool preview);
    void placeBackground(ShowGfxFrame& frame, const ShowSetGraphics& set, const std::optional<QImage>& backdrop, Size canvas,
                         const Rect& content, bool preview, double time);

    struct RasterEntry {
        std::string stamp;
        ShowOverlayDraw draw;
        Rect box;  // where the layer's box was when it was drawn
    };
    std::map<std::string, RasterEntry> overlayCache_;
    std::map<std::string, RasterEntry> thumbOverlayCache_;
    std::size_t overlayCacheLimit_ = 32;
    std::map<std::string, std::unique_ptr<ShowLoopPlayer>> overlayPlayers_;
    std::map<std::string, QImage> ringCache_;
    struct Glow {
        QImage source;
        QImage glow;
        int margin = 0;
    };
    std::map<std::string, Glow> glowCache_;
    struct Turned {
        QImage source;
        double degrees = 0;
        QImage image;
    };
    std::map<std::string, Turned> turnedCache_;
    // A video layer's newest keyed frame, told apart by the source frame's pixels and time (each
    // copy of a frame is a new reference) and the key; a newer frame is keyed on `keyQueue_`
    // while the last keyed one is shown.
    struct KeyedFrame {
        const void* pixels = nullptr;
        std::int64_t time = 0;
        std::string stamp;
        PixelBuffer keyed;
    };
    struct Keying {
        std::mutex lock;
        bool busy = false;
        std::optional<KeyedFrame> ready;
    };
    struct Keyed {
        KeyedFrame shown;
        std::shared_ptr<Keying> keying = std::make_shared<Keying>();
    };
    std::map<std::string, Keyed> keyedFrames_;
    std::unique_ptr<DispatchQueue> keyQueue_;
    std::map<std::string, std::pair<std::string, VideoChrome>> videoChromes_;  // layer id -> (stamp, chrome)
    std::vector<ShowOverlayDraw> videoDraws(const ShowGraphic& layer, ShowOverlayDraw draw, const Rect& box);

    Options options_;
    std::filesystem::path folder_;
    ShowGraphicsMap bySet_;
    LifetimeGuard lifetime_;
    std::uint64_t saveGeneration_ = 0;
    bool savePending_ = false;
    std::string lastWrittenText_;
    std::optional<ShowGraphicsDocumentProblem> documentProblem_;
    NotificationObserver importObserver_;

    std::unique_ptr<ShowLoopPlayer> loop_, sting_, jinglePlayer_;
    bool jingleOn_ = false;

    std::mutex assetLock_;
    struct Presence {
        bool exists = false;
        std::int64_t folderStamp = 0;  // the folder's change time when an absence was seen
    };
    std::map<std::string, Presence> assetPresence_;
    std::map<std::string, QImage> stillCache_;
    std::map<std::string, QImage> posters_;
    std::optional<std::pair<std::string, QImage>> brandCache_;
    std::mutex animatedLock_;
    std::map<std::string, bool> animatedByAsset_;
    std::int64_t folderStamp() const;

    std::optional<std::string> packageSetID_;
    bool packagePlaying_ = false;
    int packageToken_ = 0;
    double packageLength_ = 0;
    double packageVideoSeconds_ = 0;
    std::string packagePadID_;  // the pad the current package started
    std::atomic<double> stingUntil_ {0};
    std::optional<ShowStinger> pendingEnter_;

    std::mutex holdLock_;
    double holdUntil_ = 0;
    double holdLimit_ = 0;
    std::optional<std::string> openingWaits_;  // the package waiting for the record path
    int holdToken_ = 0;
    bool holdStarted_ = false;
    double holdSeen_ = 0;
    mutable std::atomic<double> packageTaken_ {0};  // when the main program took the package's picture

    std::mutex transitionLock_;
    struct TransitionRun {
        ShowTransitionDraw draw;
        std::optional<double> start;
        double length = 1;
    };
    std::optional<TransitionRun> transitionRun_;
    int transitionCount_ = 0;

    std::map<std::string, double> countdownStarted_;
    std::map<std::string, double> rehearsals_;
    std::optional<double> clockOverride_;
    bool overlaysHidden_ = false;
    bool reducedMotion_ = false;

    // Frame memory of the program (channel 0) and the preview.
    std::string lastSnapKey_;
    std::optional<ShowGfxFrame> lastSnap_;
    std::map<std::string, Drawn> lastDrawn_;
    std::map<std::string, Leaving> leaving_;
    std::map<std::string, double> fadeStarted_;
    std::set<bool> unsettledSnaps_;
    QImage motionCache_;
    double motionAt_ = 0;
    std::string motionKey_;
    std::string lastPreviewKey_;
    std::optional<ShowGfxFrame> lastPreview_;

    // Drawing ahead: the worker's queue is declared last so that it ends first, with the
    // picture in hand, before anything a job reads goes.
    struct AheadRaster {
        std::optional<ShowOverlayDraw> draw;
        Rect box;
    };
    bool aheadOn(bool preview, bool still) const { return aheadQueue_ && !preview && !still; }
    // A layer's newest picture in the cache, placed in `box` (moved, or stretched for a frame
    // when the box changed size).
    static ShowOverlayDraw placedDraw(const RasterEntry& entry, const Rect& box);
    // Channel and layer id -> the layer's newest cache key on that channel.
    std::string latestKey(const std::string& layerID) const { return std::to_string(snapChannel_) + "|" + layerID; }
    std::map<std::string, std::string> latestRaster_;
    bool layersWaiting_ = false;
    std::unique_ptr<ShowDrawAhead<AheadRaster>> rasterAhead_;
    std::unique_ptr<ShowDrawAhead<QImage>> posterAhead_;
    std::unique_ptr<ShowDrawAhead<VideoChrome>> chromeAhead_;
    std::set<std::string> holding_;  // layers waiting to enter until their pictures are drawn
    std::unique_ptr<DispatchQueue> aheadQueue_;
};

} // namespace korvessa
