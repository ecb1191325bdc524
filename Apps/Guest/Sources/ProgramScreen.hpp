#pragma once
// The host's program as the guest sees it: each decoded picture goes to the display layer at
// once, without pacing or reordering; the window hosts the layer.

#include "Korvessa/Capture/FrameDisplayLayer.hpp"

namespace korvessa {

class ProgramScreen {
public:
    // Any thread.
    void show(const PixelBuffer& picture, std::uint32_t timestamp90k);
    // Main thread: the layer shows black again.
    void reset();
    FrameDisplayLayer& layer() { return layer_; }
    std::uint64_t shownCount() const { return shown_.load(); }

private:
    FrameDisplayLayer layer_;
    std::atomic<std::uint64_t> shown_ {0};
};

} // namespace korvessa
