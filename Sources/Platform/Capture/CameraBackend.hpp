#pragma once
// The seam between a camera controller and the cameras of the machine: listing devices,
// watching them come and go, and opening one for capture. The V4L2 backend is the real one;
// tests give the controller a backend of their own.

#include "Platform/Capture/CaptureDevice.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// One delivered frame: its picture (none when the frame could not be decoded) and the host
// clock time at which it was captured.
struct CameraSample {
    PixelBuffer buffer;
    MediaTime presentationTime;
};

enum class CameraAccess { notDetermined, authorized, denied, restricted };

// A camera held open for configuration: nothing else can change its format while it lives.
class CameraSession {
public:
    using SampleHandler = std::function<void(CameraSample)>;
    using StopHandler = std::function<void(const std::string& reason)>;

    virtual ~CameraSession() = default;
    // Sets the capture format and, when given, locks the frame duration; frames are delivered
    // in `output` (420v, 420f or BGRA), mirrored left to right when asked. A running capture
    // restarts with the new format.
    virtual Expected<void> configure(const CaptureFormat& format, std::optional<MediaTime> frameDuration,
                                     PixelFormat output, bool mirrored) = 0;
    // Frames arrive on the session's own thread; `onStopped` when the device goes away.
    virtual Expected<void> start(SampleHandler onSample, StopHandler onStopped) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The pixel formats the session can deliver frames in.
    virtual std::vector<PixelFormat> availableOutputFormats() const = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    virtual std::vector<CaptureDeviceInfo> devices() = 0;
    virtual CameraAccess access() = 0;
    // Asks once for access; the answer arrives on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // Opens the device for configuration; the reason when it cannot be held.
    virtual Expected<std::unique_ptr<CameraSession>> open(const CaptureDeviceInfo& device) = 0;
    // Calls `onChange` (on any thread) when a camera is connected or disconnected, until the
    // returned token is released.
    virtual std::shared_ptr<void> watchDevices(std::function<void()> onChange) = 0;

    // The machine's cameras through V4L2 and libudev.
    static std::shared_ptr<CameraBackend> v4l2();
};

} // namespace korvessa
