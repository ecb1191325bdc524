/*
 * Runs one camera session on a private queue and passes its frames to the owner. start() opens the
 * remembered or first device, applyFormat() sets the format closest to the current wish, and
 * delivered() crops each frame on the frame thread. The session and device belong to the queue;
 * stateLock_ guards values read from other threads, and frameLock_ guards the callback while it
 * runs. Format news goes to the main thread. After stop() the callback must be set again before
 * frames can arrive.
 */
#include "Media/CameraCapture.hpp"

#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cctype>

namespace korvessa {

std::optional<std::vector<std::string>> CameraCapture::restrictTo;

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool sameId(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void onMain(std::function<void()> call) { DispatchQueue::main().async(std::move(call)); }

} // namespace

CameraCapture::CameraCapture(std::shared_ptr<CameraBackend> backend) : backend_(std::move(backend)) {}

CameraCapture::~CameraCapture() {
    stop();
    // Runs after the work stop() queued, so the session is released on the queue that owns it.
    queue_.sync([this] {
        if (input_) input_->stop();
        input_.reset();
    });
}

std::vector<CameraCapture::Camera> CameraCapture::availableCameras(CameraBackend& backend) {
    std::vector<Camera> list;
    for (const auto& d : backend.devices()) list.push_back({d.uniqueID, d.name});
    return list;
}

// With restrictTo set, only a remembered id that is on that list and present now is accepted, with
// no fallback. Otherwise the remembered camera wins, then the first one listed, then none.
std::optional<CaptureDeviceInfo> CameraCapture::pickDevice(const std::vector<CaptureDeviceInfo>& devices) const {
    const std::string remembered = UserDefaults::standard().string(cameraKey).value_or("");
    auto byId = [&](const std::string& id) -> std::optional<CaptureDeviceInfo> {
        for (const auto& d : devices)
            if (sameId(d.uniqueID, id)) return d;
        return std::nullopt;
    };
    if (restrictTo) {
        for (const auto& allowed : *restrictTo)
            if (sameId(allowed, remembered)) return byId(remembered);
        return std::nullopt;
    }
    if (!remembered.empty())
        if (auto d = byId(remembered)) return d;
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

void CameraCapture::setOnFrame(Frame frame) {
    std::lock_guard guard(frameLock_);
    onFrame_ = std::move(frame);
}

bool CameraCapture::start() {
    if (backend_->access() != CameraAccess::authorized) {
        std::lock_guard guard(stateLock_);
        failure_ = "camera permission (" + std::to_string(static_cast<int>(backend_->access())) + ")";
        return false;
    }
    bool ok = true;
    queue_.sync([&] {
        // Opening happens once; a start() after stop() reuses the same device and session.
        if (!configured_) {
            const auto devices = backend_->devices();
            auto device = pickDevice(devices);
            std::unique_ptr<CameraSession> session;
            if (device)
                if (auto opened = backend_->open(*device)) session = std::move(opened).value();
            if (!session) {
                std::lock_guard guard(stateLock_);
                failure_ = devices.empty() ? "no camera found" : "camera could not be opened (in use?)";
                ok = false;
                return;
            }
            input_ = std::move(session);
            device_ = device;
            configured_ = true;
            applyFormat();
            publishList();
        }
        // Set before the format check, so that even if it fails a later choose() starts the new
        // camera at once.
        running_ = true;
        if (!input_ || !activeFormat()) {
            std::lock_guard guard(stateLock_);
            failure_ = "camera could not be opened (in use?)";
            ok = false;
            return;
        }
        if (!input_->isRunning() && !input_->start([this](CameraSample sample) { delivered(std::move(sample)); }, {})) {
            std::lock_guard relock(stateLock_);
            failure_ = "camera could not be opened (in use?)";
            ok = false;
        }
    });
    return ok;
}

void CameraCapture::choose(const std::string& id) {
    // Saved first: before the camera is configured this is all that happens, and start() reads the
    // choice through pickDevice().
    UserDefaults::standard().set(cameraKey, id);
    queue_.async([this, id] {
        if (!configured_) return;
        const auto devices = backend_->devices();
        std::optional<CaptureDeviceInfo> device;
        for (const auto& d : devices)
            if (sameId(d.uniqueID, id)) device = d;
        if (restrictTo) {
            bool allowed = false;
            for (const auto& a : *restrictTo) allowed = allowed || sameId(a, id);
            if (!allowed || !device) return;
        }
        if (!device) {
            if (devices.empty()) return;
            device = devices.front();
        }
        // The new camera is opened before the old one is stopped, so a failed open leaves the old
        // picture running.
        auto session = backend_->open(*device);
        if (!session) return;
        if (input_) input_->stop();
        input_ = std::move(session).value();
        device_ = device;
        {
            std::lock_guard guard(stateLock_);
            // Forgets the old device's format. If applyFormat() finds none for the new one,
            // activeFormat() stays empty and the session is not started.
            active_.reset();
        }
        applyFormat();
        publishList();
        if (running_ && activeFormat()) input_->start([this](CameraSample sample) { delivered(std::move(sample)); }, {});
    });
}

void CameraCapture::request(int edge, int fps, int shortEdge) {
    {
        std::lock_guard guard(stateLock_);
        // Values below 1 fall back to defaults: request(0, 0, 720) asks for edge 1280 at 30 fps,
        // with 720 passed on as it is.
        wanted_ = {edge < 1 ? 1280 : edge, fps < 1 ? 30 : fps, shortEdge};
    }
    queue_.async([this] {
        if (configured_) applyFormat();
    });
}

void CameraCapture::setOrientationWish(OrientationWish wish) {
    std::lock_guard guard(stateLock_);
    orientation_ = wish;
}

void CameraCapture::stop() {
    {
        // Waits for a frame being handed over: none reaches the old callback after this.
        std::lock_guard guard(frameLock_);
        onFrame_ = nullptr;
    }
    // Only queued, so the camera may still run briefly after this returns. The session stays open
    // for the next start().
    queue_.async([this] {
        running_ = false;
        if (input_ && input_->isRunning()) input_->stop();
    });
}

void CameraCapture::applyFormat() {
    if (!input_ || !device_) return;
    const CameraWish wish = wanted();
    const auto best = CameraFormats::choose(device_->formats, wish);
    if (!best) return;
    const CaptureFormat& format = device_->formats[*best];
    // The rate chosen for this format, which can differ from the wish; 30 gives a frame duration
    // of 1/30 s.
    const int h = CameraFormats::frameRate(format, wish.fps);
    // Not under the state lock: a running session restarts, waiting for its frame thread,
    // which takes that lock for every frame.
    if (!input_->configure(format, MediaTime {1, h}, PixelFormat::nv12Video, false)) return;
    {
        std::lock_guard guard(stateLock_);
        active_ = format;
        fps_ = h;
    }
    onMain([this, alive = std::weak_ptr<int>(alive_), h] {
        if (alive.lock() && onFormat) onFormat(h);
    });
}

void CameraCapture::publishList() {
    if (!device_) return;
    std::string text = CameraFormats::list(device_->formats);
    {
        std::lock_guard guard(stateLock_);
        // An unchanged list is not announced again.
        if (text == formatList_) return;
        formatList_ = text;
    }
    onMain([this, alive = std::weak_ptr<int>(alive_), text] {
        if (alive.lock() && onFormatList) onFormatList(text);
    });
}

void CameraCapture::delivered(CameraSample sample) {
    // Copied under its own short lock, which is released before the callback runs, so the callback
    // may call fps() or setOrientationWish() without a deadlock.
    OrientationWish wish;
    {
        std::lock_guard guard(stateLock_);
        wish = orientation_;
    }
    std::lock_guard hand(frameLock_);
    if (!onFrame_ || !sample.buffer) return;
    // The whole frame is the fallback when no crop is needed or cropping fails.
    PixelBuffer out = sample.buffer;
    if (auto crop = CameraFormats::cropFor(sample.buffer.width(), sample.buffer.height(), wish))
        if (PixelBuffer cropped = CameraFormats::crop(sample.buffer, *crop, cropPool_)) out = std::move(cropped);
    onFrame_(out, sample.presentationTime);
}

int CameraCapture::fps() const {
    std::lock_guard guard(stateLock_);
    return fps_;
}

std::string CameraCapture::formatList() const {
    std::lock_guard guard(stateLock_);
    return formatList_;
}

std::string CameraCapture::failure() const {
    std::lock_guard guard(stateLock_);
    return failure_;
}

CameraWish CameraCapture::wanted() const {
    std::lock_guard guard(stateLock_);
    return wanted_;
}

std::optional<CaptureFormat> CameraCapture::activeFormat() const {
    std::lock_guard guard(stateLock_);
    return active_;
}

} // namespace korvessa
