#pragma once
// Rings of producers' own for interleaved stereo, beside a queue's shared ring: a producer that
// hands over every block from one thread claims a ring and writes without a lock; the one reader
// sums the rings' fronts, so producers that sound at once are heard together. Each ring carries a
// mark: what was written before it is skipped (a clear or a restart of the queue).

#include "Platform/SpscRing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvessa {

template <std::size_t Count> class ProducerRings {
public:
    explicit ProducerRings(std::size_t capacity) : capacity_(capacity) {}
    ProducerRings(const ProducerRings&) = delete;
    ProducerRings& operator=(const ProducerRings&) = delete;

    // A ring of one producer's own, kept until it is handed back; none when all are taken. Not on
    // a real-time thread: a slot's first use allocates its ring.
    std::optional<std::size_t> claim() {
        for (std::size_t i = 0; i < Count; ++i) {
            Own& own = own_[i];
            if (own.taken.exchange(true, std::memory_order_acquire)) continue;
            if (!own.made) {
                own.made = std::make_unique<SpscRing<float>>(capacity_);
                own.ring.store(own.made.get(), std::memory_order_release);
            }
            return i;
        }
        return std::nullopt;
    }
    void release(std::size_t slot) { own_[slot].taken.store(false, std::memory_order_release); }
    // The producer holding `slot`: writes what fits (whole frames), without a lock.
    void write(std::size_t slot, std::span<const float> stereo) { writeWhole(*own_[slot].made, stereo); }

    // Any thread: what every ring holds now is to be skipped.
    void markAll() {
        forEach([](SpscRing<float>& ring, std::atomic<std::uint64_t>& mark) {
            mark.store(ring.writtenCount(), std::memory_order_release);
        });
    }

    // The reader: `f(ring, mark)` for each ring made so far.
    template <typename F> void forEach(F&& f) {
        for (Own& own : own_)
            if (SpscRing<float>* ring = own.ring.load(std::memory_order_acquire)) f(*ring, own.mark);
    }
    template <typename F> void forEach(F&& f) const {
        for (const Own& own : own_)
            if (const SpscRing<float>* ring = own.ring.load(std::memory_order_acquire)) f(*ring, own.mark);
    }

    // The reader: adds the front of each ring (up to out.size() samples) into out and removes it;
    // the most any ring gave.
    std::size_t addInto(std::span<float> out) {
        std::size_t filled = 0;
        forEach([&](SpscRing<float>& ring, std::atomic<std::uint64_t>&) {
            std::size_t got = 0;
            while (got < out.size()) {
                const std::size_t n = ring.read(std::span(scratch_).first(std::min(scratch_.size(), out.size() - got)));
                for (std::size_t k = 0; k < n; ++k) out[got + k] += scratch_[k];
                got += n;
                if (n < scratch_.size()) break;
            }
            filled = std::max(filled, got);
        });
        return filled;
    }

    static void writeWhole(SpscRing<float>& ring, std::span<const float> stereo) {
        const std::size_t room = ring.writable() / 2 * 2;
        ring.write(stereo.first(std::min(room, stereo.size() / 2 * 2)));
    }
    // The reader: skips what was written before `mark`.
    static void skipMarked(SpscRing<float>& ring, const std::atomic<std::uint64_t>& mark) {
        const std::uint64_t until = mark.load(std::memory_order_acquire), read = ring.readCount();
        if (until > read) ring.skip(static_cast<std::size_t>(until - read));
    }
    // Any thread: about what waits after `mark`.
    static std::size_t waitingAfter(const SpscRing<float>& ring, const std::atomic<std::uint64_t>& mark) {
        const std::uint64_t written = ring.writtenCount();
        const std::uint64_t from = std::max(ring.readCount(), mark.load(std::memory_order_acquire));
        return written > from ? static_cast<std::size_t>(written - from) : 0;
    }

private:
    struct Own {
        std::atomic<bool> taken {false};
        std::unique_ptr<SpscRing<float>> made;         // by the claim that first took the slot
        std::atomic<SpscRing<float>*> ring {nullptr};  // what the reader reads
        std::atomic<std::uint64_t> mark {0};
    };
    const std::size_t capacity_;
    std::array<Own, Count> own_;
    std::array<float, 1024> scratch_ {};  // the reader's
};

} // namespace korvessa
