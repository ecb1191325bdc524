#pragma once
// A bus's queue of interleaved stereo sound waiting for the mix: any number of threads append
// (one at a time, behind a lock of their own), the mix thread takes from the front without a
// lock. It holds one second; what does not fit is dropped. Any thread may empty it: the mix
// thread skips what was queued before that moment.

#include "Platform/SpscRing.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace korvessa {

class BusQueue {
public:
    static constexpr std::size_t capacity = 96000;  // samples: one second of stereo at 48 kHz

    BusQueue() : ring_(capacity) {}
    BusQueue(const BusQueue&) = delete;
    BusQueue& operator=(const BusQueue&) = delete;

    // Producers: appends what fits (whole frames).
    void append(std::span<const float> stereo) {
        std::lock_guard guard(producers_);
        const std::size_t room = ring_.writable() / 2 * 2;
        ring_.write(stereo.first(std::min(room, stereo.size() / 2 * 2)));
    }
    // Any thread: what was queued until now is never mixed.
    void clear() { discardUntil_.store(ring_.writtenCount(), std::memory_order_release); }

    // Mix thread: the samples waiting, after what a clear dropped.
    std::size_t queued() {
        skipDiscarded();
        return ring_.readable();
    }
    // Mix thread: copies up to out.size() samples from the front and removes them; how many.
    std::size_t take(std::span<float> out) {
        skipDiscarded();
        return ring_.read(out);
    }
    // Mix thread: removes the oldest until at most `keep` samples wait.
    void trim(std::size_t keep) {
        const std::size_t waiting = ring_.readable();
        if (waiting > keep) ring_.skip((waiting - keep) / 2 * 2);
    }
    // Mix thread: drops everything waiting.
    void drop() { ring_.skip(ring_.readable()); }

    // Any thread, for tests and diagnostics: about what waits.
    std::size_t waiting() const {
        const std::uint64_t written = ring_.writtenCount();
        const std::uint64_t from = std::max(ring_.readCount(), discardUntil_.load(std::memory_order_acquire));
        return written > from ? static_cast<std::size_t>(written - from) : 0;
    }

private:
    void skipDiscarded() {
        const std::uint64_t until = discardUntil_.load(std::memory_order_acquire);
        const std::uint64_t read = ring_.readCount();
        if (until > read) ring_.skip(static_cast<std::size_t>(until - read));
    }

    std::mutex producers_;
    SpscRing<float> ring_;
    std::atomic<std::uint64_t> discardUntil_ {0};
};

} // namespace korvessa
