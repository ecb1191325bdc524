#pragma once
// A camera backend of our own for the controller's tests: an injectable device list, access
// answer and hot-plug notice, and sessions that record what they were asked and deliver the
// frames a test pushes.

#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/Expected.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

struct FakeSessionLog {
    std::mutex mutex;
    std::string deviceID;
    std::vector<CaptureFormat> formats;
    std::vector<std::optional<MediaTime>> durations;
    std::vector<PixelFormat> outputs;
    std::vector<bool> mirrored;
    bool running = false;
    bool closed = false;
    CameraSession::SampleHandler onSample;

    // Delivers one frame as the capture thread would.
    void push(CameraSample sample);
};

class FakeCameraBackend final : public CameraBackend {
public:
    std::vector<CaptureDeviceInfo> devices() override;
    CameraAccess access() override;
    void requestAccess(std::function<void(bool)> answer) override;
    Expected<std::unique_ptr<CameraSession>> open(const CaptureDeviceInfo& device) override;
    std::shared_ptr<void> watchDevices(std::function<void()> onChange) override;

    void setDevices(std::vector<CaptureDeviceInfo> devices);
    // Simulates a camera plugged in or out: changes the list and tells the watchers.
    void plug(std::vector<CaptureDeviceInfo> devices);
    void setAccess(CameraAccess access, bool grantOnRequest = true);
    void setRefuseConfigure(bool refuse);
    // While held, open() blocks (a slow camera) until released.
    void holdOpens(bool hold);
    std::size_t openCount();
    int openAttempts();
    std::shared_ptr<FakeSessionLog> session(std::size_t index);
    std::shared_ptr<FakeSessionLog> lastSession();
    int accessRequests();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<CaptureDeviceInfo> devices_;
    CameraAccess access_ = CameraAccess::authorized;
    bool grant_ = true;
    bool refuseConfigure_ = false;
    bool hold_ = false;
    int requests_ = 0;
    int attempts_ = 0;
    std::vector<std::shared_ptr<FakeSessionLog>> sessions_;
    std::vector<std::weak_ptr<std::function<void()>>> watchers_;
};

// A device with the given formats (each at a fixed 30 fps unless ranges are given).
CaptureDeviceInfo fakeDevice(std::string id, std::string name, bool external,
                             std::vector<std::pair<int, int>> sizes, std::uint32_t subtype);

} // namespace korvessa::test
