#pragma once
// One screen source: a whole display, or the best window of one running application, captured
// from the X server while the owner needs it. The newest frame waits under `frameLock` for the
// program; each frame also shows in the feed's pictures. Public operations are called on the
// main thread; capture state lives on the feed's own queue "korvessa.screen".

#include "Korvessa/Capture/GameWindows.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Platform/DispatchQueue.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {


class XCaptureStream;

class ScreenFeed {
public:
    // `xDisplay` names the X server (empty: $DISPLAY).
    explicit ScreenFeed(std::string xDisplay = {});
    ~ScreenFeed();
    ScreenFeed(const ScreenFeed&) = delete;
    ScreenFeed& operator=(const ScreenFeed&) = delete;

    ScreenPicture& monitor() const { return *monitor_; }
    ScreenPicture& stage() const { return *stage_; }
    // Further pictures that show every frame; held weakly.
    void addMirror(ScreenPicture* picture);
    void removeMirror(ScreenPicture* picture);

    void use(std::uint32_t displayID, std::vector<std::uint32_t> excluding);
    void use(const std::string& appKey);
    void setNeeded(bool needed);
    // While needed: paused, the capture keeps its stream and its last picture but grabs
    // nothing; resumed, the next picture is grabbed at once.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    std::uint32_t displayID() const { return displayID_; }
    const std::optional<std::string>& appKey() const { return appKey_; }
    bool isWanted() const { return wanted_; }
    bool isWaiting() const { return waiting_; }
    bool gaveUp() const { return gaveUp_; }
    bool watching() const;

    // Window capture follows the program: its rate and the longest side it may have.
    int captureFPS = 30;
    double captureLimit = 3840;

    // Any thread: the newest captured frame (BGRA), or none.
    PixelBuffer latestBuffer() const;
    // The feed's picture source: published on the capture queue as each frame arrives.
    std::shared_ptr<LatestPicture> pictureSource() const { return picture_; }

    // Capture queue state, for the owner's diagnostics and tests.
    struct StreamState {
        bool streaming = false;
        bool starting = false;
        std::uint32_t activeID = 0;
        std::uint32_t activeWindow = 0;
        Size activePixels;
        int activeRate = 0;
    };
    StreamState streamState() const;
    void waitForCaptureQueue() const;
    // Waits until no start is in flight (tests).
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Whether a failure text says that capture was refused.
    static bool permissionDenied(std::string_view description);

private:
    using Clock = std::chrono::steady_clock;
    struct Token {
        std::atomic<bool> alive {true};
    };

    void begin();
    void beginWindow();
    void stopStream();
    void dropRecordedStream();
    void displayStart(std::uint32_t display, std::vector<std::uint32_t> excluding, std::uint64_t epoch);
    void windowStart(std::uint32_t window, Size pixels, int rate, std::uint64_t epoch);
    void startFailed(const std::string& description, bool window);
    void showPermissionNote();
    void record(std::unique_ptr<XCaptureStream> stream, std::uint32_t activeID, std::uint32_t window, Size pixels,
                int rate);
    void deliver(PixelBuffer frame);
    void streamStopped(const XCaptureStream* stream, const std::string& reason);
    void showOnPictures(const PixelBuffer& frame);
    void allPictures(const std::function<void(ScreenPicture&)>& action);
    void onMain(std::function<void()> work);
    void stopWatch();

    std::string xDisplay_;
    std::shared_ptr<Token> token_ = std::make_shared<Token>();
    QPointer<ScreenPicture> monitor_;
    QPointer<ScreenPicture> stage_;
    std::vector<QPointer<ScreenPicture>> mirrors_;

    // Main thread.
    std::uint32_t displayID_ = 0;
    std::optional<std::string> appKey_;
    std::vector<std::uint32_t> excluding_;
    bool wanted_ = false;
    bool paused_ = false;
    bool waiting_ = false;
    std::unique_ptr<DispatchTimer> windowWatch_;

    // Capture queue.
    std::unique_ptr<XCaptureStream> stream_;
    bool streamPaused_ = false;  // what a stream made from now on starts with
    bool starting_ = false;
    std::uint32_t activeID_ = 0;
    std::uint32_t activeWindow_ = 0;
    Size activePixels_;
    int activeRate_ = 0;
    Clock::time_point retryAfter_ = Clock::time_point::min();
    std::uint64_t stopEpoch_ = 0;  // every stop makes the starts in flight stale

    std::atomic<bool> gaveUp_ {false};
    std::atomic<bool> windowMode_ {false};
    std::atomic<bool> framePending_ {false};
    std::shared_ptr<LatestPicture> picture_ = std::make_shared<LatestPicture>();

    std::unique_ptr<DispatchQueue> startQueue_;
    std::unique_ptr<DispatchQueue> queue_;
};

} // namespace korvessa
