#pragma once
// One live translation lane: a connection to the translation service (ticket, socket, drop,
// retry after 1-5 s, give-up after the sixth failure in a row, usage report) and the sound
// that waits in it. The guest lanes and the host lanes share it; their owners decide what a
// lane's sound is for and where its notifications go.

#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/SpscRing.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class TranslateSocket;

// The sound arithmetic of a lane, apart from locks and threads. What waits goes through rings
// made once: one thread at a time adds to each (the service's replies, the original), and one
// thread takes from both (the guest pump, or the host's returns), without a lock.
struct LaneSound {
    static constexpr std::size_t skipAbove = 480002;   // floats waiting: more than 5 s
    static constexpr std::size_t keepAfterSkip = 144000;  // the newest 1.5 s
    static constexpr std::size_t underLimit = 48000;
    static constexpr std::size_t underKeep = 9600;
    static constexpr double maxOwed = 4800;
    // Room for a reply that arrives while more than the backlog waits, and for the original
    // between two drains.
    static constexpr std::size_t fifoCapacity = 1u << 20;
    static constexpr std::size_t underCapacity = 1u << 17;

    LaneSound();
    LaneSound(const LaneSound&) = delete;
    LaneSound& operator=(const LaneSound&) = delete;

    // The adding side of the translation: 24 kHz mono 16-bit little-endian to 48 kHz stereo,
    // the midpoint, then the sample.
    void enqueue(std::string_view bytes);
    // The adding side of the original, stereo 48 kHz: keeps `level` of it under the translation
    // and gives the speech for the service, mono 16 kHz (means of three).
    std::vector<std::int16_t> hear(std::span<const float> stereo);
    // The taking side. Paced delivery for a guest lane at `now` seconds, into a block the sound
    // keeps until the next drain: nothing while neither sound waits.
    std::span<const float> drain(double now);
    // Exactly `frames` stereo frames for one desk block (silence where nothing waits).
    std::vector<float> drainFrames(std::size_t frames);
    // Any thread, beside the adding side: what waits of the translation is never played.
    void dropTranslated();
    void setLevel(float value);
    // Floats of translation and of original waiting (the taking side; a bound elsewhere).
    std::size_t translatedWaiting() const;
    std::size_t originalWaiting() const;

    std::vector<float> carry;  // mono 48 kHz not yet reduced to 16 kHz (adding side)
    float level = 0;           // adding side

private:
    static void skipDropped(SpscRing<float>& ring, const std::atomic<std::uint64_t>& until);
    static std::size_t waitingIn(const SpscRing<float>& ring, const std::atomic<std::uint64_t>& until);
    void append(SpscRing<float>& ring, std::span<const float> stereo);
    std::size_t skipBacklog();

    SpscRing<float> fifo_ {fifoCapacity};   // translated, stereo 48 kHz
    SpscRing<float> under_ {underCapacity};  // the original at `level`, stereo 48 kHz
    std::atomic<std::uint64_t> fifoDropped_ {0}, underDropped_ {0};  // written counts before which nothing plays
    float previous_ = 0;                     // adding side
    double owed_ = 0, lastTick_ = 0;         // taking side
    std::vector<float> block_, underBlock_;  // taking side, made once
};

// A return mix with the host's voice replaced: mix += chunk - (1 - level) x host, unless the
// lengths differ or the chunk is empty.
void correctReturn(std::vector<float>& mix, std::span<const float> chunk, std::span<const float> host, float level);

// Host voice to 16 kHz by averaging with a carried fractional phase.
struct VoiceDecimator {
    float acc = 0;
    float accCount = 0;
    double phase = 0;
    std::vector<std::int16_t> push(std::span<const float> mono, double rate);
    void reset() { acc = accCount = 0; phase = 0; }
};

std::int16_t toPcm16(float v);
// The last `limit` characters (UTF-8) of a text.
std::string lastCharacters(const std::string& text, std::size_t limit);

class TranslationLane : public std::enable_shared_from_this<TranslationLane> {
public:
    struct Snapshot {
        bool connected = false;
        std::string status, heard, said;
    };
    // The service's operations, replaceable so a lane can be driven without one.
    struct Service {
        std::function<TranslateSession::Minted(const std::string& from, const std::string& to, const std::string& voice)> mint;
        std::function<void(const std::string& from, const std::string& to, long long seconds)> settle;
        std::function<std::shared_ptr<TranslateSocket>(const TranslateSession::Ticket&, const std::string& to)> socket;
        static Service live();
    };

    TranslationLane(std::string from, std::string to, Service service);
    ~TranslationLane();

    const std::string from, to;

    // Set by the owner before open(); all called on the main thread.
    std::function<bool(const TranslationLane&)> stillStored;
    std::function<void()> notify;
    std::function<void(const std::string& note)> gaveUp;  // already finished
    // Main thread, as what connected() says turns: true on attaching a socket, false on losing
    // it or closing.
    std::function<void(bool live)> onLive;
    bool emptyFifoOnAttach = false;

    // Main thread.
    void open();
    void finish();

    // Any thread.
    Snapshot snapshot() const;
    bool connected() const;
    bool closed() const;
    // Runs `f` with the lane's sound under its lock (its adding side and settings).
    template <class F>
    auto withSound(F f) {
        std::lock_guard l(lock_);
        return f(sound_);
    }
    // The one thread that takes the lane's sound: paced blocks, without a lock (see LaneSound::drain).
    std::span<const float> drain(double now) { return sound_.drain(now); }
    // The original offered to a guest lane: false while it has no socket.
    bool take(std::span<const float> stereo);
    void pushVoice(std::span<const std::int16_t> samples);

private:
    void attach(std::uint64_t generation, TranslateSession::Ticket ticket);
    void failed(std::uint64_t generation, TranslateSession::Minted result);
    void dropped(std::uint64_t generation);
    void retry(std::optional<std::string> reason);
    void giveUp(const std::string& note);
    bool current(std::uint64_t generation) const;
    void detach();
    void report(std::optional<std::chrono::steady_clock::time_point> startedAt);

    Service service_;
    mutable std::mutex lock_;
    std::shared_ptr<TranslateSocket> socket_;
    std::optional<std::chrono::steady_clock::time_point> startedAt_;
    std::uint64_t generation_ = 0;
    int failures_ = 0;
    bool closed_ = false;
    std::string status_, heard_, said_;
    LaneSound sound_;
};

} // namespace korvessa
