#pragma once
// Waiting for an event: look until it holds or the deadline passes, and on a miss say what was
// last seen, so a failure under load tells a slow event from one that never comes.

#include "Platform/DispatchQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvessa::test {

// What runs between two looks, given how long it may take: by default the thread sleeps; a
// widget test turns its event loop, a queue test drains its queue.
using Between = std::function<void(std::chrono::milliseconds)>;

inline void sleepBetween(std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }
// The main queue's work as it comes, for up to `step`.
inline void mainQueueBetween(std::chrono::milliseconds step) {
    DispatchQueue::main().drainUntil([] { return false; }, step);
}

struct Waiting {
    Waiting() = default;
    Waiting(std::chrono::milliseconds every, Between between = sleepBetween, std::function<std::string()> seen = {})
        : every(every), between(std::move(between)), seen(std::move(seen)) {}
    std::chrono::milliseconds every {10};  // how often to look
    Between between = sleepBetween;
    std::function<std::string()> seen;  // what a failure reports (empty: nothing)
};

// Success once `done()` holds; a failure naming the time waited and what `seen` says then.
template <class Done>
::testing::AssertionResult eventually(Done&& done, std::chrono::milliseconds limit, const Waiting& waiting = {}) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    for (;;) {
        if (done()) return ::testing::AssertionSuccess();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        (waiting.between ? waiting.between : Between(sleepBetween))(std::min(waiting.every, std::max(left, std::chrono::milliseconds(1))));
    }
    // One last look: the event may have come during the last step.
    if (done()) return ::testing::AssertionSuccess();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    auto failure = ::testing::AssertionFailure() << "not so after " << waited.count() << " ms";
    if (waiting.seen) failure << "; last seen: " << waiting.seen();
    return failure;
}

// The same, with what a failure reports.
template <class Done>
::testing::AssertionResult eventually(Done&& done, std::chrono::milliseconds limit, std::function<std::string()> seen) {
    Waiting waiting;
    waiting.seen = std::move(seen);
    return eventually(std::forward<Done>(done), limit, waiting);
}

// The same, with what runs between two looks.
template <class Done>
::testing::AssertionResult eventually(Done&& done, std::chrono::milliseconds limit, Between between) {
    Waiting waiting;
    waiting.between = std::move(between);
    return eventually(std::forward<Done>(done), limit, waiting);
}

// Waiting on the main queue the way the studio's loop runs it: its ready work before each look,
// and no work once `done` holds, so the caller sees the state that made it hold.
template <class Done>
::testing::AssertionResult eventuallyOnMainQueue(Done&& done, std::chrono::milliseconds limit,
                                                 std::function<std::string()> seen = {}) {
    auto& queue = DispatchQueue::main();
    const std::function<bool()> holds = [&] { return static_cast<bool>(done()); };
    bool held = false;
    const Between drain = [&](std::chrono::milliseconds step) { held = queue.drainUntil(holds, step); };
    const Waiting waiting(std::chrono::milliseconds(10), drain, std::move(seen));
    return eventually(
        [&] {
            if (held) return true;
            queue.drain();
            return holds();
        },
        limit, waiting);
}

} // namespace korvessa::test
