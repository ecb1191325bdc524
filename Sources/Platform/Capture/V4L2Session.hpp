#pragma once
// One V4L2 camera held open through libv4l2: its format and frame rate, memory-mapped buffers
// and a reader thread that dequeues frames, converts them and hands them on.

#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/Expected.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class V4L2Session final : public CameraSession {
public:
    static Expected<std::unique_ptr<V4L2Session>> open(const std::string& devicePath);
    ~V4L2Session() override;

    Expected<void> configure(const CaptureFormat& format, std::optional<MediaTime> frameDuration, PixelFormat output,
                             bool mirrored) override;
    Expected<void> start(SampleHandler onSample, StopHandler onStopped) override;
    void stop() override;
    bool isRunning() const override;
    std::vector<PixelFormat> availableOutputFormats() const override;

private:
    V4L2Session();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Watches libudev for video4linux nodes coming and going.
class V4L2DeviceMonitor {
public:
    static std::unique_ptr<V4L2DeviceMonitor> start(std::function<void()> onChange);
    ~V4L2DeviceMonitor();

private:
    V4L2DeviceMonitor();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
