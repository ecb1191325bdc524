#pragma once
// Hands every frame a camera monitor shows on to the presenter's magnifier lens, when a lens
// has attached its display layer. Frames arrive on the camera's frame queue.

#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include <mutex>

namespace korvessa {

class LensFeed {
public:
    void attach(FrameDisplayLayer* layer);
    void detach();
    // Any thread: nothing without a layer; otherwise a failed or stalled layer is flushed first.
    void enqueue(const PixelBuffer& frame);
    FrameDisplayLayer* layer() const;

private:
    mutable std::mutex mutex_;
    FrameDisplayLayer* layer_ = nullptr;
};

} // namespace korvessa
