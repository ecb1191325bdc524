// What happens to a finished frame, on the GPU completion thread: the frame slot is freed, the
// picture goes to the phone remote's stills and the guest link, to the virtual camera at the
// pace its clients need (or into the frame-bus file while the main camera's sink is closed),
// the record picture to the recorders and the preview to the main thread.

#include "KorvessaCore/Compositor/ShowCompositor.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

namespace korvessa {

namespace {

// Keeps the newest pictures sent to the camera. While nobody reads it the service reads only the
// newest picture it has (for a client that comes, or a loopback device), so once it has taken
// every one sent before this one, the two newest are all it may still be reading.
template <std::size_t N>
void holdSent(std::array<PixelBuffer, N>& ring, std::size_t& next, const PixelBuffer& picture, bool twoAreEnough) {
    ring[next++ % N] = picture;
    if (!twoAreEnough) return;
    for (std::size_t back = 3; back <= N; ++back) ring[(next + N - back) % N] = {};
}

} // namespace

void ShowCompositor::frameDone(PixelBuffer output, PixelBuffer preview, PixelBuffer record, int width, int height, int fps,
                               std::uint64_t sequence) {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->frameGate_.leave();
        // A tick that found the gate closed starts now rather than a whole period later.
        if (self->owedTick_) self->tick();
    });
    {
        std::lock_guard lock(frameLock_);
        // Not kept when a later frame is already on its way: that one may be read into this
        // picture, and asking for the last frame waits for it.
        if (output && framesOnTheirWay_ <= 1) lastFrame_ = output;
        framesOnTheirWay_ = std::max(framesOnTheirWay_ - 1, 0);
    }
    frameArrived_.notify_all();
    if (output) {
        if (programTap) programTap(output);
        if (sendsToCamera) feedCamera(output, record, width, height, fps, output.presentationTime());
    }
    // The NV12 picture may be made for the camera alone.
    if (record && recordFrame && gpu_->recording()) recordFrame(record);
    if (preview) {
        bool posted;
        {
            std::lock_guard lock(previewLock_);
            posted = static_cast<bool>(waitingPreview_);
            waitingPreview_ = std::move(preview);
            waitingSequence_ = sequence;
        }
        if (!posted)
            DispatchQueue::main().async([weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self) return;
                PixelBuffer shown;
                std::uint64_t shownSequence;
                {
                    std::lock_guard lock(self->previewLock_);
                    shown = std::exchange(self->waitingPreview_, {});
                    shownSequence = self->waitingSequence_;
                }
                if (self->onPreview) self->onPreview(shown);
                self->previewed_ = shownSequence;
            });
    }
    finished_ = sequence;
}

// Runs on the completion thread, or on the render queue for a kept frame.
void ShowCompositor::feedCamera(const PixelBuffer& output, const PixelBuffer& nv12, int width, int height, int fps,
                                MediaTime moment) {
    bool watching;
    {
        std::lock_guard lock(feedLock_);
        watching = readerWatching_ && feedsCamera_;
    }
    // A frame with a transition's mix comes back from the GPU later than a plain one: sent the
    // moment it is read, it would reach the reader that much later after the frame before. Each
    // frame goes half a period after its moment instead, so that every frame read within its
    // period reaches the reader within a period and a half of the one before.
    // A frame after none for longer than that has no beat to keep: it goes at once.
    const double interval = 1.0 / std::max(fps_.load(), 1);
    const double due = moment.isValid() ? moment.seconds() + 0.5 * interval : 0;
    const double now = HostClock::nowSeconds();
    std::lock_guard send(sendLock_);
    sendWaiting();
    if (!watching || !pace_ || due <= now || now - lastCameraSend_ > 1.5 * interval) {
        sendToCamera(output, nv12, width, height, fps);
        return;
    }
    waiting_ = Waiting {output, nv12, width, height, fps};
    const auto wait = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(due - now));
    pace_->asyncAfter(wait, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->sendLock_);
        self->sendWaiting();
    });
}

void ShowCompositor::sendWaiting() {
    if (!waiting_) return;
    const Waiting frame = std::move(*waiting_);
    waiting_.reset();
    sendToCamera(frame.output, frame.nv12, frame.width, frame.height, frame.fps);
}

