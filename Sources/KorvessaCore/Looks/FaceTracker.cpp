/*
 * Runs face analysis beside the frame flow and keeps its latest masks. update claims the single
 * running slot under the lock, then does the work on the queue or inline, and the work stores its
 * masks and frees the slot. current reads the same state under the same lock.
 */
#include "KorvessaCore/Looks/FaceTracker.hpp"

#include "Platform/DispatchQueue.hpp"

namespace korvessa {

FaceTracker::FaceTracker(std::shared_ptr<LookVision> vision, std::function<double()> clock, bool inlineWork)
    : vision_(std::move(vision)), clock_(std::move(clock)), inline_(inlineWork) {
    if (!inline_) queue_ = std::make_unique<DispatchQueue>("korvessa.camera.face", QoS::userInitiated);
}

FaceTracker::~FaceTracker() = default;

void FaceTracker::update(const PixelBuffer& buffer) {
    if (!vision_) return;
    const double now = clock_();
    std::int64_t version;
    {
        // The guard ends before the work starts, since inline work takes the same mutex again.
        std::lock_guard guard(lock_);
        if (running_ || (started_ && now - startedAt_ < 0.1)) return;
        running_ = true;
        started_ = true;
        startedAt_ = now;
        version = ++versions_;
    }
    // The weak pointer lets a tracker go away while its work is still queued.
    auto work = [weak = weak_from_this(), buffer, version] {
        auto self = weak.lock();
        if (!self) return;
        auto faces = self->vision_->faces(buffer, true);
        auto masks = FaceMasks::draw(std::move(faces), buffer.width(), buffer.height(), version);
        const double seen = self->clock_();
        std::lock_guard guard(self->lock_);
        // A picture without faces leaves the former masks in place until they age out, which
        // bridges short misses.
        if (masks) {
            self->masks_ = std::move(masks);
            self->seenAt_ = seen;
        }
        self->running_ = false;
    };
    if (inline_) work();
    else queue_->async(std::move(work));
}

std::shared_ptr<const FaceMaskData> FaceTracker::current(double width, double height) {
    const double now = clock_();
    std::lock_guard guard(lock_);
    if (!masks_ || now - seenAt_ >= 0.5) return nullptr;
    if (std::abs(masks_->pictureWidth - width) >= 1 || std::abs(masks_->pictureHeight - height) >= 1) return nullptr;
    return masks_;
}

} // namespace korvessa
