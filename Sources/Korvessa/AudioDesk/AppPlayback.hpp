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
#include "Platform/Signal.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

class QJsonObject;

namespace korvessa {

class AudioDesk;
class LiveTranslateDesk;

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

    // What takes the sound. Called on the thread of the arriving sound (an engine's or a tap's
    // thread; the main thread for page messages), so a listener hands the samples to its own
    // queue and never waits.
    // The program mix's share, on the page's or player's bus.
    class ProgramListener {
    public:
        virtual ~ProgramListener() = default;
        virtual void programSound(std::span<const float> stereo, double rate, KorvessaAudioBus bus) = 0;
    };
    // Media-player sound placed on the media timeline (`mediaStart` in media seconds).
    class TimedMediaListener {
    public:
        virtual ~TimedMediaListener() = default;
        virtual void timedMediaSound(std::span<const float> stereo, double rate, double mediaStart) = 0;
    };
    // Untranslated playback for the translation desk while translating. `replayOriginal`: the
    // path silenced the sound on the speakers, so the desk plays it again at the Original level.
    class UntranslatedListener {
    public:
        virtual ~UntranslatedListener() = default;
        virtual void untranslatedSound(std::span<const float> stereo, double rate, bool replayOriginal) = 0;
    };
    // Main thread; borrowed, none: that sound goes nowhere. Once a call returns, the listener
    // before it is not called again and no call into it is still running.
    void setProgramListener(ProgramListener* listener) { program_.set(listener); }
    void setTimedMediaListener(TimedMediaListener* listener) { timedMedia_.set(listener); }
    void setUntranslatedListener(UntranslatedListener* listener) { untranslated_.set(listener); }
    // Sets none when `listener` is still the one set.
    void dropProgramListener(ProgramListener* listener) { program_.drop(listener); }
    void dropTimedMediaListener(TimedMediaListener* listener) { timedMedia_.drop(listener); }
    void dropUntranslatedListener(UntranslatedListener* listener) { untranslated_.drop(listener); }

    // The meeting's translation lane: offered the "conference" page sound at 48 kHz; true when
    // it takes it (the translation then replaces the meeting's own sound). Any thread; none = no
    // lane. Once this returns, the lane it replaced is not called again.
    using ConferenceLane = std::function<bool(std::span<const float> stereo48k)>;
    void setConferenceLane(ConferenceLane lane);

    // One block of a page's interleaved stereo from the engine; any thread. Fewer than one
    // frame, or no rate: dropped. Untranslated, it takes no lock.
    void hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus);

    // A page script's message (main thread). Only "appAudio" while translating: "pcm" must be
    // strict Base64 of little-endian float stereo (8 bytes a frame; fewer than 8 bytes, half a
    // frame at the end, or more than `maxPageMessageBytes` is dropped), "rate" the sample rate
    // (48000 when missing). A block louder than 0.02 goes to the untranslated listener and counts as page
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

    // A page's mute switch: muted while translating. The page is told at once, then of every
    // change while the connection lasts. Main thread.
    [[nodiscard]] Connection attachPage(std::function<void(bool muted)> mute);
    // Every change of `translating` (after the pages), on the thread that changed it (main).
    Signal<bool /*translating*/> onTranslating;
    void setTranslating(bool translating);
    bool translating() const override;
    bool pageHeard() const override { return now() < pageHeardUntil_.load(); }

    void setPaused(KorvessaAudioBus bus, bool paused);
    // Any thread, without a lock.
    bool paused(KorvessaAudioBus bus) const;

    // The level (0...1) the untranslated media-player sound keeps on the speakers while it is
    // translated; 0 at start. Any thread.
    void setOriginalGain(double gain);
    float originalGain() const override;

private:
    // One listener, called from any thread without a lock or an allocation. A call counts itself
    // in the half of the epoch it began in; `set` flips the epoch and waits until the old half
    // is empty, so it returns once no call can reach the listener it replaced.
    template <class Listener>
    class Held {
    public:
        template <class Call>
        void with(Call&& call) const {
            const unsigned half = epoch_.load() & 1;
            calls_[half].fetch_add(1);
            if (Listener* listener = listener_.load()) call(*listener);
            calls_[half].fetch_sub(1);
        }
        void set(Listener* listener) {
            listener_.store(listener);
            const unsigned half = epoch_.fetch_add(1) & 1;
            while (calls_[half].load() != 0) std::this_thread::yield();
        }
        void drop(Listener* listener) {
            if (listener_.load() == listener) set(nullptr);
        }

    private:
        std::atomic<Listener*> listener_ {nullptr};
        std::atomic<unsigned> epoch_ {0};
        mutable std::atomic<int> calls_[2] {};
    };

    double now() const;

    Held<ProgramListener> program_;
    Held<TimedMediaListener> timedMedia_;
    Held<UntranslatedListener> untranslated_;

    std::function<double()> clock_;
    // The writers of the switches below; the sound threads read them without it.
    std::mutex stateLock_;
    static_assert(KorvessaAudioBus::count <= 32);
    std::atomic<std::uint32_t> pausedBuses_ {0};  // one bit per bus index
    std::atomic<bool> translating_ {false};
    Signal<bool /*muted*/> pageMutes_;
    Held<const ConferenceLane> conferenceLane_;
    std::unique_ptr<const ConferenceLane> laneKept_;  // under stateLock_
    std::atomic<float> originalGain_ {0};
    // Written and read from the sound threads without a lock: a stale read lets one block
    // through or holds one back, nothing worse.
    std::atomic<double> pageHeardUntil_ {0};
    std::atomic<double> localTapUntil_ {0};
};

// The bridge's program sound (`timedMedia` false) or timed media sound (true) goes to the desk's
// inputs while this lives. Made and ended on the main thread. Each thread that hands over program
// sound gets a feed of the desk's of its own for each bus on its first block there, so its
// blocks take no lock; past `threadFeeds` of them the rest take the desk's shared way.
class DeskPlaybackFeed final : AppPlayback::ProgramListener, AppPlayback::TimedMediaListener {
public:
    static constexpr std::size_t threadFeeds = 8;

    DeskPlaybackFeed(AppPlayback& bridge, std::shared_ptr<AudioDesk> desk, bool timedMedia);
    ~DeskPlaybackFeed() override;
    DeskPlaybackFeed(const DeskPlaybackFeed&) = delete;
    DeskPlaybackFeed& operator=(const DeskPlaybackFeed&) = delete;

private:
    void programSound(std::span<const float> stereo, double rate, KorvessaAudioBus bus) override;
    void timedMediaSound(std::span<const float> stereo, double rate, double mediaStart) override;

    AppPlayback& bridge_;
    const std::shared_ptr<AudioDesk> desk_;
    const bool timedMedia_;
    struct ThreadFeeds;
    const std::unique_ptr<ThreadFeeds> feeds_;
};

// The bridge's untranslated sound goes to the translation desk while this lives. Made and
// ended on the main thread.
class TranslationPlaybackFeed final : AppPlayback::UntranslatedListener {
public:
    TranslationPlaybackFeed(AppPlayback& bridge, std::shared_ptr<LiveTranslateDesk> desk);
    ~TranslationPlaybackFeed() override;
    TranslationPlaybackFeed(const TranslationPlaybackFeed&) = delete;
    TranslationPlaybackFeed& operator=(const TranslationPlaybackFeed&) = delete;

private:
    void untranslatedSound(std::span<const float> stereo, double rate, bool replayOriginal) override;

    AppPlayback& bridge_;
    const std::shared_ptr<LiveTranslateDesk> desk_;
};

} // namespace korvessa
