#pragma once
// The portrait settings page's test capture: opens the chosen camera, hands every frame to
// the live portrait bridge while it runs a test, measures how much each new animated frame
// moved (for the lip-sync measurement), and gives the page both pictures, 240 pixels high, at
// most twelve times a second.

#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class LivePortraitBridge;

class PortraitTestCamera {
public:
    explicit PortraitTestCamera(std::shared_ptr<CameraBackend> backend = CameraBackend::v4l2(),
                                std::shared_ptr<LivePortraitBridge> bridge = nullptr);
    ~PortraitTestCamera();

    // `done(true)` once the camera runs, `done(false)` when no such camera or it cannot be
    // opened; always on the main queue, exactly once.
    void start(const std::string& deviceID, std::function<void(bool)> done);
    void stop();
    // Runs queued work to its end (tests).
    void waitForQueue();

    // Main queue: the camera picture and the portrait picture (none while there is none).
    Signal<QImage /*camera*/, std::optional<QImage> /*portrait*/> onFrames;

    // Hears, on the capture's thread, the time of each new portrait frame and how much it moved
    // (0 … 255).
    class MotionListener {
    public:
        virtual ~MotionListener() = default;
        virtual void moved(double time, double energy) = 0;
    };
    // Borrowed; none: not heard. Once this returns the one before is not called any more.
    void setMotionListener(MotionListener* listener);

    // The green bytes of a 96 × 96 grid of a BGRA picture; empty when it does not qualify.
    static std::vector<std::uint8_t> signature(const PixelBuffer& buffer);
    static double energy(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
    // A picture `height` pixels high (any pixel format the looks can convert).
    static QImage picture(const PixelBuffer& buffer, int height);

    std::shared_ptr<CameraBackend> backend() const { return backend_; }

private:
    void frame(const PixelBuffer& buffer);

    std::shared_ptr<CameraBackend> backend_;
    std::shared_ptr<LivePortraitBridge> bridge_;
    DispatchQueue queue_ {"korvessa.portrait.test", QoS::userInitiated};
    std::unique_ptr<CameraSession> session_;  // queue only
    std::mutex mutex_;                        // guards the fields below
    bool running_ = false;
    double lastShown_ = 0;
    std::int64_t lastDone_ = 0;
    std::vector<std::uint8_t> lastSignature_;
    MotionListener* motion_ = nullptr;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
