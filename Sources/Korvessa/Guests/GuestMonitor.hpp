#pragma once
// Lets the host hear the remote guests on the default output: one ring of sound per guest slot,
// mixed into a PipeWire playback stream at 48 kHz stereo. Guests reach the program through the
// audio desk whether or not this plays. Each slot's ring has one writer at a time (a flag that
// only writers and a clear take: a second writer at that instant loses its block rather than
// wait) and the playback callback takes no lock at all, so a network thread can never hold up
// the render, nor wait for another writer. Queues stay within 250 ms (then cut to the newest
// 100 ms), and a silent queue waits for 50 ms of sound before it plays.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/NotificationCenter.hpp"

namespace korvessa {

// The rings and their mix, without an output.
class GuestMonitorMix {
public:
    static constexpr std::int64_t kCapacity = 96000;  // floats: 1 s of stereo
    static constexpr std::int64_t kKeptWhenFull = 4800;
    static constexpr std::int64_t kTrimAbove = 24000;
    static constexpr std::int64_t kKeptAfterTrim = 9600;
    static constexpr std::int64_t kPrime = 4800;
    static constexpr int kSlots = 8;

    GuestMonitorMix();
    // Any thread. A trailing odd float is dropped. False when no slot is left for a new key.
    bool write(const std::string& slot, std::span<const float> stereo);
    // Playback thread; lock free. Adds every primed queue into interleaved stereo `out`
    // (`frames` frames, zeroed first) and clips to [-1, 1].
    void render(float* out, std::int64_t frames);
    // Any thread: every queue emptied.
    void clear();
    // Unplayed floats of a slot (0 for an unknown one).
    std::int64_t queued(const std::string& slot) const;

private:
    struct Ring {
        std::string key;  // set once, before the ring is published
        std::atomic_flag writing;  // a write or a clear is under way
        std::vector<float> samples;
        std::atomic<std::int64_t> written {0};  // absolute float counts
        std::atomic<std::int64_t> read {0};
        std::atomic<std::int64_t> dropBefore {0};  // the reader skips what lies before
        bool primed = false;  // the reader's own
    };
    Ring* find(const std::string& slot) const;
    Ring* findOrMake(const std::string& slot);
    std::mutex keys_;
    std::array<std::unique_ptr<Ring>, kSlots> owned_;  // under keys_
    // The rings made so far, for readers without the lock (the render thread among them).
    std::array<std::atomic<Ring*>, kSlots> rings_ {};
};

// The echo reference the monitor feeds with what it plays. Called on the monitor's PipeWire
// playback thread once per rendered block, outside every lock of ours: it must return at once.
class GuestMonitorReference {
public:
    static constexpr const char* thread = "the guest monitor's playback";
    virtual ~GuestMonitorReference() = default;
    // Whether this block goes to `feed`.
    virtual bool wanted() = 0;
    virtual void feed(const float* left, const float* right, std::int64_t frames) = 0;
};

class GuestMonitor {
public:
    static GuestMonitor& shared();
    // "korvessa.guest.monitor": on unless it holds the bool false.
    static bool enabled();
    // Any thread: queues a guest slot's sound (interleaved stereo, played as 48 kHz) and makes
    // sure the playback stream runs. While the stream runs, a block takes no lock and allocates
    // nothing: the setting is followed as it changes, not read per block.
    void play(const std::string& slot, std::span<const float> stereo);
    // Any thread: drops every queue and closes the stream; the next play opens it again.
    void stop();
    bool running() const { return running_.load(); }

    // Set while no stream plays (before the first play, or after stop()); borrowed, it
    // outlives the stream. None: nothing is fed.
    void setReference(GuestMonitorReference* reference) { reference_.store(reference, std::memory_order_release); }

    struct Output;
    ~GuestMonitor();

private:
    GuestMonitor();
    void ensureRunning();
    void render(float* out, std::int64_t frames);
    GuestMonitorMix mix_;
    std::mutex lock_;  // the stream's opening and closing, never the render
    std::unique_ptr<Output> output_;
    std::atomic<bool> running_ {false};
    std::atomic<GuestMonitorReference*> reference_ {nullptr};
    std::atomic<double> lastFailure_ {0};
    std::atomic<bool> enabled_ {true};
    NotificationObserver settingWatch_;
    std::vector<float> left_, right_;
};

} // namespace korvessa
