#pragma once
// A small value of a trivially copyable type that writers publish one at a time and any thread
// reads without taking a lock: settings and clock anchors a real-time thread reads every cycle.
// A real-time reader uses tryLoad, which never waits for a writer: while a write is under way it
// keeps what it had.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

namespace korvessa {

template <typename T>
class SeqLock {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

public:
    SeqLock() : SeqLock(T {}) {}
    explicit SeqLock(const T& value) { put(value); }
    SeqLock(const SeqLock&) = delete;
    SeqLock& operator=(const SeqLock&) = delete;

    // Any thread but a real-time one: writers wait for each other here.
    void store(const T& value) {
        std::lock_guard guard(writers_);
        sequence_.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        put(value);
        sequence_.fetch_add(1, std::memory_order_release);
    }

    // Any thread: the value of a store that is complete. Never waits; false (and `out` as it
    // was) while a write is under way.
    bool tryLoad(T& out) const {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1) return false;
        std::array<std::uint64_t, kWords> copy;
        for (std::size_t i = 0; i < kWords; ++i) copy[i] = words_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) return false;
        std::memcpy(static_cast<void*>(&out), copy.data(), sizeof(T));
        return true;
    }
    // Any thread but a real-time one: waits out a write under way.
    T load() const {
        T out {};
        while (!tryLoad(out)) std::this_thread::yield();
        return out;
    }
    // Changes with every store; even between stores.
    std::uint64_t version() const { return sequence_.load(std::memory_order_acquire); }

private:
    void put(const T& value) {
        std::array<std::uint64_t, kWords> copy {};
        std::memcpy(copy.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i) words_[i].store(copy[i], std::memory_order_relaxed);
    }

    std::mutex writers_;
    std::atomic<std::uint64_t> sequence_ {0};
    std::array<std::atomic<std::uint64_t>, kWords> words_ {};
};

} // namespace korvessa
