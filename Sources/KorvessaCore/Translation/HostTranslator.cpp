/*
 * Keeps one target language per slot and derives the set of open lanes from those choices. The
 * setters edit the maps under lock_, then call reconcile(), which opens the lanes now needed and
 * finishes the rest, and end with notify(), which reports on the main queue. On the audio side,
 * hear() feeds the host's voice to the connected lanes, beginReturn() takes one chunk of
 * translated sound per target, and adjustReturn() and returnSpeech() read those chunks for a bus.
 * lock_ guards the maps and the decimator, and calls that open, finish or feed a lane are made
 * after it is released.
 */
#include "KorvessaCore/Translation/HostTranslator.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace korvessa {

HostTranslator& HostTranslator::shared() {
    // Allocated once and never deleted, so the destructor does not run for the shared instance at
    // process exit.
    static auto* translator = new HostTranslator();
    return *translator;
}

HostTranslator::HostTranslator(TranslationLane::Service service) : service_(std::move(service)) {}

HostTranslator::~HostTranslator() {
    // The lane callbacks test a token of this lifetime before they touch the translator, so it
    // ends before the lanes are taken down.
    lifetime_.end();
    std::vector<std::shared_ptr<TranslationLane>> lanes;
    {
        std::lock_guard l(lock_);
        for (auto& [to, lane] : lanes_) lanes.push_back(lane);
        lanes_.clear();
        lanesChanged();
    }
    for (auto& lane : lanes) lane->finish();
}

// A named slot fires onUpdate, plus its own signal when it is "conference" or "call". An empty
// slot fires all three.
void HostTranslator::notify(const std::string& slot) {
    DispatchQueue::main().async(lifetime_.bind([this, slot] {
        onUpdate(slot);
        if (slot == "conference" || slot.empty()) onConferenceUpdate();
        if (slot == "call" || slot.empty()) onCallUpdate();
    }));
}

std::string HostTranslator::hostLanguage() const {
    return UserDefaults::standard().string(languageKey).value_or("tr");
}

void HostTranslator::setHostLanguage(const std::string& code) {
    // An unchanged code must not tear down working lanes. With nothing stored, setting "tr" also
    // stops here, because "tr" is the default.
    if (code == hostLanguage()) return;
    UserDefaults::standard().set(languageKey, code);
    std::vector<std::shared_ptr<TranslationLane>> old;
    {
        std::lock_guard l(lock_);
        // Each lane is built with the host language as its source, so all of them are replaced,
        // even those whose target stays the same. The chunks go too, so the next return cannot mix
        // sound from the old lanes.
        for (auto& [to, lane] : lanes_) old.push_back(lane);
        lanes_.clear();
        lanesChanged();
        chunks_.clear();
    }
    finishAll(std::move(old));
    // reconcile() reads the host language from the defaults again, so the new code has to be
    // stored before this call.
    reconcile();
    notify("");
}

// Call without lock_ held: the stillStored and gaveUp callbacks take it, and a std::mutex cannot
// be locked twice by one thread.
void HostTranslator::finishAll(std::vector<std::shared_ptr<TranslationLane>> lanes) {
    for (auto& lane : lanes) lane->finish();
}

void HostTranslator::reconcile() {
    const std::string h = hostLanguage();
    std::vector<std::shared_ptr<TranslationLane>> removed, added;
    {
        std::lock_guard l(lock_);
        // Distinct targets other than the host's own language. With host "tr" and choices en, en
        // and tr, the set is just {en}: two slots share one lane and the third needs none.
        std::set<std::string> wanted;
        for (auto& [slot, t] : choices_)
            if (t != h) wanted.insert(t);
        for (auto it = lanes_.begin(); it != lanes_.end();) {
            if (!wanted.contains(it->first)) {
                removed.push_back(it->second);
                it = lanes_.erase(it);
            } else {
                ++it;
            }
        }
        const LifetimeGuard::Token alive = lifetime_.token();
        for (const auto& t : wanted) {
            if (lanes_.contains(t)) continue;
            auto lane = std::make_shared<TranslationLane>(h, t, service_);
            lane->emptyFifoOnAttach = true;
            // Compares the address as well as the target, so a lane that was replaced by a newer
            // one for the same language gets false.
            lane->stillStored = [this, alive](const TranslationLane& self) {
                if (!alive) return false;
                std::lock_guard g(lock_);
                auto it = lanes_.find(self.to);
                return it != lanes_.end() && it->second.get() == &self;
            };
            lane->notify = [this, alive] {
                if (alive) notify("");
            };
            // The lane owns this callback, so capturing it strongly would make the lane keep
            // itself alive for good.
            std::weak_ptr<TranslationLane> weak = lane;
            lane->gaveUp = [this, alive, weak](const std::string& note) {
                if (!alive) return;
                if (auto held = weak.lock()) laneGaveUp(held, note);
            };
            lanes_[t] = lane;
            added.push_back(std::move(lane));
        }
        lanesChanged();
    }
    finishAll(std::move(removed));
    // Opened only after being stored and after lock_ is released, so a lane that asks stillStored
    // while opening finds itself and does not deadlock.
    for (auto& lane : added) lane->open();
}

