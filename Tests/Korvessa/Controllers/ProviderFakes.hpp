#pragma once
// Providers whose answers a test sets; an unset answer is the neutral one.

#include "Korvessa/Controllers/OutputProviders.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

struct TestGraphics final : ProgramGraphicsPlayout {
    std::function<std::optional<ProgramGraphics>(const std::string&, const std::vector<ShowContainer>&, Size, const Rect&, int)> graphicsFn;
    std::function<void(const ProgramGraphics&)> showFn;
    std::function<bool(const std::string&)> hasFn;
    std::function<void(const std::string&, const std::string&)> copyFn;
    std::function<void(const std::string&)> discardFn;
    std::function<void(int)> fpsFn;
    std::optional<ProgramGraphics> graphics(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                            const Rect& content, int channel) override {
        return graphicsFn ? graphicsFn(setID, boxes, canvas, content, channel) : std::nullopt;
    }
    void showOnStage(const ProgramGraphics& g) override {
        if (showFn) showFn(g);
    }
    bool has(const std::string& id) override { return hasFn && hasFn(id); }
    void copy(const std::string& from, const std::string& to) override {
        if (copyFn) copyFn(from, to);
    }
    void discard(const std::string& id) override {
        if (discardFn) discardFn(id);
    }
    void setProgramFPS(int fps) override {
        if (fpsFn) fpsFn(fps);
    }
    // The opening.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> openingFn;
    std::function<void(double)> holdFn;
    std::function<void()> releaseFn;
    std::function<bool()> heldFn;
    std::function<void(const std::string&)> packageFn;
    std::optional<std::string> openingScene(const std::vector<std::string>& ids) override {
        return openingFn ? openingFn(ids) : std::nullopt;
    }
    void holdFiles(double seconds) override {
        if (holdFn) holdFn(seconds);
    }
    void releaseFiles() override {
        if (releaseFn) releaseFn();
    }
    bool filesHeld(std::optional<double>) override { return heldFn && heldFn(); }
    void playPackage(const std::string& id) override {
        if (packageFn) packageFn(id);
    }
};

struct TestWeb final : ProgramWeb {
    std::function<std::string()> hostFn;
    std::function<std::optional<std::string>(const std::string&)> cachedFn;
    std::function<std::vector<WebElementScene>(const std::string&)> scenesFn;
    std::string host() override { return hostFn ? hostFn() : std::string(); }
    std::optional<std::string> cachedElement(const std::string& host) override { return cachedFn ? cachedFn(host) : std::nullopt; }
    std::vector<WebElementScene> elementScenes(const std::string& id) override {
        return scenesFn ? scenesFn(id) : std::vector<WebElementScene> {};
    }
    std::optional<ProgramPointer> pointer;
    std::optional<ProgramLens> lens;
    bool joined = false;
    int meetingTracks = 0;
    std::optional<ProgramPointer> pointerSpot() override { return pointer; }
    std::optional<ProgramLens> lensSpot() override { return lens; }
    bool meetingJoined() override { return joined; }
    void trackMeeting() override { ++meetingTracks; }
};

struct TestScenes final : ProgramScenes {
    std::vector<std::string> ids;
    std::string active;
    std::optional<std::string> title;
    std::vector<std::string> used;
    int menuRebuilds = 0;
    std::vector<std::string> sceneIDs() override { return ids; }
    std::string activeScene() override { return active; }
    std::optional<std::string> sceneTitle() override { return title; }
    void useScene(const std::string& id) override { used.push_back(active = id); }
    void rebuildLayoutMenu() override { ++menuRebuilds; }
};

struct TestGuests final : ProgramGuests {
    std::function<std::vector<ProgramGuest>()> guestsFn;
    std::function<void(int)> fpsFn;
    bool inRoom = false;
    std::vector<std::string> shown;  // the slots gathered frames showed, in order
    void showing(const std::vector<std::string>& names) override { shown.insert(shown.end(), names.begin(), names.end()); }
    std::vector<ProgramGuest> guests() override { return guestsFn ? guestsFn() : std::vector<ProgramGuest> {}; }
    bool members() override { return inRoom; }
    void setOutputFPS(int fps) override {
        if (fpsFn) fpsFn(fps);
    }
};

struct TestPhone final : ProgramPhone {
    bool watches = false, isConnected = false, direct = false;
    bool watchesLandscape() override { return watches; }
    bool connected() override { return isConnected; }
    bool directLink() override { return direct; }
};

struct TestCaptions final : ProgramCaptions {
    std::function<std::optional<Line>()> lineFn;
    std::function<std::optional<CaptionPicture>(Size, const Line&, double)> cardFn;
    bool translating = false;
    std::optional<Line> line() override { return lineFn ? lineFn() : std::nullopt; }
    std::optional<CaptionPicture> card(Size size, const Line& l, double scale) override {
        return cardFn ? cardFn(size, l, scale) : std::nullopt;
    }
    bool translationRunning() override { return translating; }
};

struct TestSourceTabs final : ProgramSourceTabs {
    std::function<bool(const StageFill&)> contentFn, waitingFn;
    int pauses = 0, conferenceRefreshes = 0, audibilityRefreshes = 0;
    std::vector<std::pair<bool, bool>> marks;  // slides, media
    bool sourceHasContent(const StageFill& fill) override { return !contentFn || contentFn(fill); }
    bool isWaiting(const StageFill& fill) override { return waitingFn && waitingFn(fill); }
    void pauseSourcesOffAir() override { ++pauses; }
    void refreshConferencePause() override { ++conferenceRefreshes; }
    void refreshMediaAudibility() override { ++audibilityRefreshes; }
    void markAirSessions(bool slides, bool media) override { marks.emplace_back(slides, media); }
};

