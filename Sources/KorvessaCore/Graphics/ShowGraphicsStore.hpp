#pragma once
// The one store of every scene's on-air graphics and of their playout: the set map with its
// debounced save as the graphics document, the asset folder, the players of backgrounds,
// packages, stingers and jingles, the scene transition clock, the opening hold of recordings,
// countdown and layer clocks, and the graphics frame of every program frame.
//
// Threads: everything runs on the main thread except `transitionDraw(false)` (the compositor's
// render queue, under the transition lock), `filesHeld` (the recorder's frame path, under the
// hold lock) and `fileExists`/`rememberAsset`/`fileURL` (any thread; short locks).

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

#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/NotificationCenter.hpp"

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
    std::vector<std::function<void()>> listeners;
    // Told once when the stored document could not be read whole at start (or at an import).
    std::function<void(const ShowGraphicsDocumentProblem&)> onDocumentProblem;
    std::function<void(const ShowGraphicsError&)> onSaveFailed;
    const std::optional<ShowGraphicsDocumentProblem>& documentProblem() const { return documentProblem_; }
    // Re-reads the stored document (after a settings import wrote it).
    void reload();

    // MARK: assets
    const std::filesystem::path& graphicsFolder() const { return folder_; }
    std::optional<std::filesystem::path> fileURL(const std::string& assetID);
    bool fileExists(const std::string& assetID);
    void rememberAsset(const std::string& assetID, bool exists);
    std::optional<std::string> importFile(const std::filesystem::path& file);
    std::optional<double> packageDuration(const std::string& assetID);
    std::optional<double> stingerDuration(const std::string& assetID);  // capped at 8 s
    QImage stillImage(const std::string& assetID);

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
    std::optional<ShowStinger> pendingEnter() const { return pendingEnter_; }

    std::optional<std::string> openingSetID(const std::vector<std::string>& setIDs) const;
    // Recording start with an opening scene: hold frames until its first picture (4 s at most).
    void armOpeningHold();
    void clearOpeningHold();
    bool filesHeld();

    // Jingles over the whole program.
    bool playJingle(const std::filesystem::path& file, float volume);
    void stopJingle();
    void finishJingle();
    bool jingleOn() const { return jingleOn_; }

    // Owner callbacks (main thread).
    std::function<void(const std::string& setID, const std::string& nextSetID)> onPackageEnded;
    std::function<void(const std::string& padID, float gain)> onPackageSound;
    std::function<void(const std::string& padID, bool force)> onPackageSoundStop;
    std::function<void(const std::string& padID)> onTransitionSound;

    // MARK: clocks
    double countdownElapsed(const ShowGraphic& layer, double time, bool arm);
    void restartCountdown(const std::string& layerID);
    static std::optional<double> countdownTotal(std::span<const std::int64_t> values, std::span<const ShowCountdownUnit> units);
    std::optional<double> emphasisPhase(const ShowGraphic& layer, double time, bool preview);
    MotionState motionState(const ShowGraphic& layer, double time);
    MotionState rehearsal(const ShowGraphic& layer, double time);
    static std::optional<MotionState> rehearsalState(const ShowGraphic& layer, double elapsed);
    void rehearse(const std::string& layerID);
    bool cycleVisible(const ShowGraphic& layer, double time);
    double onScreenSeconds(const ShowGraphic& layer, double time, bool preview) const;
    bool overlayFading(const ShowSetGraphics& set, double time);
    bool cycleIDsChanged(const ShowSetGraphics& set, const ShowGfxFrame& cached, double time);
    void resetCycle(const std::string& layerID) { fadeStarted_.erase(layerID); }
    void setClockOverride(std::optional<double> elapsed) { clockOverride_ = elapsed; }

    // MARK: frames
    // The rasteriser that draws a layer (the graphics renderer's); none draws no layers.
    ShowLayerRasterizer rasterizer;
    // The solid or gradient picture of a background at a size (the renderer's ambiance).
    std::function<QImage(const ShowBackground&, Size canvas, double time)> ambiance;
    // The brand logo of a background laid out over a canvas (the renderer's brand mark).
    std::function<QImage(const QImage& logo, ShowBrandStyle style, Size canvas)> brandMark;
    // The first picture of a video file (the poster a package shows off air).
    std::function<QImage(const std::filesystem::path&)> posterSource;
    // Nameplate layers of the scene's people (the people directory's), appended to the set's.
    std::function<std::vector<ShowGraphic>(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID)>
        nameplateLayers;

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
    };
    void exchange(ChannelState& state);
    std::map<int, ChannelState> extraChannels;
    // The vertical program's frame: the set "<id>.v" when it exists, on channel 1's memory.
    ShowGfxFrame channelSnapshot(int channel, const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                 const Rect& content);
    void dropRememberedFrames();
    const std::string& lastSnapKey() const { return lastSnapKey_; }

private:
    double now() const { return options_.now(); }
    void notifyListeners();
    void loadDocument(bool atStart);
    void keepAside(const std::string& text);
    void playStinger(const std::filesystem::path& file, double duration);
    void packageLoopEnded();
    bool frameIsLive(const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers, bool preview, double time);
    bool frameInMotion(const std::vector<ShowGraphic>& layers, bool preview, double time);
    std::string frameKey(const std::string& setID, const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers,
                         const std::vector<ShowContainer>& boxes, Size canvas, const Rect& content, bool preview) const;
    void placeBackground(ShowGfxFrame& frame, const ShowSetGraphics& set, const std::optional<QImage>& backdrop, Size canvas,
                         const Rect& content, double time);
    std::optional<ShowOverlayDraw> drawLayer(const ShowGraphic& layer, const Rect& box, const std::string& name, double progress,
                                             double time, bool preview, bool exiting);

    Options options_;
    std::filesystem::path folder_;
    ShowGraphicsMap bySet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t saveGeneration_ = 0;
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
    std::int64_t folderStamp() const;

    std::optional<std::string> packageSetID_;
    bool packagePlaying_ = false;
    int packageToken_ = 0;
    double packageLength_ = 0;
    double packageVideoSeconds_ = 0;
    std::string packagePadID_;  // the pad the current package started
    double stingUntil_ = 0;
    std::optional<ShowStinger> pendingEnter_;

    std::mutex holdLock_;
    double holdUntil_ = 0;
    bool holdStarted_ = false;
    double holdSeen_ = 0;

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
};

} // namespace korvessa
