#include "Korvessa/AudioDesk/AppPlayback.hpp"

namespace korvessa {

AppPlayback& AppPlayback::shared() {
    static AppPlayback playback;
    return playback;
}

void AppPlayback::hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (stereo.size() < 2 || !(rate > 0)) return;
    bool paused = false, translating = false;
    {
        std::lock_guard guard(stateLock_);
        paused = pausedBuses_.count(bus.index()) > 0;
        translating = translating_;
    }
    if (!paused && onProgram) onProgram(stereo, rate, bus);
    if (translating && onStereo) onStereo(stereo, rate);
}

std::shared_ptr<void> AppPlayback::attachPage(std::function<void(bool muted)> mute) {
    std::uint64_t id = 0;
    bool muted = false;
    {
        std::lock_guard guard(stateLock_);
        id = nextPage_++;
        pages_[id] = mute;
        muted = translating_;
    }
    if (mute) mute(muted);
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
        std::lock_guard guard(stateLock_);
        pages_.erase(id);
    });
}

void AppPlayback::setTranslating(bool translating) {
    std::map<std::uint64_t, std::function<void(bool)>> pages;
    {
        std::lock_guard guard(stateLock_);
        if (translating_ == translating) return;
        translating_ = translating;
        pages = pages_;
    }
    for (auto& [id, mute] : pages)
        if (mute) mute(translating);
}

bool AppPlayback::translating() const {
    std::lock_guard guard(stateLock_);
    return translating_;
}

void AppPlayback::setPaused(KorvessaAudioBus bus, bool paused) {
    std::lock_guard guard(stateLock_);
    if (paused) pausedBuses_.insert(bus.index());
    else pausedBuses_.erase(bus.index());
}

bool AppPlayback::paused(KorvessaAudioBus bus) const {
    std::lock_guard guard(stateLock_);
    return pausedBuses_.count(bus.index()) > 0;
}

} // namespace korvessa
