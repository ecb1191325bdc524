#pragma once
// The newest picture a camera received from the studio, with a count of the pictures received
// (the picture's identity for the camera's caches). Written by the sink receiver, read by the
// camera's stream. The picture stays until a newer one comes, or until the camera lets go of it
// once each of its readers has its own copy (the studio gets it back to draw into): the count
// stays, so a reader tells a picture let go from none yet.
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
        PixelBuffer buffer;  // BGRA or NV12; null before the first picture and once let go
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
    // Lets go of picture `sequence` if it is still the newest, unless a reader that takes the
    // newest at its own pace is there (`keep`).
    void letGo(std::uint64_t sequence) {
        std::lock_guard lock(mutex_);
        if (sequence_ == sequence && keepers_ == 0) buffer_ = {};
    }
    // A copy of picture `sequence`, let go, back as the newest (a camera's last reader going
    // with the only one left); no listener hears of it, as it is no new picture.
    void restore(std::uint64_t sequence, PixelBuffer copy) {
        std::lock_guard lock(mutex_);
        if (sequence_ == sequence && !buffer_) buffer_ = std::move(copy);
    }
    // Such a reader comes (true) or goes (false): while one is there, pictures stay.
    void keep(bool on) {
        std::lock_guard lock(mutex_);
        keepers_ += on ? 1 : -1;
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
    int keepers_ = 0;
};

} // namespace korvessa
