#pragma once
// The page-sound bridge: every web page's sound goes to the program mix on its bus, unless that
// bus is kept out of the program (paused off air). While live translation takes application
// sound, pages are muted to the speakers and their sound also goes to the translation tap.
// The engine itself plays a page to the speakers otherwise, so nothing here plays anything.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

class QJsonObject;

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

    // A page script's message (main thread). Only "appAudio" while translating: "pcm" must be
    // strict Base64 of little-endian float stereo (8 bytes a frame; fewer than 8 bytes, or half a
    // frame at the end, is dropped), "rate" the sample rate (48000 when missing). A block louder
    // than 0.02 goes to `onStereo` and counts as page sound heard for the next 0.6 s.
    void receivePageMessage(std::string_view name, const QJsonObject& body);
    // Host seconds until which page sound counts as heard.
    double pageHeardUntil() const { return pageHeardUntil_.load(); }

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
    std::atomic<double> pageHeardUntil_ {0};
};

} // namespace korvessa
