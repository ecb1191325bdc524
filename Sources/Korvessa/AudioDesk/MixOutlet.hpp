#pragma once
// One kind of listener's side of the mix: a ring allocated once, a wake and a thread of its own.
// The mix thread writes a block and wakes the thread, which hands it to the listener. Writing
// takes no lock, allocates nothing and makes no system call beyond the wake; everything else
// (the listener's lock, its work) happens on the outlet's thread. Without its thread (a desk
// that was not started) the stepping thread delivers with deliverHere() after each step.

#include "Platform/BlockRing.hpp"
#include "Platform/WakeSignal.hpp"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace korvessa {

template <class Header>
class MixOutlet {
public:
    // `floats`: how much the ring holds; `blockFloats`: the longest block, which the thread
    // takes out in one piece.
    MixOutlet(std::size_t floats, std::size_t blockFloats) : ring_(floats), scratch_(blockFloats) {}
    virtual ~MixOutlet() { stop(); }
    MixOutlet(const MixOutlet&) = delete;
    MixOutlet& operator=(const MixOutlet&) = delete;

    // Mix thread: whether a listener takes the blocks.
    bool wanted() const { return wanted_.load(std::memory_order_acquire); }
    // Mix thread: one block; false when the listener is that far behind (the block is lost).
    bool write(const Header& header, std::initializer_list<std::span<const float>> pieces) {
        const bool wrote = ring_.write(header, pieces);
        if (running_.load(std::memory_order_relaxed)) wake_.notify();
        return wrote;
    }
    std::uint64_t lost() const { return ring_.dropped(); }

    // The owner, while no step runs: the thread that delivers from now on.
    void start(const char* name) {
        if (thread_.joinable()) return;
        stopping_ = false;
        running_ = true;
        thread_ = std::thread([this, name = std::string(name)] {
            pthread_setname_np(pthread_self(), name.c_str());
            // Woken by each write and by stop (no wake is lost): an outlet nobody listens to
            // sleeps.
            for (;;) {
                deliverHere();
                if (stopping_.load(std::memory_order_acquire)) break;
                wake_.waitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
            }
        });
    }
    // The owner, after the last step: delivers what waits, then the thread ends.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        wake_.notify();
        thread_.join();
        running_ = false;
        deliverHere();
    }
    // The outlet's thread, or the stepping thread of a desk without threads.
    void deliverHere() {
        Header header;
        while (auto n = ring_.read(header, scratch_)) {
            std::lock_guard guard(listenerLock_);
            deliver(header, std::span<const float>(scratch_).first(*n));
        }
    }

protected:
    // Under the listener lock, on the outlet's thread.
    virtual void deliver(const Header& header, std::span<const float> samples) = 0;
    // Set by the owner under listenerLock_ together with its listener.
    std::mutex listenerLock_;
    std::atomic<bool> wanted_ {false};

private:
    BlockRing<Header> ring_;
    std::vector<float> scratch_;
    WakeSignal wake_;
    std::thread thread_;
    std::atomic<bool> running_ {false}, stopping_ {false};
};

// An outlet with one listener of type `Listener`, attached and detached on any thread but the
// outlet's own. Once attach returns with another listener (or none), the old one is never
// called again.
template <class Listener, class Header>
class ListenerOutlet : public MixOutlet<Header> {
public:
    using MixOutlet<Header>::MixOutlet;
    void attach(std::shared_ptr<Listener> listener) {
        std::lock_guard guard(this->listenerLock_);
        listener_ = std::move(listener);
        this->wanted_.store(listener_ != nullptr, std::memory_order_release);
    }

protected:
    // Under the listener lock: the listener, when there is one.
    Listener* listener() const { return listener_.get(); }

private:
    std::shared_ptr<Listener> listener_;
};

} // namespace korvessa
