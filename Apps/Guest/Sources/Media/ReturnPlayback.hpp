#pragma once
// The jitter buffer between the host's return mix, which arrives in network-sized blocks on
// the link's thread, and the output, which pulls sound on PipeWire's data thread at its own
// pace. A one-second ring of interleaved stereo at 48 kHz: playback starts once 80 ms are in
// hand, plays slightly faster while too much piles up, cuts back hard past 250 ms and fades
// across every gap and skip. Every played block goes to `onPlayed` (the echo reference).
//
// The render side only ever tries the ring lock: when `play` holds it, that call outputs a
// fade to silence instead of waiting, so the data thread never blocks on the link's thread.

#include "Platform/HostClock.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace korvessa {

class ReturnPlayback {
public:
    // In samples of the interleaved ring: two per frame.
    static constexpr int ringSamples = 96000;
    static constexpr int targetSamples = 7680;     // 80 ms, also the priming level
    static constexpr int catchUpAbove = 3840;      // 40 ms over the target
    static constexpr int trimAbove = 24000;        // 250 ms
    static constexpr int overflowDrop = 48000;     // half a second
    static constexpr int fadeFrames = 64;
    static constexpr double reportEvery = 5.0;

    using Clock = std::function<double()>;
    // The two channel blocks just handed to the output; on the data thread.
    using Played = std::function<void(const float* left, const float* right, int frames)>;
    using Report = std::function<void(const std::string& line)>;

    explicit ReturnPlayback(Clock clock = HostClock::nowSeconds);
    ReturnPlayback(const ReturnPlayback&) = delete;
    ReturnPlayback& operator=(const ReturnPlayback&) = delete;

    // Set before the output starts; not changed while it runs.
    void setOnPlayed(Played played) { onPlayed_ = std::move(played); }
    // Where the statistics lines go (the guest audio log unless told otherwise).
    void setOnReport(Report report) { onReport_ = std::move(report); }

    // Appends `frames` interleaved stereo frames; the link's thread.
    void play(const float* stereo, int frames);
    // Writes `frames` frames to the two channel buffers; the output's data thread. With a
    // buffer missing, whatever buffer there is gets zeros.
    void render(float* left, float* right, int frames);
    // Empties the ring; counters, fades and last values stay.
    void reset();

    // The guest's speakers are off: silence plays and the ring does not grow.
    std::atomic<bool> outputMuted {false};

    struct State {
        int readAt = 0, filled = 0;
        bool primed = false, blendPending = false;
        int underruns = 0, caughtUp = 0, trims = 0, playedFrames = 0;
        long missedLocks = 0;  // render calls that found `play` copying (since creation)
        double readFraction = 0;
        float lastLeft = 0, lastRight = 0;
    };
    State state();
    // Holds the ring lock as `play` does while copying (tests of the never-blocking render).
    std::unique_lock<std::mutex> holdRingForTesting() { return std::unique_lock(ringLock_); }

private:
    int produceLocked(float* left, float* right, int frames);
    void endRender(float* left, float* right, int frames, int produced, bool blend);

    Clock clock_;
    Played onPlayed_;
    Report onReport_;

    std::mutex ringLock_;
    std::array<float, ringSamples> ring_ {};
    int readAt_ = 0;
    int filled_ = 0;
    bool primed_ = false;
    int underruns_ = 0;
    int caughtUp_ = 0;
    int trims_ = 0;
    int playedFrames_ = 0;
    double lastReport_ = 0;
    double readFraction_ = 0;
    bool blendPending_ = false;
    // Render-thread only.
    float lastLeft_ = 0, lastRight_ = 0;
    // Render calls that found the lock taken: counted as dry spells, and the next sound fades in.
    std::atomic<int> missed_ {0};
    std::atomic<long> missedTotal_ {0};
};

} // namespace korvessa
