#pragma once
// Pictures the frame builder has drawn on a worker so that no program frame waits for them: a
// layer's picture at a stamp, a keyed video frame. Each key has at most one job running; a
// newer stamp asked for meanwhile replaces the one waiting. The newest finished result of a key
// stays until a newer one replaces it, so the builder shows it while the next is drawn.
//
// Threads: `want`, `done` and `busy` from one thread (the main thread); the jobs run on the
// queue given, which must outlive every job it was given (the store owns it and ends it first).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/DispatchQueue.hpp"

namespace korvessa {

template <typename Result>
class ShowDrawAhead {
public:
    struct Done {
        std::string stamp;
        Result result;
    };

    explicit ShowDrawAhead(DispatchQueue& queue) : queue_(queue), state_(std::make_shared<State>()) {}

    // Told on the queue after each result is in; set before any `want`.
    void setOnDone(std::function<void()> told) { state_->onDone = std::move(told); }

    // Starts `work` for `key` at `stamp` unless that stamp is done, running or waiting.
    void want(const std::string& key, const std::string& stamp, std::function<Result()> work) {
        {
            std::lock_guard guard(state_->lock);
            Slot& slot = state_->byKey[key];
            if ((slot.done && slot.done->stamp == stamp) || (slot.running && slot.runningStamp == stamp) ||
                (slot.waiting && slot.waiting->first == stamp))
                return;
            if (slot.running) {
                slot.waiting = std::make_pair(stamp, std::move(work));
                return;
            }
            slot.running = true;
            slot.runningStamp = stamp;
            // Keys of layers long gone: their pictures go, the ones at work stay.
            if (state_->byKey.size() > limit)
                for (auto it = state_->byKey.begin(); it != state_->byKey.end();)
                    it = it->second.running ? std::next(it) : state_->byKey.erase(it);
        }
        run(state_, queue_, key, stamp, std::move(work));
    }

    // The newest finished result for `key`, at whatever stamp.
    std::optional<Done> done(const std::string& key) const {
        std::lock_guard guard(state_->lock);
        auto it = state_->byKey.find(key);
        return it == state_->byKey.end() ? std::nullopt : it->second.done;
    }

    // True while a job for `key` runs or waits.
    bool busy(const std::string& key) const {
        std::lock_guard guard(state_->lock);
        auto it = state_->byKey.find(key);
        return it != state_->byKey.end() && (it->second.running || it->second.waiting);
    }

private:
    static constexpr std::size_t limit = 96;
    struct Slot {
        std::optional<Done> done;
        bool running = false;
        std::string runningStamp;
        std::optional<std::pair<std::string, std::function<Result()>>> waiting;
    };
    struct State {
        mutable std::mutex lock;
        std::map<std::string, Slot> byKey;
        std::function<void()> onDone;
    };

    static void run(const std::shared_ptr<State>& state, DispatchQueue& queue, std::string key, std::string stamp,
                    std::function<Result()> work) {
        queue.async([state, &queue, key = std::move(key), stamp = std::move(stamp), work = std::move(work)]() mutable {
            Result result = work();
            std::optional<std::pair<std::string, std::function<Result()>>> next;
            {
                std::lock_guard guard(state->lock);
                Slot& slot = state->byKey[key];
                slot.done = Done {stamp, std::move(result)};
                next = std::exchange(slot.waiting, std::nullopt);
                slot.running = next.has_value();
                if (next) slot.runningStamp = next->first;
            }
            if (state->onDone) state->onDone();
            if (next) run(state, queue, key, std::move(next->first), std::move(next->second));
        });
    }

    DispatchQueue& queue_;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
