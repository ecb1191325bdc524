#pragma once
// One camera slot: the device it uses, the session that captures it (opened, reconfigured and
// torn down on its own serial queue), the format it settles on (falling back to the next
// candidate while a camera stays silent), its crop, and its two views. Frames reach the owner
// through `onBuffer` on the frame queue; statistics through `onLiveInfo` once a second.
// Every public operation is called on the main thread.

#include "Korvessa/Capture/CameraFormats.hpp"
#include "Korvessa/Capture/CameraLiveInfo.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Expected.hpp"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {


class CameraController {
public:
    explicit CameraController(std::string slotID, std::shared_ptr<CameraBackend> backend = CameraBackend::v4l2());
    ~CameraController();
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    const std::string& slotID() const { return slotID_; }
    CameraStage& stageView() const { return *stage_; }
    CameraMonitor& monitor() const { return *monitor_; }

    // A camera was connected or disconnected (main thread).
    Signal<> onDevicesChanged;
    // Frame queue: the picture after the slot's look, and its presentation time in seconds.
    Signal<const PixelBuffer&, double> onBuffer;
    // Main thread, about once a second while a session runs and someone listens.
    Signal<const CameraLiveInfo&> onLiveInfo;

    void use(const std::optional<std::string>& deviceID, int width, int height);
    void setNeeded(bool needed);
    void arm();
    void stop();
    void setProgram(int width, int height, int fps);
    bool forwardsToVirtual() const { return forwardsToVirtual_; }
    void setForwardsToVirtual(bool on);
    void scheduleReconfigure();

    // The usable cameras (the studio's own virtual cameras left out), first id wins.
    std::vector<CaptureDeviceInfo> devices() const;
    static std::vector<CaptureDeviceInfo> usableDevices(std::vector<CaptureDeviceInfo> all);
    static std::vector<CaptureSize> sizes(const CaptureDeviceInfo& device) { return CameraFormats::sizes(device); }
    static std::optional<CaptureSize> preferredSize(const CaptureDeviceInfo& device) {
        return CameraFormats::preferredSize(device);
    }

    // Other views' layers fed with this camera's frames.
    void attachPreview(FrameDisplayLayer* layer);
    void detachPreview(FrameDisplayLayer* layer);

    // The crop (unit rectangle, y up) and the size of the cropped picture.
    Rect crop() const { return crop_; }
    void setCropRect(const Rect& rect);
    void zoomCrop(double factor);
    Size pictureSize() const;

    // State for the owner and tests.
    std::optional<std::string> deviceID() const { return deviceID_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int programWidth() const { return programWidth_; }
    int programHeight() const { return programHeight_; }
    int programFPS() const { return programFPS_; }
    bool wanted() const;
    bool isReady() const { return ready_; }
    bool usesFrameDisplay() const { return usesFrameDisplay_; }
    bool mirroredFront() const { return mirroredFront_; }
    std::optional<CaptureTarget> openedTarget() const;
    int formatWidth() const { return formatWidth_; }
    int formatHeight() const { return formatHeight_; }
    bool sessionRunning() const;
    CaptureTarget captureTarget() const;
    // Runs queued session work and frames to completion (tests and shutdown).
    void waitForSessionQueue();
    void waitForFrameQueue();

    // Frame queue entry of one delivered sample (the backend's sessions call it).
    void captureOutput(CameraSample sample);
    // Session queue: one step of the statistics and silent-format tick.
    void emitLiveInfo();
    void advanceFormatProbeIfSilent();

private:
    struct Token {
        std::mutex mutex;
        bool alive = true;
    };
    enum class Message { none, accessDenied, noCamera, disconnected, cannotOpen };

    void reconfigure();
    void sessionWork(int token, std::string deviceID, CaptureTarget target);
    void tearDownSession();
    void scheduleTick(int token);
    void resetLiveStatistics();
    bool current(int token) const;
    void show(Message message);
    void setAspectOnViews(double aspect);
    void setFrameDisplay(bool on);
    void applyMirror(bool front);
    void applyCrop(const Rect& rect);
    void refreshFrameVisibility();
    void realSizeChanged(int width, int height);
    void enqueueFramePreview(const PixelBuffer& frame);
    void devicesChanged();
    Expected<void> applyFormat(const CaptureFormat& format, int fps);
    // Runs `work` on the main queue while the controller lives.
    void onMain(std::function<void()> work);

    std::string slotID_;
    std::shared_ptr<CameraBackend> backend_;
    std::shared_ptr<Token> token_ = std::make_shared<Token>();
    QPointer<CameraStage> stage_;
    QPointer<CameraMonitor> monitor_;
    Connection monitorLink_;  // its crop choices
    std::unique_ptr<FrameDisplayLayer> monitorDisplay_;
    std::unique_ptr<FrameDisplayLayer> stageDisplay_;
    LensFeed* lensFeed_ = nullptr;  // the monitor's; read on the frame queue
    std::shared_ptr<void> deviceWatch_;

    // Session queue state.
    std::unique_ptr<CameraSession> session_;
    std::optional<CaptureDeviceInfo> lockedDevice_;
    std::vector<std::size_t> formatProbe_;
    std::size_t formatProbeIndex_ = 0;
    double probeStartedAt_ = 0;
    bool outputInstalled_ = false;
    std::optional<PixelFormat> installedPixels_;
    std::optional<PixelFormat> outputPixels_;
    mutable std::mutex openedMutex_;  // guards openedTarget_, read on the main thread
    std::optional<CaptureTarget> openedTarget_;

    // Shared between the queues.
    mutable std::mutex gate_;
    bool wanted_ = false;
    int generation_ = 0;
    std::mutex liveLock_;
    int liveFrames_ = 0;
    double liveWindowStart_ = 0;
    int liveWidth_ = 0, liveHeight_ = 0;
    std::uint32_t livePixel_ = 0;
    std::atomic<int> formatWidth_ {0}, formatHeight_ {0};
    std::atomic<int> width_ {0}, height_ {0};
    std::atomic<int> programFPS_ {30};
    std::atomic<int> loggedFrameCount_ {0};
    std::atomic<bool> forwardsToVirtual_ {false};
    std::atomic<bool> usesFrameDisplay_ {false};
    std::atomic<bool> announcedPicture_ {false};
    std::atomic<bool> mirroredFront_ {false};
    std::atomic<int> framesInFlight_ {0};
    std::mutex previewMutex_;
    std::vector<FrameDisplayLayer*> attachedPreviews_;

    // Main thread state.
    std::optional<std::string> deviceID_;
    int pickedWidth_ = 0, pickedHeight_ = 0;
    int programWidth_ = 1920, programHeight_ = 1080;
    bool askedForAccess_ = false;
    bool ready_ = false;
    Rect crop_ {0, 0, 1, 1};
    std::unique_ptr<DispatchTimer> reconfigurePending_;

    // Declared last: destroyed first, after the work above is finished.
    std::unique_ptr<DispatchQueue> frameQueue_;
    std::unique_ptr<DispatchQueue> sessionQueue_;
};

} // namespace korvessa
