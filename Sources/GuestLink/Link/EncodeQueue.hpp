#pragma once
// Pictures for an encoder from a thread that must not wait for it (the program's frame
// completion, a camera's capture): the encoder runs on a queue of its own, always with the
// newest picture. A picture still waiting when a newer one comes is dropped, so the encoder
// never falls behind and the caller never waits; encoding goes on beside whatever the caller's
// thread does next.

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace korvessa {

class EncodeQueue {
public:
    using Encode = std::function<void(const PixelBuffer& picture, MediaTime time)>;

    // `encode` runs on the queue, one picture at a time.
    EncodeQueue(const char* label, Encode encode) : state_(std::make_shared<State>(std::move(encode))), queue_(label) {}

    // Any thread; returns at once.
    void submit(const PixelBuffer& picture, MediaTime time) {
        {
            std::lock_guard guard(state_->lock);
            if (state_->pending) state_->dropped.fetch_add(1, std::memory_order_relaxed);
            state_->pending = Item {picture, time};
            if (state_->draining) return;
            state_->draining = true;
        }
        // The task holds the state, not this object: the owner may go while it runs.
        queue_.async([state = state_] { state->drain(); });
    }
    // Pictures replaced before they were encoded.
    std::uint64_t dropped() const { return state_->dropped.load(); }
    // Waits until what was handed over so far is encoded (tests).
    void flush() { queue_.sync([] {}); }

private:
    struct Item {
        PixelBuffer picture;
        MediaTime time;
    };
    struct State {
        explicit State(Encode e) : encode(std::move(e)) {}
        void drain() {
            for (;;) {
                std::optional<Item> item;
                {
                    std::lock_guard guard(lock);
                    item.swap(pending);
                    if (!item) {
                        draining = false;
                        return;
                    }
                }
                encode(item->picture, item->time);
            }
        }
        const Encode encode;
        std::mutex lock;
        std::optional<Item> pending;
        bool draining = false;
        std::atomic<std::uint64_t> dropped {0};
    };
    std::shared_ptr<State> state_;
    DispatchQueue queue_;  // last: it stops first
};

} // namespace korvessa
