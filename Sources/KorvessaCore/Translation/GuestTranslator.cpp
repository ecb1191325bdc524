/*
 * Carries the far side's sound to translation and the translated sound back, on two threads of its
 * own. takes copies a block into its slot's ring, the feed thread hands it to the slot's lane, and
 * the pump thread drains the lanes into the Sound. Starting and stopping change lanes_ under lock_
 * and post the same change to the pump, which keeps its own list and so needs no lock. Lanes are
 * called with lock_ released, because their stillStored and gaveUp callbacks take it.
 */
#include "KorvessaCore/Translation/GuestTranslator.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>

namespace korvessa {

GuestTranslator& GuestTranslator::shared() {
    // Never deleted, so its threads are not torn down among other statics at exit.
    static auto* translator = new GuestTranslator();
    return *translator;
}

GuestTranslator::GuestTranslator(TranslationLane::Service service) : service_(std::move(service)) {
    pumped_.reserve(8);
    // Started in the body, when every member exists: the feed uses members declared after pump_.
    pump_ = std::thread([this] { runPump(); });
    feed_ = std::thread([this] { runFeed(); });
}

GuestTranslator::~GuestTranslator() {
    // Comes first, so lane callbacks and updates already queued for the main thread find the
    // translator ended and do nothing.
    lifetime_.end();
    std::map<std::string, std::shared_ptr<TranslationLane>> lanes;
    {
        std::lock_guard l(lock_);
        lanes.swap(lanes_);
    }
    // The pump's list and sound are released on the pump thread itself, between ticks; closing_
    // then lets its loop end, so the join returns.
    onPumpAndWait([this] {
        closing_ = true;
        pumped_.clear();
        sound_.reset();
    });
    pump_.join();
    // The flag is set before the wake: a feed woken first could read false and sleep again for up
    // to an hour.
    feedClosing_ = true;
    feedWake_.notify();
    feed_.join();
    for (auto& [slot, lane] : lanes) lane->finish();
}

void GuestTranslator::notify(const std::string& slot) {
    DispatchQueue::main().async(lifetime_.bind([this, slot] {
        onUpdate(slot);
        if (slot == "conference") onConferenceUpdate();
        if (slot == "call") onCallUpdate();
    }));
}

void GuestTranslator::setSound(std::shared_ptr<Sound> sound) {
    // Waiting makes the capture by reference valid, and means the pump has let go of the old sound
    // when this returns.
    onPumpAndWait([&] { sound_ = std::move(sound); });
}

// MARK: the pump

// The slot's lane from the next tick on; none: the slot's lane is no longer pumped.
void GuestTranslator::pumpLane(const std::string& slot, std::shared_ptr<TranslationLane> lane) {
    posted_.post([this, slot, lane = std::move(lane)]() mutable {
        // The slot's old entry goes first, so a slot has at most one pumped lane and a restart
        // replaces it.
        std::erase_if(pumped_, [&](const Pumped& p) { return p.slot == slot; });
        if (lane) pumped_.push_back({slot, std::move(lane)});
    });
}

void GuestTranslator::runPump() {
    ::pthread_setname_np(::pthread_self(), std::string(Sound::thread).substr(0, 15).c_str());
    runPacedPump(
        posted_, pumpWake_, std::chrono::milliseconds(10), [this] { return closing_; }, [this] { return !pumped_.empty(); },
        [this] {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            for (const Pumped& p : pumped_) {
                // Lanes are drained even when no sound is set, so translated speech does not wait
                // there for a later one.
                const std::span<const float> frames = p.lane->drain(seconds);
                if (!frames.empty() && sound_) sound_->play(p.slot, frames);
            }
        });
}

// MARK: the feed

GuestTranslator::Intake* GuestTranslator::intake(const std::string& slot) const {
    for (const auto& published : intakes_) {
        Intake* in = published.load(std::memory_order_acquire);
        // Entries are filled from the front and never taken back, so the first empty one ends the
        // search. The acquire load pairs with the release store in makeIntake, so a found intake
        // is seen fully built.
        if (!in) return nullptr;
        if (in->slot == slot) return in;
    }
    return nullptr;
}

GuestTranslator::Intake* GuestTranslator::makeIntake(const std::string& slot) {
    if (Intake* in = intake(slot)) return in;
    std::lock_guard g(lock_);
    for (std::size_t i = 0; i < maxIntakes; ++i) {
        if (intakesMade_[i]) continue;
        intakesMade_[i] = std::make_unique<Intake>(slot);
        intakes_[i].store(intakesMade_[i].get(), std::memory_order_release);
        return intakesMade_[i].get();
    }
    // All eight places are taken: start still runs the lane, but takes returns false for that
    // slot.
    return nullptr;
}

// What the delivering threads copied goes to each slot's lane here, where hearing it may
// allocate and sending it may wait for the socket. A block of a lane that closed meanwhile
// goes nowhere, as its original stayed out of the program.
void GuestTranslator::runFeed() {
    ::pthread_setname_np(::pthread_self(), std::string(feedThread).substr(0, 15).c_str());
    // 4800 floats are 2400 stereo frames, or 50 ms at 48 kHz.
    std::vector<float> block(4800);
    // Each block written and the close wake it (no wake is lost): idle, it sleeps.
    while (!feedClosing_.load()) {
        feedWake_.waitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
        for (const auto& published : intakes_) {
            Intake* in = published.load(std::memory_order_acquire);
            if (!in) break;
            if (in->ring.readable() < 2) continue;
            std::shared_ptr<TranslationLane> lane;
            {
                // The copied pointer keeps the lane alive through take, even if stop removes it
                // meanwhile.
                std::lock_guard g(lock_);
                if (auto it = lanes_.find(in->slot); it != lanes_.end()) lane = it->second;
            }
            // The ring is emptied even without a lane, so old sound does not reach the slot's next
            // one.
            while (const std::size_t n = in->ring.read(std::span(block))) {
                if (lane) lane->take(std::span<const float>(block).first(n));
            }
        }
    }
}

void GuestTranslator::start(const std::string& slot, const std::string& from, const std::string& to) {
    stop(slot);
    Intake* in = makeIntake(slot);
    auto lane = std::make_shared<TranslationLane>(from, to, service_);
    const float level = originalLevel(slot);
    lane->withSound([&](LaneSound& sound) { sound.setLevel(level); });
    const LifetimeGuard::Token alive = lifetime_.token();
    // Compares the lane itself, not just the slot, so a lane that was replaced learns it is no
    // longer stored.
    lane->stillStored = [this, alive, slot](const TranslationLane& l) {
        if (!alive) return false;
        std::lock_guard g(lock_);
        auto it = lanes_.find(slot);
        return it != lanes_.end() && it->second.get() == &l;
    };
    lane->notify = [this, alive, slot] {
        if (alive) notify(slot);
    };
    // The raw pointer stays valid: intakes live until the translator's members go, after the
    // destructor has finished the lanes.
    if (in) lane->onLive = [in](bool live) { in->live.store(live, std::memory_order_release); };
    // Held weakly, since the lane owns this callback and a strong pointer would keep it alive for
    // good.
    std::weak_ptr<TranslationLane> weakLane = lane;
    lane->gaveUp = [this, alive, slot, weakLane](const std::string& note) {
        if (!alive) return;
        bool removed = false;
        {
            std::lock_guard g(lock_);
            auto it = lanes_.find(slot);
            // Removes the lane only if it is still this one; a newer lane in the slot stays.
            if (it != lanes_.end() && it->second == weakLane.lock()) {
                lanes_.erase(it);
                removed = true;
            }
            notes_[slot] = note;
        }
        if (removed) pumpLane(slot, nullptr);
        notify(slot);
    };
    {
        std::lock_guard g(lock_);
        lanes_[slot] = lane;
        notes_.erase(slot);
    }
    pumpLane(slot, lane);
    // Opened only after it is stored and posted to the pump, so callbacks raised by opening find
    // the lane in its place.
    lane->open();
    notify(slot);
}

void GuestTranslator::stop(const std::string& slot) {
    std::shared_ptr<TranslationLane> removed;
    {
        std::lock_guard g(lock_);
        // A leftover note is cleared even when no lane runs.
        notes_.erase(slot);
        auto it = lanes_.find(slot);
        if (it == lanes_.end()) return;
        removed = std::move(it->second);
        lanes_.erase(it);
    }
    pumpLane(slot, nullptr);
    removed->finish();
    notify(slot);
}

void GuestTranslator::stopAll(bool keepingConference) {
    // Lanes are collected under the lock and finished after it, as finishing may call back into
    // code that locks.
    std::vector<std::pair<std::string, std::shared_ptr<TranslationLane>>> removed;
    {
        std::lock_guard g(lock_);
        for (auto it = lanes_.begin(); it != lanes_.end();) {
            if (keepingConference && (it->first == "conference" || it->first == "call")) {
                ++it;
                continue;
            }
            notes_.erase(it->first);
            removed.emplace_back(it->first, std::move(it->second));
            it = lanes_.erase(it);
        }
    }
    for (auto& [slot, lane] : removed) {
        pumpLane(slot, nullptr);
        lane->finish();
        notify(slot);
    }
}

GuestTranslator::State GuestTranslator::state(const std::string& slot) const {
    std::shared_ptr<TranslationLane> lane;
    std::string note;
    {
        std::lock_guard g(lock_);
        if (auto it = lanes_.find(slot); it != lanes_.end()) lane = it->second;
        if (auto it = notes_.find(slot); it != notes_.end()) note = it->second;
    }
    State s;
    // A closed lane that is still stored also reads as not running; the note then tells why, if
    // there is one.
    if (!lane || lane->closed()) {
        s.status = note;
        return s;
    }
    const auto snap = lane->snapshot();
    return {true, snap.connected, snap.status, snap.heard, snap.said, lane->from, lane->to};
}

void GuestTranslator::setOriginalLevel(const std::string& slot, float level) {
    // NaN is tested before the clamp, which would let it through: NaN becomes 0, and 1.4 becomes
    // 1.
    level = std::clamp(std::isnan(level) ? 0.0f : level, 0.0f, 1.0f);
    std::shared_ptr<TranslationLane> lane;
    {
        std::lock_guard g(lock_);
        levels_[slot] = level;
        if (auto it = lanes_.find(slot); it != lanes_.end()) lane = it->second;
    }
    // One key serves all slots, so the level set last is also where a slot without its own level
    // starts.
    UserDefaults::standard().set(levelKey, level);
    if (lane) lane->withSound([&](LaneSound& sound) { sound.setLevel(level); });
}

float GuestTranslator::originalLevel(const std::string& slot) const {
    {
        std::lock_guard g(lock_);
        if (auto it = levels_.find(slot); it != levels_.end()) return it->second;
    }
    const double stored = UserDefaults::standard().doubleValue(levelKey, 0.2);
    return std::isfinite(stored) ? static_cast<float>(stored) : 0.2f;
}

bool GuestTranslator::takes(const std::string& slot, std::span<const float> stereo) {
    Intake* in = intake(slot);
    if (!in || !in->live.load(std::memory_order_acquire)) return false;
    // Another thread delivering the same slot this instant: this block is lost, not waited for.
    if (!in->writing.test_and_set(std::memory_order_acquire)) {
        // Both counts are cut to whole stereo pairs, so left and right never swap: room for 7
        // floats takes 6. What does not fit is dropped, and the block still counts as taken.
        const std::size_t room = in->ring.writable() / 2 * 2;
        in->ring.write(stereo.first(std::min(room, stereo.size() / 2 * 2)));
        in->writing.clear(std::memory_order_release);
    }
    feedWake_.notify();
    return true;
}

std::vector<float> GuestTranslator::resampled(std::span<const float> stereo, double rate) {
    if (stereo.size() <= 3 || rate <= 0) return {stereo.begin(), stereo.end()};
    const std::size_t m = stereo.size() / 2;
    // 441 frames at 44100 Hz become 480.
    const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(m) * 48000.0 / rate)));
    std::vector<float> out(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // Position of output frame i in the source: at 44100 Hz frame 1 falls at 0.91875, so it
        // takes about 8% of frame 0 and 92% of frame 1. The cap repeats the last frame instead of
        // reading past it.
        const double x = std::min(rate / 48000.0 * static_cast<double>(i), static_cast<double>(m - 1));
        const auto c = static_cast<std::size_t>(x);
        const std::size_t c2 = std::min(c + 1, m - 1);
        const auto t = static_cast<float>(x - static_cast<double>(c));
        for (std::size_t ch = 0; ch < 2; ++ch)
            out[2 * i + ch] = (1 - t) * stereo[2 * c + ch] + t * stereo[2 * c2 + ch];
    }
    return out;
}

} // namespace korvessa