// Records what the program asks of the stage board and the scene commit.
struct TestStage final : ProgramStage {
    std::vector<std::vector<LayoutPiece>> configured;
    std::vector<std::pair<int, int>> placed;
    std::vector<bool> commits;
    int ensured = 0;
    bool visible = false;
    void configureStage(const std::vector<LayoutPiece>& pieces, double, bool) override { configured.push_back(pieces); }
    void placeHost(int width, int height) override { placed.emplace_back(width, height); }
    bool hostVisible() override { return visible; }
    void ensureSets() override { ++ensured; }
    void commitContainers(bool save) override { commits.push_back(save); }
};

struct TestShell final : ProgramShell {
    std::function<void(const QString&)> statusFn;
    int deviceLightRefreshes = 0;
    void refreshDeviceLights() override { ++deviceLightRefreshes; }
    bool shown = true;  // the main window is shown and not minimised
    bool windowShown() override { return shown; }
    void showStatus(const QString& text) override {
        if (statusFn) statusFn(text);
    }
    std::vector<std::string> ended;  // the keys of messages taken back
    void endStatus(std::string_view key) override { ended.emplace_back(key); }
};

struct TestSlots final : ProgramSlots {
    std::function<std::optional<CameraLook>(const std::string&)> lookFn;
    std::function<std::optional<Rect>(const std::string&)> zoomFn;
    std::vector<std::string> cameras, screens;
    std::function<PixelBuffer(const std::string&)> screenFn;
    std::vector<std::string> cameraOrder() override { return cameras; }
    std::vector<std::string> screenOrder() override { return screens; }
    PixelBuffer screenPicture(const std::string& id) override { return screenFn ? screenFn(id) : PixelBuffer(); }
    std::optional<CameraLook> cameraLook(const std::string& id) override { return lookFn ? lookFn(id) : std::nullopt; }
    std::optional<Rect> screenZoom(const std::string& id) override { return zoomFn ? zoomFn(id) : std::nullopt; }
};

struct TestOutputs final : ProgramOutputs {
    bool isRecording = false, isStreaming = false, away = false, replay = false;
    std::function<void(const PixelBuffer&)> frameFn;  // frame completion thread
    std::function<void(const std::optional<std::filesystem::path>&)> reloadFn;
    bool recording() override { return isRecording; }
    bool streaming() override { return isStreaming; }
    bool isAway() override { return away; }
    bool replayRunning() override { return replay; }
    void recordFrame(const PixelBuffer& frame) override {
        if (frameFn) frameFn(frame);
    }
    void reloadRecordings(const std::optional<std::filesystem::path>& file) override {
        if (reloadFn) reloadFn(file);
    }
};

struct TestEditor final : ProgramEditor {
    std::vector<std::string> selected;
    std::vector<bool> busy;
    void selectContainer(const std::string& id) override { selected.push_back(id); }
    void outputsBusy(bool on) override { busy.push_back(on); }
};

// The program as the outputs see it: the format, the canvas calls and what is on air.
struct TestOutputProgram final : OutputProgram {
    Format shape {160, 90, 30};
    bool canvasRecording = false;
    std::vector<RecordBadge> badges;
    int demands = 0, rateNotes = 0, idleInfos = 0;
    std::function<std::vector<AirPiece>()> piecesFn;
    std::function<PixelBuffer(const std::string&)> cameraFn;
    Format format() override { return shape; }
    void updateDemand() override { ++demands; }
    void setCanvasRecording(bool on, int, int) override { canvasRecording = on; }
    void setCanvasBadge(RecordBadge badge) override { badges.push_back(badge); }
    void refreshRecordRate() override { ++rateNotes; }
    void showIdleInfo() override { ++idleInfos; }
    std::vector<AirPiece> onAirPieces() override { return piecesFn ? piecesFn() : std::vector<AirPiece> {}; }
    PixelBuffer cameraPicture(const std::string& id) override { return cameraFn ? cameraFn(id) : PixelBuffer(); }
};

// The settings fields; an unset answer goes to `studio` when a test keeps the studio's own.
struct TestOutputSettings final : OutputSettings {
    std::shared_ptr<OutputSettings> studio = missingProvider<OutputSettings>();
    std::function<std::optional<std::string>(const std::string&)> pickFn;
    std::function<void(const std::string&)> folderFn;
    std::function<void()> openStreamFn;
    // The stream page's server and key fields.
    std::function<std::optional<std::string>()> serverFn, keyFn;
    std::vector<bool> liveNotices;
    std::optional<std::string> pickFolder(const std::string& current) override {
        return pickFn ? pickFn(current) : studio->pickFolder(current);
    }
    void recordFolderChanged(const std::string& path) override {
        if (folderFn) return folderFn(path);
        studio->recordFolderChanged(path);
    }
    void commitExtraFields(bool vertical) override { studio->commitExtraFields(vertical); }
    void commitDualFields() override { studio->commitDualFields(); }
    void openStreamSettings() override {
        if (openStreamFn) return openStreamFn();
        studio->openStreamSettings();
    }
    std::optional<std::string> streamServer() override { return serverFn ? serverFn() : studio->streamServer(); }
    std::optional<std::string> streamKey() override { return keyFn ? keyFn() : studio->streamKey(); }
    void streamLive(bool live) override {
        liveNotices.push_back(live);
        studio->streamLive(live);
    }
};

struct TestOutputShell final : OutputShell {
    int quitReplies = 0;
    std::vector<std::string> sounds;
    std::vector<std::optional<std::filesystem::path>> reloaded;
    void replyToQuit() override { ++quitReplies; }
    void playSound(const char* name) override { sounds.push_back(name); }
    void recordingsReloaded(const std::optional<std::filesystem::path>& file) override { reloaded.push_back(file); }
};

} // namespace korvessa::test
