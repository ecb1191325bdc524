#pragma once
// The studio's two-way speech translator. Outward, the host's voice goes to the service and
// its translation into the virtual microphone; inward, what plays inside the studio goes to
// the service and its translation to the speakers, with the original under it at the chosen
// level, held back by the video delay. One desk lives for the whole run; start and stop come
// from the main thread, the reports go back to it.
//
// Threads: the microphone arrives on the audio desk's mix thread, which only copies it into a
// ring (the mix must never wait on the service's connection); playback on any thread (queued
// to the speaker queue, which alone owns the playback buffers, drains the microphone's ring and
// runs the pump), translated speech on the channels' threads. The channels are swapped under a lock and used through copies taken under it.

#include "KorvessaCore/Translation/TranslateChannel.hpp"
#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Signal.hpp"
#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvessa {

class HttpsCancel;

// Where the inward translation is heard: the translated voice and the replayed original.
class TranslateSpeakerOutput {
public:
    virtual ~TranslateSpeakerOutput() = default;
    // The reason when the output cannot start.
    virtual std::optional<std::string> start() = 0;
    virtual void stop() = 0;
    // Signed 16-bit little-endian mono at 24 kHz; any thread.
    virtual void play(std::string_view pcm) = 0;
    // Interleaved stereo at 48 kHz at `gain`; the speaker queue.
    virtual void playOriginal(std::span<const float> stereo, float gain) = 0;
};

// The video delay setting the held original follows.
namespace TranslateSync {
inline constexpr const char* secondsKey = "korvessa.translate.syncSeconds";
// The stored delay clamped to 0-10 s; 2 s when missing or not a number.
double seconds();
} // namespace TranslateSync

class LiveTranslateDesk : public std::enable_shared_from_this<LiveTranslateDesk> {
public:
    struct Choices {
        std::string you = "tr", them = "en";          // the host's speech and its target
        std::string speakerFrom = "en", speakerTo = "tr";  // playback and its target
        std::string voice;                             // empty: the service's own
        std::string gender = "female";
        bool includeMicrophone = false;
    };

    // Where every translated chunk goes as 48 kHz interleaved stereo, on the channel's thread.
    class Dub {
    public:
        virtual ~Dub() = default;
        virtual void dub(std::span<const float> stereo) = 0;
    };

    // What the desk reaches outside itself; empty members do nothing.
    struct Services {
        std::function<TranslateSession::Minted(const std::string& from, const std::string& to,
                                               const std::string& voice, const HttpsCancel* cancel)> mint;
        std::function<std::shared_ptr<TranslateChannel>(const TranslateSession::Ticket&, const std::string& target)> makeChannel;
        // The subtitle channel when subtitles are wanted (speech from, text to); none otherwise.
        std::function<std::shared_ptr<TranslateChannel>(const std::string& from, const std::string& to)> makeSubtitles;
        std::function<void()> clearSubtitleLine;
        std::function<void(const std::string& from, const std::string& to, long long seconds)> settle;
        // Interleaved stereo at 48 kHz into the virtual microphone.
        std::function<void(const float* stereo, std::size_t frames)> writeMicrophone;
        std::shared_ptr<TranslateSpeakerOutput> speakers;
        std::shared_ptr<Dub> dub;
        std::function<double()> delaySeconds = TranslateSync::seconds;
        std::function<void()> resetDelay;
        std::function<double()> now;  // seconds on a steady clock
        // Waits between ticket attempts after a transport error; a refusal is never retried.
        std::vector<double> retryWaits {1, 2, 4, 5, 5};
        // The pump runs only when pumpOnce() is called (tests drive it).
        bool drivenPump = false;
    };

    static std::shared_ptr<LiveTranslateDesk> make(Services services);
    ~LiveTranslateDesk();
    LiveTranslateDesk(const LiveTranslateDesk&) = delete;
    LiveTranslateDesk& operator=(const LiveTranslateDesk&) = delete;

    // Main-thread reports.
    Signal<const std::string&> onStatus, onYou, onThem;
    Signal<bool> onRunning;