void HostTranslator::laneGaveUp(const std::shared_ptr<TranslationLane>& lane, const std::string& note) {
    {
        std::lock_guard l(lock_);
        // The pointer check leaves a newer lane for the same target in place.
        if (auto it = lanes_.find(lane->to); it != lanes_.end() && it->second == lane) lanes_.erase(it);
        lanesChanged();
        // Every slot that chose this target loses its choice and gets the note instead. Were the
        // choices kept, the next reconcile() would open the lane again.
        for (auto it = choices_.begin(); it != choices_.end();) {
            if (it->second == lane->to) {
                notes_[it->first] = note;
                it = choices_.erase(it);
            } else {
                ++it;
            }
        }
    }
    notify("");
}

void HostTranslator::setTarget(const std::string& slot, std::optional<std::string> target) {
    {
        std::lock_guard l(lock_);
        if (target)
            choices_[slot] = *target;
        else
            choices_.erase(slot);
        // A new choice wipes the failure text left by an earlier lane.
        notes_.erase(slot);
    }
    reconcile();
    notify(slot);
}

std::optional<std::string> HostTranslator::target(const std::string& slot) const {
    std::lock_guard l(lock_);
    if (auto it = choices_.find(slot); it != choices_.end()) return it->second;
    return std::nullopt;
}

void HostTranslator::clear(const std::string& slot) {
    bool had;
    {
        std::lock_guard l(lock_);
        had = choices_.erase(slot) > 0;
        levels_.erase(slot);
        notes_.erase(slot);
    }
    // Without a choice the slot held no lane open, so there is nothing to reconcile or report.
    if (!had) return;
    reconcile();
    notify(slot);
}

HostTranslator::State HostTranslator::state(const std::string& slot) const {
    const std::string h = hostLanguage();
    std::optional<std::string> t;
    std::shared_ptr<TranslationLane> lane;
    std::string note;
    {
        std::lock_guard l(lock_);
        if (auto it = choices_.find(slot); it != choices_.end()) t = it->second;
        if (t)
            if (auto it = lanes_.find(*t); it != lanes_.end()) lane = it->second;
        if (auto it = notes_.find(slot); it != notes_.end()) note = it->second;
    }
    State s;
    // Choosing the host's own language counts as inactive. The status still carries the note that
    // laneGaveUp() left for the slot.
    if (!t || *t == h) {
        s.status = note;
        return s;
    }
    s.active = true;
    s.target = *t;
    if (!lane) {
        s.status = note;
        return s;
    }
    // Taken after lock_ is released; the shared_ptr keeps the lane alive even if it leaves the map
    // meanwhile.
    const auto snap = lane->snapshot();
    s.connected = snap.connected;
    s.status = snap.status;
    s.heard = snap.heard;
    s.said = snap.said;
    return s;
}

void HostTranslator::stopAll(bool keepingConference) {
    std::vector<std::string> removed;
    {
        std::lock_guard l(lock_);
        for (auto it = choices_.begin(); it != choices_.end();) {
            if (keepingConference && (it->first == "conference" || it->first == "call")) {
                ++it;
                continue;
            }
            removed.push_back(it->first);
            levels_.erase(it->first);
            notes_.erase(it->first);
            it = choices_.erase(it);
        }
    }
    // A lane shared by a removed guest and a kept conference survives, because its target is still
    // wanted.
    reconcile();
    for (auto& slot : removed) notify(slot);
}

