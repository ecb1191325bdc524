#pragma once
// A bus's queue of interleaved stereo sound waiting for the mix. Any number of threads append to
// its shared ring (one at a time, behind a lock of their own); a producer that hands over every
// block from one thread (a pump, a player) takes a ring of its own instead and appends without a
// lock. The mix thread takes from the front without a lock, summing the rings, so producers that
// sound together are heard together. Each ring holds one second; what does not fit is dropped.
// Any thread may empty it: the mix thread skips what was queued before that moment.

#include "KorvessaCore/Audio/ProducerRings.hpp"
#include "Platform/SpscRing.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace korvessa {

class BusQueue {
public:
    static constexpr std::size_t capacity = 96000;  // samples: one second of stereo at 48 kHz
    // Rings of producers' own, besides the shared one: the effects bus alone has four players
    // (the pads and the graphics players), the media bus a feed for each media tab and slide clip.
    static constexpr std::size_t ownRings = 8;

    BusQueue() : ring_(capacity), own_(capacity) {}
    BusQueue(const BusQueue&) = delete;
    BusQueue& operator=(const BusQueue&) = delete;

    // Producers: appends what fits (whole frames) to the shared ring.
    void append(std::span<const float> stereo) {
        std::lock_guard guard(producers_);
        Rings::writeWhole(ring_, stereo);
    }

    // A ring of one producer's own, kept until it is handed back; none when all are taken. Not
    // on a real-time thread: a slot's first use allocates its ring.
    std::optional<std::size_t> claim() { return own_.claim(); }
    void release(std::size_t slot) { own_.release(slot); }
    // The producer holding `slot`: appends what fits (whole frames), without a lock.
    void appendOwn(std::size_t slot, std::span<const float> stereo) { own_.write(slot, stereo); }

    // Any thread: what was queued until now is never mixed.
    void clear() {
        discardUntil_.store(ring_.writtenCount(), std::memory_order_release);
        own_.markAll();
    }

    // Mix thread: the samples waiting in the fullest ring, after what a clear dropped.
    std::size_t queued() {
        std::size_t most = 0;
        forEachRing([&](SpscRing<float>& ring, std::atomic<std::uint64_t>& discard) {
            Rings::skipMarked(ring, discard);
            most = std::max(most, ring.readable());
        });
        return most;
    }
    // Mix thread: the sum of the rings' fronts into out (up to out.size() samples), which it
    // removes; how many of out it filled.
    std::size_t take(std::span<float> out) {
        Rings::skipMarked(ring_, discardUntil_);
        const std::size_t filled = ring_.read(out);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0.0f);
        own_.forEach(Rings::skipMarked);
        return std::max(filled, own_.addInto(out));
    }
    // Mix thread: removes the oldest until at most `keep` samples wait in each ring.
    void trim(std::size_t keep) {
        forEachRing([&](SpscRing<float>& ring, std::atomic<std::uint64_t>&) {
            const std::size_t waiting = ring.readable();
            if (waiting > keep) ring.skip((waiting - keep) / 2 * 2);
        });
    }
    // Mix thread: drops everything waiting.
    void drop() {
        forEachRing([](SpscRing<float>& ring, std::atomic<std::uint64_t>&) { ring.skip(ring.readable()); });
    }

    // Any thread, for tests and diagnostics: about what waits in the fullest ring.
    std::size_t waiting() const {
        std::size_t most = Rings::waitingAfter(ring_, discardUntil_);
        own_.forEach([&](const SpscRing<float>& ring, const std::atomic<std::uint64_t>& discard) {
            most = std::max(most, Rings::waitingAfter(ring, discard));
        });
        return most;
    }

private:
    using Rings = ProducerRings<ownRings>;

    template <typename F> void forEachRing(F&& f) {
        f(ring_, discardUntil_);
        own_.forEach(f);
    }

    std::mutex producers_;
    SpscRing<float> ring_;
    std::atomic<std::uint64_t> discardUntil_ {0};
    Rings own_;
};

} // namespace korvessa
