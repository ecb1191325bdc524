#include "FakeCameraBackend.hpp"

namespace korvessa::test {
namespace {

class FakeSession final : public CameraSession {
public:
    FakeSession(std::shared_ptr<FakeSessionLog> log, bool refuse) : log_(std::move(log)), refuse_(refuse) {}
    ~FakeSession() override {
        std::lock_guard lock(log_->mutex);
        log_->running = false;
        log_->closed = true;
        log_->onSample = nullptr;
    }
    Expected<void> configure(const CaptureFormat& format, std::optional<MediaTime> duration, PixelFormat output,
                             bool mirrored) override {
        std::lock_guard lock(log_->mutex);
        if (refuse_) return Error {"camera.formatRefused", "busy"};
        log_->formats.push_back(format);
        log_->durations.push_back(duration);
        log_->outputs.push_back(output);
        log_->mirrored.push_back(mirrored);
        return {};
    }
    Expected<void> start(SampleHandler onSample, StopHandler) override {
        std::lock_guard lock(log_->mutex);
        log_->running = true;
        log_->onSample = std::move(onSample);
        return {};
    }
    void stop() override {
        std::lock_guard lock(log_->mutex);
        log_->running = false;
        log_->onSample = nullptr;
    }
    bool isRunning() const override {
        std::lock_guard lock(log_->mutex);
        return log_->running;
    }
    std::vector<PixelFormat> availableOutputFormats() const override {
        return {PixelFormat::nv12Video, PixelFormat::nv12Full, PixelFormat::bgra};
    }

private:
    std::shared_ptr<FakeSessionLog> log_;
    bool refuse_;
};

} // namespace

void FakeSessionLog::push(CameraSample sample) {
    CameraSession::SampleHandler handler;
    {
        std::lock_guard lock(mutex);
        handler = onSample;
    }
    if (handler) handler(std::move(sample));
}

std::vector<CaptureDeviceInfo> FakeCameraBackend::devices() {
    std::lock_guard lock(mutex_);
    return devices_;
}

CameraAccess FakeCameraBackend::access() {
    std::lock_guard lock(mutex_);
    return access_;
}

void FakeCameraBackend::requestAccess(std::function<void(bool)> answer) {
    bool grant;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        grant = grant_;
        access_ = grant ? CameraAccess::authorized : CameraAccess::denied;
    }
    answer(grant);
}

Expected<std::unique_ptr<CameraSession>> FakeCameraBackend::open(const CaptureDeviceInfo& device) {
    std::unique_lock lock(mutex_);
    ++attempts_;
    released_.wait(lock, [this] { return !hold_; });
    auto log = std::make_shared<FakeSessionLog>();
    log->deviceID = device.uniqueID;
    sessions_.push_back(log);
    return std::unique_ptr<CameraSession>(std::make_unique<FakeSession>(log, refuseConfigure_));
}

std::shared_ptr<void> FakeCameraBackend::watchDevices(std::function<void()> onChange) {
    auto watcher = std::make_shared<std::function<void()>>(std::move(onChange));
    std::lock_guard lock(mutex_);
    watchers_.push_back(watcher);
    return watcher;
}

void FakeCameraBackend::setDevices(std::vector<CaptureDeviceInfo> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeCameraBackend::plug(std::vector<CaptureDeviceInfo> devices) {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
        for (auto& weak : watchers_)
            if (auto w = weak.lock()) live.push_back(w);
    }
    for (auto& w : live) (*w)();
}

void FakeCameraBackend::setAccess(CameraAccess access, bool grantOnRequest) {
    std::lock_guard lock(mutex_);
    access_ = access;
    grant_ = grantOnRequest;
}

void FakeCameraBackend::setRefuseConfigure(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseConfigure_ = refuse;
}

void FakeCameraBackend::holdOpens(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    released_.notify_all();
}

std::size_t FakeCameraBackend::openCount() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::shared_ptr<FakeSessionLog> FakeCameraBackend::session(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < sessions_.size() ? sessions_[index] : nullptr;
}

std::shared_ptr<FakeSessionLog> FakeCameraBackend::lastSession() {
    std::lock_guard lock(mutex_);
    return sessions_.empty() ? nullptr : sessions_.back();
}

int FakeCameraBackend::openAttempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
}

int FakeCameraBackend::accessRequests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

CaptureDeviceInfo fakeDevice(std::string id, std::string name, bool external, std::vector<std::pair<int, int>> sizes,
                             std::uint32_t subtype) {
    CaptureDeviceInfo device;
    device.uniqueID = std::move(id);
    device.name = std::move(name);
    device.external = external;
    device.frontFacing = !external;
    for (auto [w, h] : sizes) {
        CaptureFormat format;
        format.width = w;
        format.height = h;
        format.mediaSubtype = subtype;
        format.frameRateRanges = {FrameRateRange::fixed(1, 30), FrameRateRange::fixed(1, 60)};
        device.formats.push_back(format);
    }
    return device;
}

} // namespace korvessa::test
