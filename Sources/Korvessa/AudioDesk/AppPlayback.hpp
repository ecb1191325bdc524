#pragma once
// The page-sound bridge: every web page's sound goes to the program mix on its bus, unless that
// bus is kept out of the program (paused off air). While live translation takes application
// sound, pages are muted to the speakers and their sound also goes to the translation tap.
// The engine itself plays a page to the speakers otherwise, so nothing here plays anything.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>

namespace korvessa {

class AppPlayback {
public:
    static AppPlayback& shared();

    // Set once by the wiring (the audio desk's program input); called on any thread.
    std::function<void(std::span<const float> stereo, double rate, KorvessaAudioBus bus)> onProgram;
    // The translation tap of page sound while translating; any thread.
    std::function<void(std::span<const float> stereo, double rate)> onStereo;

    // One block of a page's interleaved stereo; any thread. Fewer than one frame, or no rate: dropped.
    void hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus);

    // A page's mute switch: muted while translating. The page is told at once; the entry goes
    // when the returned handle does. Main thread.
    std::shared_ptr<void> attachPage(std::function<void(bool muted)> mute);
    void setTranslating(bool translating);
    bool translating() const;

    void setPaused(KorvessaAudioBus bus, bool paused);
    bool paused(KorvessaAudioBus bus) const;

private:
    mutable std::mutex stateLock_;
    std::set<int> pausedBuses_;
    bool translating_ = false;
    std::map<std::uint64_t, std::function<void(bool)>> pages_;
    std::uint64_t nextPage_ = 0;
};

} // namespace korvessa
