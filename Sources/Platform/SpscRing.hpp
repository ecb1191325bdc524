#pragma once
// A ring of trivially copyable items between one producer thread and one consumer thread,
// allocated once. write() and read() take no lock and allocate nothing, so a real-time
// callback may use either side.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

namespace korvessa {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SpscRing(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)), items_(new T[capacity_]) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return capacity_; }
    // Items the consumer can read now (consumer side; a lower bound elsewhere).
    std::size_t readable() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
    }
    // Room the producer can fill now (producer side).
    std::size_t writable() const { return capacity_ - readable(); }

    // Items ever written and read; any thread.
    std::uint64_t writtenCount() const { return written_.load(std::memory_order_acquire); }
    std::uint64_t readCount() const { return read_.load(std::memory_order_acquire); }

    // Producer: appends all of `items` or, when they do not fit, nothing.
    bool write(std::span<const T> items) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        if (items.size() > capacity_ - static_cast<std::size_t>(w - r)) return false;
        copyIn(w, items);
        written_.store(w + items.size(), std::memory_order_release);
        return true;
    }
    // Producer: several pieces as one entry, all or nothing.
    bool write(std::span<const T> head, std::span<const T> body) { return write({head, body}); }
    bool write(std::initializer_list<std::span<const T>> pieces) {
        return write(std::span<const std::span<const T>>(pieces.begin(), pieces.size()));
    }
    bool write(std::span<const std::span<const T>> pieces) {
        std::size_t total = 0;
        for (const auto& piece : pieces) total += piece.size();
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        if (total > capacity_ - static_cast<std::size_t>(w - r)) return false;
        std::uint64_t at = w;
        for (const auto& piece : pieces) {
            copyIn(at, piece);
            at += piece.size();
        }
        written_.store(w + total, std::memory_order_release);
        return true;
    }

    // Consumer: takes up to out.size() items; returns how many.
    std::size_t read(std::span<T> out) {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::size_t n = std::min(out.size(), static_cast<std::size_t>(w - r));
        // An empty span may have no storage at all, and memcpy takes none even for no bytes.
        if (n == 0) return 0;
        const std::size_t slot = static_cast<std::size_t>(r % capacity_);
        const std::size_t head = std::min(n, capacity_ - slot);
        std::memcpy(out.data(), items_.get() + slot, head * sizeof(T));
        std::memcpy(out.data() + head, items_.get(), (n - head) * sizeof(T));
        read_.store(r + n, std::memory_order_release);
        return n;
    }
    // Consumer: drops up to `count` items.
    std::size_t skip(std::size_t count) {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, static_cast<std::size_t>(w - r));
        read_.store(r + n, std::memory_order_release);
        return n;
    }

private:
    void copyIn(std::uint64_t at, std::span<const T> items) {
        if (items.empty()) return;  // a piece left out may have no storage: see read()
        const std::size_t slot = static_cast<std::size_t>(at % capacity_);
        const std::size_t head = std::min(items.size(), capacity_ - slot);
        std::memcpy(items_.get() + slot, items.data(), head * sizeof(T));
        std::memcpy(items_.get(), items.data() + head, (items.size() - head) * sizeof(T));
    }

    const std::size_t capacity_;
    std::unique_ptr<T[]> items_;
    alignas(64) std::atomic<std::uint64_t> written_ {0};
    alignas(64) std::atomic<std::uint64_t> read_ {0};
};

} // namespace korvessa
