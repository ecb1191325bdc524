#include "Korvessa/Capture/LensFeed.hpp"

namespace korvessa {

void LensFeed::attach(FrameDisplayLayer* layer) {
    std::lock_guard lock(mutex_);
    layer_ = layer;
}

void LensFeed::detach() {
    std::lock_guard lock(mutex_);
    layer_ = nullptr;
}

FrameDisplayLayer* LensFeed::layer() const {
    std::lock_guard lock(mutex_);
    return layer_;
}

void LensFeed::enqueue(const PixelBuffer& frame) {
    std::lock_guard lock(mutex_);
    if (!layer_) return;
    if (layer_->failed() || !layer_->readyForMoreMediaData()) layer_->flush();
    layer_->enqueue(frame);
}

} // namespace korvessa
