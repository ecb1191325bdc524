#pragma once
// A bus's queue of interleaved stereo sound waiting for the mix. Any number of threads append to
// its shared ring (one at a time, behind a lock of their own); a producer that hands over every
// block from one thread (a pump, a player) takes a ring of its own instead and appends without a
// lock. The mix thread takes from the front without a lock, summing the rings, so producers that
// sound together are heard together. Each ring holds one second; what does not fit is dropped.
// Any thread may empty it: the mix thread skips what was queued before that moment.

#include "Platform/SpscRing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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

    BusQueue() : ring_(capacity) {}
    BusQueue(const BusQueue&) = delete;
    BusQueue& operator=(const BusQueue&) = delete;

    // Producers: appends what fits (whole frames) to the shared ring.
    void append(std::span<const float> stereo) {
        std::lock_guard guard(producers_);
        appendTo(ring_, stereo);
    }

    // A ring of one producer's own, kept until it is handed back; none when all are taken. Not
    // on a real-time thread: a slot's first use allocates its ring.
    std::optional<std::size_t> claim() {
        for (std::size_t i = 0; i < ownRings; ++i) {
            Own& own = own_[i];
            if (own.taken.exchange(true, std::memory_order_acquire)) continue;
            if (!own.made) {
                own.made = std::make_unique<SpscRing<float>>(capacity);
                own.ring.store(own.made.get(), std::memory_order_release);
            }
            return i;
        }
        return std::nullopt;
    }
    void release(std::size_t slot) { own_[slot].taken.store(false, std::memory_order_release); }
    // The producer holding `slot`: appends what fits (whole frames), without a lock.
    void appendOwn(std::size_t slot, std::span<const float> stereo) { appendTo(*own_[slot].made, stereo); }

    // Any thread: what was queued until now is never mixed.
    void clear() {
        discardUntil_.store(ring_.writtenCount(), std::memory_order_release);
        for (Own& own : own_)
            if (SpscRing<float>* ring = own.ring.load(std::memory_order_acquire))
                own.discardUntil.store(ring->writtenCount(), std::memory_order_release);
    }

    // Mix thread: the samples waiting in the fullest ring, after what a clear dropped.
    std::size_t queued() {
        std::size_t most = 0;
        forEachRing([&](SpscRing<float>& ring, std::atomic<std::uint64_t>& discard) {
            skipDiscarded(ring, discard);
            most = std::max(most, ring.readable());
        });
        return most;
    }
    // Mix thread: the sum of the rings' fronts into out (up to out.size() samples), which it
    // removes; how many of out it filled.
    std::size_t take(std::span<float> out) {
        skipDiscarded(ring_, discardUntil_);
        std::size_t filled = ring_.read(out);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0.0f);
        for (Own& own : own_) {
            SpscRing<float>* ring = own.ring.load(std::memory_order_acquire);
            if (!ring) continue;
            skipDiscarded(*ring, own.discardUntil);
            std::size_t got = 0;
            while (got < out.size()) {
                const std::size_t n = ring->read(std::span(scratch_).first(std::min(scratch_.size(), out.size() - got)));
                for (std::size_t k = 0; k < n; ++k) out[got + k] += scratch_[k];
                got += n;
                if (n < scratch_.size()) break;
            }
            filled = std::max(filled, got);
        }
        return filled;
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
        std::size_t most = waitingIn(ring_, discardUntil_);
        for (const Own& own : own_)
            if (const SpscRing<float>* ring = own.ring.load(std::memory_order_acquire))
                most = std::max(most, waitingIn(*ring, own.discardUntil));
        return most;
    }

private:
    struct Own {
        std::atomic<bool> taken {false};
        std::unique_ptr<SpscRing<float>> made;         // by the claim that first took the slot
        std::atomic<SpscRing<float>*> ring {nullptr};  // what the mix thread reads
        std::atomic<std::uint64_t> discardUntil {0};
    };

    static void appendTo(SpscRing<float>& ring, std::span<const float> stereo) {
        const std::size_t room = ring.writable() / 2 * 2;
        ring.write(stereo.first(std::min(room, stereo.size() / 2 * 2)));
    }
    static void skipDiscarded(SpscRing<float>& ring, const std::atomic<std::uint64_t>& discard) {
        const std::uint64_t until = discard.load(std::memory_order_acquire);
        const std::uint64_t read = ring.readCount();
        if (until > read) ring.skip(static_cast<std::size_t>(until - read));
    }
    static std::size_t waitingIn(const SpscRing<float>& ring, const std::atomic<std::uint64_t>& discard) {
        const std::uint64_t written = ring.writtenCount();
        const std::uint64_t from = std::max(ring.readCount(), discard.load(std::memory_order_acquire));
        return written > from ? static_cast<std::size_t>(written - from) : 0;
    }
    template <typename F> void forEachRing(F&& f) {
        f(ring_, discardUntil_);
        for (Own& own : own_)
            if (SpscRing<float>* ring = own.ring.load(std::memory_order_acquire)) f(*ring, own.discardUntil);
    }

    std::mutex producers_;
    SpscRing<float> ring_;
    std::atomic<std::uint64_t> discardUntil_ {0};
    std::array<Own, ownRings> own_;
    std::array<float, 1024> scratch_ {};  // the mix thread's
};

} // namespace korvessa
