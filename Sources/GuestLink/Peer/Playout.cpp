/*
 * Works out when each received unit should go on and hands it over at that moment. PlayoutClock
 * compares arrival times with RTP timestamps to get a due time; Playout queues units with their
 * due times, and a detached thread in State::run delivers them. That thread shares ownership of
 * State, so it can outlast the Playout object. The mutex guards the queue and flags and is
 * released during a delivery.
 */
#include "GuestLink/Peer/Playout.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvessa::janus {

namespace {

constexpr std::int64_t kWindowNs = 5'000'000'000;
constexpr std::int64_t kJumpNs = 3'000'000'000;
constexpr std::int64_t kMostDelayNs = 1'200'000'000;
constexpr std::int64_t kMarginNs = 5'000'000;
// The delay comes down by at most this much a unit, so a calmer path shortens it without a jump.
constexpr std::int64_t kEaseNs = 2'000'000;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// b is after a in RTP sequence order.
bool after(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a)) > 0; }

} // namespace

std::int64_t PlayoutClock::due(std::uint32_t timestamp, std::int64_t now, std::int64_t repairNs) {
    if (!started_) {
        started_ = true;
        lastTimestamp_ = timestamp;
        extended_ = timestamp;
    }
    // The signed 32-bit difference carries the count through a wrap, and backwards for an older
    // timestamp: going from 0xFFFFFF00 to 0x100 adds 512.
    extended_ += static_cast<std::int32_t>(timestamp - lastTimestamp_);
    lastTimestamp_ = timestamp;
    const std::int64_t stampNs = extended_ * 1'000'000'000 / rate_;
    const std::int64_t transit = now - stampNs;
    const std::int64_t least = std::min(least_[0], least_[1]);
    // The first unit, or a sender whose clock jumped (a new encoder, a restart): start over.
    if (windowAt_ == 0 || transit < least - kJumpNs || transit > least + kJumpNs + kMostDelayNs) {
        // A windowAt_ of 0 means no unit has been timed yet. Starting over drops the old transits
        // and lateness but keeps delay_, which moves on from its old value.
        windowAt_ = now;
        least_[0] = least_[1] = transit;
        latest_[0] = latest_[1] = 0;
    } else if (now - windowAt_ >= kWindowNs) {
        // The finished window is kept as the second entry, so its quickest transit and worst
        // lateness still count for one more window.
        windowAt_ = now;
        least_[1] = least_[0];
        latest_[1] = latest_[0];
        least_[0] = transit;
        latest_[0] = 0;
    }
    least_[0] = std::min(least_[0], transit);
    const std::int64_t base = std::min(least_[0], least_[1]);
    latest_[0] = std::max(latest_[0], transit - base);
    // With 20 ms of lateness and 60 ms for repairs the target is 65 ms. A higher target takes
    // effect at once; if it falls from 65 ms to 30 ms, the next unit gets 63 ms.
    const std::int64_t target = std::min(std::max({latest_[0], latest_[1], repairNs}) + kMarginNs, kMostDelayNs);
    delay_ = target >= delay_ ? target : std::max(target, delay_ - kEaseNs);
    return stampNs + base + delay_;
}

struct Playout::State {
    Deliver deliver;
    bool bySequence = false;
    std::size_t mostHeld = 90;
    std::mutex mutex;
    std::condition_variable wake, idle;
    struct Unit {
        std::int64_t due;
        std::vector<std::uint8_t> bytes;
        std::uint32_t timestamp;
        std::uint16_t sequence;
        bool marked;
    };
    std::deque<Unit> units;
    bool stopped = false;
    bool delivering = false;
    std::thread::id thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!stopped) {
            if (units.empty()) {
                wake.wait(lock);
                continue;
            }
            const std::int64_t now = steadyNs();
            // Only the front unit's time counts. After a wait the loop looks again, because a push
            // may have put another unit in front or stop may have been called.
            if (units.front().due > now && units.size() <= mostHeld) {
                wake.wait_for(lock, std::chrono::nanoseconds(units.front().due - now));
                continue;
            }
            Unit unit = std::move(units.front());
            units.pop_front();
            delivering = true;
            lock.unlock();
            deliver(unit.bytes, unit.timestamp, unit.sequence, unit.marked);
            lock.lock();
            delivering = false;
            idle.notify_all();
        }
    }
};

Playout::Playout(Deliver deliver, bool bySequence, std::size_t mostHeld) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->bySequence = bySequence;
    state_->mostHeld = mostHeld;
    std::thread worker([state = state_] { state->run(); });
    state_->thread = worker.get_id();
    worker.detach();
}

Playout::~Playout() { stop(); }

void Playout::push(std::vector<std::uint8_t> unit, std::uint32_t timestamp, std::uint16_t sequence, std::int64_t due, bool marked) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped)
        return;
    auto& units = state_->units;
    auto at = units.end();
    if (state_->bySequence) {
        // The search runs from the back: with 10, 12 and 13 held, 11 steps past 13 and 12 and
        // lands after 10. A second 11 is dropped while the first is still queued.
        while (at != units.begin() && after(sequence, std::prev(at)->sequence))
            --at;
        if (at != units.begin() && std::prev(at)->sequence == sequence)
            return;  // a duplicate
    }
    units.insert(at, {due, std::move(unit), timestamp, sequence, marked});
    state_->wake.notify_all();
}

// Waits out a delivery in progress, so a caller must not hold a lock which that delivery needs. On
// the delivery thread itself the wait is skipped, as it would never end.
void Playout::stop() {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    state_->units.clear();
    state_->wake.notify_all();
    // The thread ends by itself, holding the state; it delivers nothing more.
    if (std::this_thread::get_id() != state_->thread)
        state_->idle.wait(lock, [this] { return !state_->delivering; });
}

} // namespace korvessa::janus