// With sendLock_ held, on whichever thread sends.
void ShowCompositor::sendToCamera(const PixelBuffer& output, const PixelBuffer& nv12, int width, int height, int fps) {
    const double now = HostClock::nowSeconds();
    const double interval = 1.0 / std::max(fps_.load(), 1);
    bool watching, feeding;
    {
        std::lock_guard lock(feedLock_);
        watching = readerWatching_;
        feeding = feedsCamera_;
    }
    // A client reading NV12 at the program's size takes the canvas's NV12 picture as it is: the
    // service neither converts nor scales it.
    const bool wantNV12 = feeding && watching && sink_ && sink_->takesNV12(width, height);
    if (wantNV12 != cameraNV12_ || (wantNV12 && cameraNV12Size_ != std::pair {width, height})) {
        cameraNV12_ = wantNV12;
        cameraNV12Size_ = {width, height};
        gpu_->setCameraNV12(wantNV12, width, height);
        if (!wantNV12) sentNV12_ = {};
    }
    const bool sendNV12 = wantNV12 && nv12 && nv12.sharedFd() >= 0 && nv12.width() == width && nv12.height() == height;
    const PixelBuffer& picture = sendNV12 ? nv12 : output;
    const double elapsed = now - lastCameraSend_;
    // A reading client gets every frame: frames come back from the GPU unevenly, so one that
    // follows a late one within a frame's time is still due (never two within half a frame).
    // Without a reading client the camera gets at most five frames a second.
    const bool due = watching ? elapsed >= 0.5 * interval : interval <= 0.2 ? elapsed >= 0.2 : elapsed >= interval;
    if (!due) return;
    if (feeding) {
        // Asked before the picture goes: once sent, it is on its way for a moment.
        const bool caughtUp = !watching && sink_ && sink_->hasTakenAll();
        if (sink_ && sink_->send(picture)) {
            lastCameraSend_ = now;
            if (cameraChannel == FrameBus::Channel::main) releaseBus();
            if (sink_->holdsSent()) {
                sentNV12_ = {};
                sentOutput_ = {};
            } else if (sendNV12) {
                holdSent(sentNV12_, sentNV12Next_, picture, caughtUp);
            } else {
                holdSent(sentOutput_, sentOutputNext_, picture, caughtUp);
            }
        } else if (cameraChannel == FrameBus::Channel::main && elapsed >= 0.45) {
            lastCameraSend_ = now;
            ShowTrace::count("camera.mmap");
            writeBus(output, fps);
        }
    } else {
        lastCameraSend_ = now;
        sendBlackIfArmed(width, height, now);
    }
}

void ShowCompositor::writeBus(const PixelBuffer& output, int fps) {
    std::lock_guard lock(writerLock_);
    // Refuses a closed file and sizes outside 1...3840 by 1...2160; the header goes first.
    writer_.write(output, fps);
}

void ShowCompositor::releaseBus() {
    std::lock_guard lock(writerLock_);
    writer_.release();
}

void ShowCompositor::armBlack(int token) {
    {
        std::lock_guard lock(feedLock_);
        blackToken_ = token;
        blackSince_ = HostClock::nowSeconds();
    }
    openSink();
}

void ShowCompositor::sendBlackIfArmed(int width, int height, double now) {
    std::optional<int> token;
    double since;
    {
        std::lock_guard lock(feedLock_);
        token = blackToken_;
        since = blackSince_;
    }
    if (!token) return;
    if (!black_ || black_.width() != width || black_.height() != height) black_ = CameraFeedSink::blackSurface(width, height);
    const bool sent = black_ && sink_ && sink_->send(black_);
    if (!sent && !(now - since > 4)) return;  // the next due frame tries again
    {
        std::lock_guard lock(feedLock_);
        if (blackToken_ == token) blackToken_.reset();
    }
    if (!sent) ShowTrace::say("camera.feed black frame not delivered");
    // A client that was reading sees the black picture before the stream closes.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(300), [weak = weak_from_this(), cleared = *token] {
        auto self = weak.lock();
        if (!self) return;
        bool close;
        {
            std::lock_guard lock(self->feedLock_);
            close = self->feedToken_ == cleared && !self->feedsCamera_;
        }
        if (close && self->sink_) self->sink_->stop();
    });
}

} // namespace korvessa