// The caller holds lock_. A slot without a level of its own uses the stored one, which is the last
// level set for any slot.
float HostTranslator::levelLocked(const std::string& slot) const {
    if (auto it = levels_.find(slot); it != levels_.end()) return it->second;
    const double stored = UserDefaults::standard().doubleValue(levelKey, 0);
    return std::isfinite(stored) ? std::clamp(static_cast<float>(stored), 0.0f, 1.0f) : 0.0f;
}

float HostTranslator::originalLevel(const std::string& slot) const {
    std::lock_guard l(lock_);
    return levelLocked(slot);
}

void HostTranslator::setOriginalLevel(const std::string& slot, float level) {
    // NaN is replaced first because std::clamp would pass it through. Infinity becomes 1.
    level = std::clamp(std::isnan(level) ? 0.0f : level, 0.0f, 1.0f);
    {
        std::lock_guard l(lock_);
        levels_[slot] = level;
    }
    UserDefaults::standard().set(levelKey, level);
}

std::optional<KorvessaAudioBus> HostTranslator::deviceReturnBus() {
    std::lock_guard l(lock_);
    // When both have a connected lane, the conference wins over the call.
    for (const char* slot : {"conference", "call"}) {
        auto c = choices_.find(slot);
        if (c == choices_.end()) continue;
        auto lane = lanes_.find(c->second);
        if (lane != lanes_.end() && lane->second->connected()) return KorvessaAudioBus::fromRawValue(slot);
    }
    return std::nullopt;
}

void HostTranslator::hear(std::span<const float> host, double rate) {
    std::vector<std::shared_ptr<TranslationLane>> live;
    std::vector<std::int16_t> speech;
    {
        std::lock_guard l(lock_);
        for (auto& [to, lane] : lanes_)
            if (lane->connected()) live.push_back(lane);
        if (live.empty() || rate <= 0) {
            // Drops the decimator's state, so voice from before a gap does not run into what a
            // later connection hears.
            decimator_.reset();
            return;
        }
        speech = decimator_.push(host, rate);
    }
    if (speech.empty()) return;
    for (auto& lane : live) lane->pushVoice(speech);
}

void HostTranslator::beginReturn(std::span<const float> host) {
    // `host` is interleaved stereo, so 960 floats ask each lane for 480 frames.
    const std::size_t n = host.size() / 2;
    std::map<std::string, std::shared_ptr<TranslationLane>> lanes;
    {
        std::lock_guard l(lock_);
        lanes = lanes_;
    }
    std::map<std::string, std::vector<float>> chunks;
    // Drained once per target, not per slot: slots with the same language read the same chunk,
    // where separate drains would split the sound between them.
    for (auto& [to, lane] : lanes)
        if (lane->connected()) chunks[to] = lane->withSound([&](LaneSound& sound) { return sound.drainFrames(n); });
    std::lock_guard l(lock_);
    // A lane that is not connected leaves no entry, so its slots keep the untouched mix. The
    // previous chunks are freed after the lock is released, since `l` is destroyed before
    // `chunks`.
    chunks_.swap(chunks);
}

void HostTranslator::adjustReturn(KorvessaAudioBus bus, std::vector<float>& mix, std::span<const float> host) {
    const std::string slot(bus.rawValue());
    std::lock_guard l(lock_);
    auto c = choices_.find(slot);
    if (c == choices_.end()) return;
    auto chunk = chunks_.find(c->second);
    if (chunk == chunks_.end()) return;
    correctReturn(mix, chunk->second, host, levelLocked(slot));
}

std::optional<float> HostTranslator::returnSpeech(KorvessaAudioBus bus, std::span<float> speech) {
    const std::string slot(bus.rawValue());
    std::lock_guard l(lock_);
    auto c = choices_.find(slot);
    if (c == choices_.end()) return std::nullopt;
    auto chunk = chunks_.find(c->second);
    if (chunk == chunks_.end() || chunk->second.empty()) return std::nullopt;
    // With room for 960 samples and a chunk of 640, 640 are copied and the last 320 are set to
    // zero.
    const std::size_t n = std::min(speech.size(), chunk->second.size());
    std::copy_n(chunk->second.begin(), n, speech.begin());
    std::fill(speech.begin() + static_cast<std::ptrdiff_t>(n), speech.end(), 0.0f);
    return levelLocked(slot);
}

} // namespace korvessa
