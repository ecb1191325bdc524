#include "KorvessaCore/Translation/GuestTranslator.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

GuestTranslator& GuestTranslator::shared() {
    static auto* translator = new GuestTranslator();
    return *translator;
}

GuestTranslator::GuestTranslator(TranslationLane::Service service)
    : service_(std::move(service)),
      pump_(std::make_unique<DispatchQueue>("korvessa.guest.translate.pump", QoS::userInteractive)) {}

GuestTranslator::~GuestTranslator() {
    lifetime_.end();
    std::map<std::string, Running> lanes;
    {
        std::lock_guard l(lock_);
        lanes.swap(lanes_);
    }
    for (auto& [slot, running] : lanes) finish(std::move(running));
    pump_.reset();
}

void GuestTranslator::notify(const std::string& slot) {
    DispatchQueue::main().async(lifetime_.bind([this, slot] {
        onUpdate(slot);
        if (slot == "conference") onConferenceUpdate();
        if (slot == "call") onCallUpdate();
    }));
}

void GuestTranslator::setSound(std::shared_ptr<Sound> sound) {
    pump_->sync([&] { sound_ = std::move(sound); });
}

void GuestTranslator::finish(Running running) {
    if (running.timer) running.timer->cancel();
    running.lane->finish();
}

void GuestTranslator::start(const std::string& slot, const std::string& from, const std::string& to) {
    stop(slot);
    auto lane = std::make_shared<TranslationLane>(from, to, service_);
    const float level = originalLevel(slot);
    lane->withSound([&](LaneSound& sound) { sound.setLevel(level); });
    const LifetimeGuard::Token alive = lifetime_.token();
    lane->stillStored = [this, alive, slot](const TranslationLane& l) {
        if (!alive) return false;
        std::lock_guard g(lock_);
        auto it = lanes_.find(slot);
        return it != lanes_.end() && it->second.lane.get() == &l;
    };
    lane->notify = [this, alive, slot] {
        if (alive) notify(slot);
    };
    std::weak_ptr<TranslationLane> weakLane = lane;
    lane->gaveUp = [this, alive, slot, weakLane](const std::string& note) {
        if (!alive) return;
        Running removed;
        {
            std::lock_guard g(lock_);
            auto it = lanes_.find(slot);
            if (it != lanes_.end() && it->second.lane == weakLane.lock()) {
                removed = std::move(it->second);
                lanes_.erase(it);
            }
            notes_[slot] = note;
        }
        if (removed.timer) removed.timer->cancel();
        notify(slot);
    };
    auto timer = std::make_shared<DispatchTimer>(*pump_);
    timer->setHandler([this, alive, slot, weakLane] {
        if (!alive) return;
        auto held = weakLane.lock();
        if (!held) return;
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        auto frames = held->withSound([&](LaneSound& sound) { return sound.drain(now); });
        if (!frames.empty() && sound_) sound_->play(slot, frames);
    });
    {
        std::lock_guard g(lock_);
        lanes_[slot] = {lane, timer};
        notes_.erase(slot);
    }
    timer->schedule({}, std::chrono::milliseconds(10), std::chrono::milliseconds(1));
    lane->open();
    notify(slot);
}

void GuestTranslator::stop(const std::string& slot) {
    Running removed;
    {
        std::lock_guard g(lock_);
        notes_.erase(slot);
        auto it = lanes_.find(slot);
        if (it == lanes_.end()) return;
        removed = std::move(it->second);
        lanes_.erase(it);
    }
    finish(std::move(removed));
    notify(slot);
}

void GuestTranslator::stopAll(bool keepingConference) {
    std::vector<std::pair<std::string, Running>> removed;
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
    for (auto& [slot, running] : removed) {
        finish(std::move(running));
        notify(slot);
    }
}

GuestTranslator::State GuestTranslator::state(const std::string& slot) const {
    std::shared_ptr<TranslationLane> lane;
    std::string note;
    {
        std::lock_guard g(lock_);
        if (auto it = lanes_.find(slot); it != lanes_.end()) lane = it->second.lane;
        if (auto it = notes_.find(slot); it != notes_.end()) note = it->second;
    }
    State s;
    if (!lane || lane->closed()) {
        s.status = note;
        return s;
    }
    const auto snap = lane->snapshot();
    return {true, snap.connected, snap.status, snap.heard, snap.said, lane->from, lane->to};
}

void GuestTranslator::setOriginalLevel(const std::string& slot, float level) {
    level = std::clamp(std::isnan(level) ? 0.0f : level, 0.0f, 1.0f);
    std::shared_ptr<TranslationLane> lane;
    {
        std::lock_guard g(lock_);
        levels_[slot] = level;
        if (auto it = lanes_.find(slot); it != lanes_.end()) lane = it->second.lane;
    }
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
    std::shared_ptr<TranslationLane> lane;
    {
        std::lock_guard g(lock_);
        auto it = lanes_.find(slot);
        if (it == lanes_.end()) return false;
        lane = it->second.lane;
    }
    return lane->take(stereo);
}

std::vector<float> GuestTranslator::resampled(std::span<const float> stereo, double rate) {
    if (stereo.size() <= 3 || rate <= 0) return {stereo.begin(), stereo.end()};
    const std::size_t m = stereo.size() / 2;
    const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(m) * 48000.0 / rate)));
    std::vector<float> out(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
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
