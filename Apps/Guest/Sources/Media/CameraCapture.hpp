#pragma once
// The guest's camera: opens one camera, keeps it in the format that best answers the host's
// wish, publishes the formats it can offer, crops every frame to the orientation the host
// asks for and hands each frame with its time to the owner.

#include "Media/CameraFormats.hpp"
#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class CameraCapture {
public:
    static constexpr const char* cameraKey = "korvessa.guest.camera";
    using Frame = std::function<void(const PixelBuffer& buffer, MediaTime time)>;

    // Only these device ids (letter case ignored) are ever opened, when set.
    static std::optional<std::vector<std::string>> restrictTo;

    explicit CameraCapture(std::shared_ptr<CameraBackend> backend);
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    struct Camera {
        std::string id, name;
    };
    static std::vector<Camera> availableCameras(CameraBackend& backend);

    // Frames, on the capture thread; cleared by stop().
    void setOnFrame(Frame frame);
    std::function<void(int fps)> onFormat;                   // main thread
    std::function<void(const std::string&)> onFormatList;  // main thread

    // Opens the camera (once) and starts it; false with failure() set otherwise.
    bool start();
    void choose(const std::string& id);
    void request(int edge, int fps, int shortEdge);
    void setOrientationWish(OrientationWish wish);
    void stop();

    int fps() const;
    std::string formatList() const;
    std::string failure() const;
    CameraWish wanted() const;
    // The format the camera runs in, or none (read on the capture queue's behalf).
    std::optional<CaptureFormat> activeFormat() const;
    // Waits until the capture queue has run what was queued so far.
    void flush() { queue_.sync([] {}); }

private:
    std::optional<CaptureDeviceInfo> pickDevice(const std::vector<CaptureDeviceInfo>& devices) const;
    void applyFormat();    // capture queue
    void publishList();    // capture queue
    void delivered(CameraSample sample);

    std::shared_ptr<CameraBackend> backend_;
    DispatchQueue queue_ {"korvessa.guest.camera"};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // main-thread calls after we are gone do nothing
    // The capture queue's own.
    std::unique_ptr<CameraSession> input_;
    std::optional<CaptureDeviceInfo> device_;
    bool configured_ = false;
    bool running_ = false;
    // Shared with the owner's thread and the frame thread.
    mutable std::mutex stateLock_;
    CameraWish wanted_;
    OrientationWish orientation_ = OrientationWish::none;
    std::optional<CaptureFormat> active_;
    std::recursive_mutex frameLock_;  // the owner may stop from inside its frame callback
    Frame onFrame_;
    int fps_ = 30;
    std::string formatList_;
    std::string failure_;
    std::unique_ptr<PixelBufferPool> cropPool_;  // frame thread
};

} // namespace korvessa
