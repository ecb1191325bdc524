#pragma once
// The playback bridge: every web page's sound goes to the program mix on its bus, unless that
// bus is kept out of the program (paused off air); media players hand their sound over here too.
// While live translation takes application sound ("translating"), pages are muted to the
// speakers and the untranslated sound goes to the translation desk instead, from three paths in
// order of preference: the media-player tap, page sound (engine or page script), and the web
// engine's output streams. A better path that delivered lately holds the worse ones back, so the
// same sound never reaches the desk twice. The engine itself plays a page to the speakers when
// not translating, so nothing here plays anything.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Audio/PlaybackTap.hpp"

#include <atomic>
#include <cstddef>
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

class AppPlayback final : public PlaybackBridge {
public:
    static AppPlayback& shared();
    // `clock` gives host seconds (monotonic); the precedence windows are measured on it.
    explicit AppPlayback(std::function<double()> clock = {});

    // How long a path counts as delivering after its last block.
    static constexpr double mediaTapHoldSeconds = 0.35;
    static constexpr double pageHeardHoldSeconds = 0.6;
    // The largest page message taken ("pcm" decoded): a second of 192 kHz stereo.
    static constexpr std::size_t maxPageMessageBytes = 192000 * 8;

    // Set by the wiring on the main thread before sound flows; called on the thread of the
    // arriving sound, so receivers hand the samples to their own queues.
    std::function<void(std::span<const float> stereo, double rate, KorvessaAudioBus bus)> onProgram;
    // Media-player sound placed on the media timeline (`mediaStart` in media seconds).
    std::function<void(std::span<const float> stereo, double rate, double mediaStart)> onTimedMedia;
    // Untranslated playback for the translation desk while translating. `replayOriginal`: the
    // path silenced the sound on the speakers, so the desk plays it again at the Original level.
    std::function<void(std::span<const float> stereo, double rate, bool replayOriginal)> onStereo;

    // The meeting's translation lane: offered the "conference" page sound at 48 kHz; true when
    // it takes it (the translation then replaces the meeting's own sound). Any thread; none = no
    // lane.
    using ConferenceLane = std::function<bool(std::span<const float> stereo48k)>;
    void setConferenceLane(ConferenceLane lane);

    // One block of a page's interleaved stereo from the engine; any thread. Fewer than one
    // frame, or no rate: dropped.
    void hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus);

    // A page script's message (main thread). Only "appAudio" while translating: "pcm" must be
    // strict Base64 of little-endian float stereo (8 bytes a frame; fewer than 8 bytes, half a
    // frame at the end, or more than `maxPageMessageBytes` is dropped), "rate" the sample rate
    // (48000 when missing). A block louder than 0.02 goes to `onStereo` and counts as page
    // sound heard for the next 0.6 s.
    void receivePageMessage(std::string_view name, const QJsonObject& body);

    // Tap sound, from the taps' own threads: the web engine's output streams
    // (`replayOriginal` true) or a media player (false). Dropped unless translating; engine
    // streams also while a media player or a page delivered lately.
    void push(std::span<const float> stereo, double rate, bool replayOriginal) override;
    // The program inputs a media player's tap hands its copy to.
    void program(std::span<const float> stereo, double rate, KorvessaAudioBus bus) override;
    void timedMedia(std::span<const float> stereo, double rate, double mediaStart) override;

    // Host seconds until which page sound, or the media-player tap, counts as delivering.
    double pageHeardUntil() const { return pageHeardUntil_.load(); }
    double localTapUntil() const { return localTapUntil_.load(); }

    // A page's mute switch: muted while translating. The page is told at once; the entry goes
    // when the returned handle does. Main thread.
    std::shared_ptr<void> attachPage(std::function<void(bool muted)> mute);
    // Told of every change of `translating` (after the pages), on the thread that changed it
    // (main); the entry goes when the returned handle does.
    std::shared_ptr<void> observeTranslating(std::function<void(bool translating)> observer);
    void setTranslating(bool translating);
    bool translating() const override;
    bool pageHeard() const override { return now() < pageHeardUntil_.load(); }

    void setPaused(KorvessaAudioBus bus, bool paused);
    bool paused(KorvessaAudioBus bus) const;

    // The level (0...1) the untranslated media-player sound keeps on the speakers while it is
    // translated; 0 at start. Any thread.
    void setOriginalGain(double gain);
    float originalGain() const override;

private:
    double now() const;

    std::function<double()> clock_;
    mutable std::mutex stateLock_;
    std::set<int> pausedBuses_;
    bool translating_ = false;
    std::map<std::uint64_t, std::function<void(bool)>> pages_;
    std::map<std::uint64_t, std::function<void(bool)>> observers_;
    std::uint64_t nextEntry_ = 0;
    std::shared_ptr<const ConferenceLane> conferenceLane_;
    mutable std::mutex levelLock_;
    float originalGain_ = 0;
    // Written and read from the sound threads without a lock: a stale read lets one block
    // through or holds one back, nothing worse.
    std::atomic<double> pageHeardUntil_ {0};
    std::atomic<double> localTapUntil_ {0};
};

} // namespace korvessa