    // Main thread. Ignored while opening or live; the owner has checked the language pairs.
    void start(const Choices& choices);
    // Main thread. Live: closes everything and reports the usage. Opening: abandons the
    // opening (a ticket request under way is cancelled; nothing goes live).
    void stop();
    bool running() const { return running_.load(); }
    bool opening() const;
    Choices choices() const;

    // The audio desk's mix thread: one block of the host's mono voice. Takes no lock and
    // allocates nothing; the pump sends it on.
    void pushMicrophone(std::span<const float> samples, double rate);
    // Any thread: playback as interleaved stereo; `replayOriginal` marks sound whose own output
    // is silenced while translating, so the desk plays it under the translation.
    void pushPlayback(std::span<const float> stereo, double rate, bool replayOriginal);
    // Any thread: the replayed original's level, clamped to 0-1.
    void setOriginalLevel(double level);
    float originalLevel() const { return originalGain_.load(); }
    // Main thread: subtitle choices changed.
    void refreshSubtitles();
    // Any thread: a status text from a helper (the page-sound tap), passed on unchanged.
    void relayStatus(const std::string& text);

    // Drains the playback waiting for the pump on the speaker queue (driven pump).
    void pumpOnce();
    // Runs `task` on the speaker queue and waits for it.
    void onSpeakerQueue(const std::function<void()>& task) { speakerQueue_.sync(task); }
    std::size_t heldOriginalFrames() const { return heldFrames_.load(); }
    std::size_t waitingPlaybackFrames() const { return waitingFrames_.load(); }

private:
    explicit LiveTranslateDesk(Services services);
    struct Opened {
        std::shared_ptr<TranslateChannel> outward, inward;
    };
    void openSessions(std::uint64_t generation, std::shared_ptr<HttpsCancel> cancel, Choices choices);
    // A ticket, or the failure text; nothing when the opening was abandoned.
    std::optional<std::variant<TranslateSession::Ticket, std::string>> ticket(const std::string& from, const std::string& to,
                                                                             const std::string& voice, const HttpsCancel& cancel);
    void failOpening(std::uint64_t generation, const std::string& text);
    void wire(TranslateChannel& channel, bool outward);
    void startPump();
    void pumpOnceHere();
    void pumpBlock(TranslateChannel* inward, TranslateChannel* subtitles);
    void drainOriginal(float gain);
    void clearBuffers();
    void writeVirtualMicrophone(std::string_view bytes);
    void toMain(std::function<void()> task);
    double now() const;

    Services services_;
    DispatchQueue speakerQueue_ {"korvessa.translate.speaker"};
    std::unique_ptr<DispatchTimer> pumpTimer_;  // main thread and the opening task, under lock_

    mutable std::mutex lock_;  // the phase, the choices, the channels, the opening
    enum class Phase { idle, opening, live } phase_ = Phase::idle;
    std::uint64_t generation_ = 0;
    std::shared_ptr<HttpsCancel> cancel_;
    Choices choices_;
    std::shared_ptr<TranslateChannel> youToThem_, themToYou_, subtitles_;
    double startedAt_ = 0;

    std::atomic<bool> running_ {false};
    std::atomic<float> originalGain_ {0};

    // The microphone on its way from the mix thread to the pump: each block is its opening,
    // rate and length, then its samples; a block of an earlier opening is dropped. Two seconds
    // of 48 kHz voice; a block that does not fit is lost.
    static constexpr std::size_t kMicHead = 3, kMicRingFloats = 2 * 48000;
    SpscRing<float> micRing_ {kMicRingFloats};
    std::atomic<std::uint32_t> micOpening_ {0};  // counts openings, below 2^24 so a float holds it
    std::atomic<bool> micRestart_ {false};
    void drainMicrophone();

    // The speaker queue's.
    double micStep_ = 0;  // the microphone's read position, restarted at each opening
    std::vector<float> micBlock_;
    double speakerStep_ = 0, playbackCursor_ = 0;
    std::vector<float> playbackBuffer_, originalHold_;
    std::vector<bool> replayOriginal_;
    std::atomic<std::size_t> heldFrames_ {0}, waitingFrames_ {0};
};

} // namespace korvessa
