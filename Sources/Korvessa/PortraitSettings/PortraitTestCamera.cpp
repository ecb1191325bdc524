/*
 * Runs a camera as a private test, sends its frames through the portrait bridge and hands small
 * pictures of both to the main thread. Opening and closing the session happens on one queue, while
 * frames arrive on the capture's own thread. The running flag, the motion listener and the last
 * signature are shared between threads and guarded by the mutex. Callbacks posted elsewhere carry
 * a lifetime token, which the destructor ends before it closes the session.
 */
#include "Korvessa/PortraitSettings/PortraitTestCamera.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/CameraFormats.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "Platform/HostClock.hpp"

#include <cmath>
#include <cstdlib>

namespace korvessa {

PortraitTestCamera::PortraitTestCamera(std::shared_ptr<CameraBackend> backend, std::shared_ptr<LivePortraitBridge> bridge)
    : backend_(std::move(backend)), bridge_(bridge ? std::move(bridge) : LivePortraitBridge::shared()) {}

PortraitTestCamera::~PortraitTestCamera() {
    // Ending the lifetime first turns late samples and picture callbacks into no-ops. The sync
    // then waits for queued work that still uses this object, so destruction must not happen on
    // the queue itself.
    lifetime_.end();
    queue_.sync([this] {
        if (session_) session_->stop();
        session_.reset();
    });
}

// Once this returns, the previous listener gets no more calls and can be destroyed.
void PortraitTestCamera::setMotionListener(MotionListener* listener) {
    // The capture's thread calls it under the same lock.
    std::lock_guard hold(mutex_);
    motion_ = listener;
}

// Waits for opens and closes queued earlier; their done callbacks are posted to the main thread
// and may still be pending.
void PortraitTestCamera::waitForQueue() { queue_.sync([] {}); }

// The answer comes on the main thread, without a lifetime check, so done must guard what it
// captures. An unknown device is answered before the old session is touched.
void PortraitTestCamera::start(const std::string& deviceID, std::function<void(bool)> done) {
    const LifetimeGuard::Token alive = lifetime_.token();
    queue_.async([this, alive, deviceID, done = std::move(done)] {
        auto answer = [&done](bool ok) { DispatchQueue::main().async([done, ok] { done(ok); }); };
        std::optional<CaptureDeviceInfo> device;
        for (auto& d : CameraController::usableDevices(backend_->devices()))
            if (d.uniqueID == deviceID) device = d;
        if (!device) return answer(false);
        if (session_) session_->stop();
        session_.reset();
        auto opened = backend_->open(*device);
        if (!opened) return answer(false);
        std::unique_ptr<CameraSession> session = std::move(opened).value();
        // 1280 × 720 when the camera has it, else its best size; the bridge converts the pixels.
        const auto output = session->availableOutputFormats();
        // BGRA is preferred because signature reads nothing else and picture would have to
        // convert.
        const PixelFormat pixels = std::find(output.begin(), output.end(), PixelFormat::bgra) != output.end()
                                       ? PixelFormat::bgra
                                       : (output.empty() ? PixelFormat::bgra : output.front());
        for (const auto index : CameraFormats::formatCandidates(*device, 1280, 720, 30)) {
            const auto& format = device->formats[index];
            if (session->configure(format, CameraFormats::lockedDuration(format, 30), pixels, false)) break;
        }
        {
            // Set before the session starts, or frame would drop the first samples. With the
            // signature cleared, the first portrait is a baseline and is not compared with an
            // earlier test.
            std::lock_guard hold(mutex_);
            running_ = true;
            lastDone_ = 0;
            lastSignature_.clear();
        }
        session->start([this, alive](CameraSample sample) {
            if (alive && sample.buffer) frame(sample.buffer);
        }, [](const std::string&) {});
        session_ = std::move(session);
        answer(true);
    });
}

void PortraitTestCamera::stop() {
    {
        // Takes effect at once, so frames arriving while the close waits in the queue are dropped.
        std::lock_guard hold(mutex_);
        running_ = false;
    }
    queue_.async([this] {
        if (session_) session_->stop();
        session_.reset();
    });
}

void PortraitTestCamera::frame(const PixelBuffer& buffer) {
    {
        std::lock_guard hold(mutex_);
        if (!running_) return;
    }
    PixelBuffer portrait;
    const auto status = bridge_->status();
    if (status.testing) portrait = bridge_->processCore(buffer);
    if (portrait) {
        // The status is read again because the count and result time may have moved during
        // processing. An unchanged count means no new result, and comparing again would report
        // false stillness.
        const auto after = bridge_->status();
        std::lock_guard hold(mutex_);
        if (after.framesOK != lastDone_) {
            lastDone_ = after.framesOK;
            auto next = signature(portrait);
            if (!next.empty() && next.size() == lastSignature_.size() && motion_)
                motion_->moved(after.lastResultAt, energy(lastSignature_, next));
            lastSignature_ = std::move(next);
        }
    }
    const double now = HostClock::nowSeconds();
    {
        std::lock_guard hold(mutex_);
        // Limits pictures, not motion, which is handled above for each frame. At 30 frames a
        // second, the third frame after a shown one (100 ms) is the first past 83 ms, giving about
        // ten pictures a second.
        if (now - lastShown_ < 1.0 / 12) return;
        lastShown_ = now;
    }
    QImage camera = picture(buffer, 240);
    std::optional<QImage> animated;
    if (portrait) animated = picture(portrait, 240);
    const LifetimeGuard::Token alive = lifetime_.token();
    DispatchQueue::main().async([this, alive, camera, animated] {
        if (alive) onFrames(camera, animated);
    });
}

// Samples the green byte on a 96 × 96 grid. Other formats and smaller pictures give an empty
// result, which frame doesn't compare.
std::vector<std::uint8_t> PortraitTestCamera::signature(const PixelBuffer& buffer) {
    if (!buffer || buffer.format() != PixelFormat::bgra) return {};
    const int w = buffer.width(), h = buffer.height();
    if (w < 96 || h < 96) return {};
    const auto plane = buffer.plane(0);
    const std::size_t stride = buffer.bytesPerRow(0);
    std::vector<std::uint8_t> out;
    out.reserve(96 * 96);
    for (int r = 0; r < 96; ++r)
        for (int c = 0; c < 96; ++c) {
            // Multiplying before dividing spreads the grid and stays inside: for 1280 × 720 the
            // last sample is at x 1266, y 712.
            const std::size_t y = static_cast<std::size_t>(h) * r / 96, x = static_cast<std::size_t>(w) * c / 96;
            out.push_back(plane[y * stride + 4 * x + 1]);
        }
    return out;
}

// Mean absolute difference per sample, from 0 to 255: if half the samples change by 10, the result
// is 5.
double PortraitTestCamera::energy(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

QImage PortraitTestCamera::picture(const PixelBuffer& buffer, int height) {
    if (!buffer) return {};
    PixelBuffer bgra = buffer;
    if (buffer.format() != PixelFormat::bgra) {
        bgra = PixelBuffer::create(buffer.width(), buffer.height(), PixelFormat::bgra);
        if (!bgra || !LookKernels::convertToBGRA(buffer, bgra)) return {};
    }
    const auto plane = bgra.plane(0);
    const QImage wrapped(plane.data(), bgra.width(), bgra.height(), static_cast<qsizetype>(bgra.bytesPerRow(0)),
                         QImage::Format_RGB32);
    // A 1280 × 720 frame at height 240 scales by a third and becomes 427 wide.
    const double scale = static_cast<double>(height) / std::max(1, bgra.height());
    return wrapped.scaled(std::max(1, static_cast<int>(std::lround(bgra.width() * scale))), height, Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

} // namespace korvessa
