#pragma once
// The newest picture a camera received from the studio, with a count of the pictures received
// (the picture's identity for the camera's caches). Written by the sink receiver, read by the
// camera's stream; never emptied, so the last picture stays after the studio stops feeding.
// A listener hears of each new picture at once, so the camera sends it without waiting a tick.

#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace korvessa {

class SinkInbox {
public:
    struct Entry {
        PixelBuffer buffer;  // BGRA or NV12; null before the first picture
        std::uint64_t sequence = 0;
    };

    void store(PixelBuffer picture) {
        {
            std::lock_guard lock(mutex_);
            buffer_ = std::move(picture);
            ++sequence_;
        }
        std::lock_guard lock(listenerMutex_);
        if (listener_) listener_();
    }
    // Called on the writer's thread after each store: keep it short and never store from it.
    // Cleared with an empty function; once this returns, the old listener runs no more.
    void setListener(std::function<void()> listener) {
        std::lock_guard lock(listenerMutex_);
        listener_ = std::move(listener);
    }
    Entry latest() const {
        std::lock_guard lock(mutex_);
        return {buffer_, sequence_};
    }
    std::uint64_t sequence() const {
        std::lock_guard lock(mutex_);
        return sequence_;
    }

private:
    mutable std::mutex mutex_;
    std::mutex listenerMutex_;
    std::function<void()> listener_;
    PixelBuffer buffer_;
    std::uint64_t sequence_ = 0;
};

} // namespace korvessa
