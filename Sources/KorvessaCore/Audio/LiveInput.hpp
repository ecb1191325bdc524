#pragma once
// A drift-corrected queue for a live source (camera or capture-card input, extra microphone,
// guest, page): it holds a small target fill and reads slightly faster or slower to keep it,
// so a source whose clock differs from the mix's neither runs dry nor builds delay.
// Any number of threads push (one at a time, behind a lock of their own); a producer that hands
// over every block from one thread takes a ring of its own instead and pushes without a lock,
// and what the rings bring at once sounds together. One thread, the mix's, pulls without a lock
// and without allocating.

#include "KorvessaCore/Audio/ProducerRings.hpp"
#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace korvessa {

class SampleRateConverter;

class LiveInput {
public:
    LiveInput();
    ~LiveInput();
    LiveInput(const LiveInput&) = delete;
    LiveInput& operator=(const LiveInput&) = delete;

    // Producers. Interleaved stereo at any rate; converted to 48 kHz on the way in.
    void push(std::span<const float> samples, double rate);
    // Any thread: the next pull starts afresh (what waits is dropped, the fill is primed again).
    void restart();

    // Rings of producers' own, besides the shared one.
    static constexpr std::size_t ownRings = 4;
    // A ring of one producer's own, kept until it is handed back; none when all are taken. Not on
    // a real-time thread: a slot's first use allocates its ring.
    std::optional<std::size_t> claim();
    void release(std::size_t slot);
    // The producer holding `slot`: 48 kHz interleaved stereo, what fits (whole frames), without a
    // lock.
    void pushOwn(std::size_t slot, std::span<const float> stereo);

    // The puller. Exactly 2 * frames samples, silence where nothing can be played.
    std::vector<float> pull(int frames, double extraDelayMs);
    // The same into a caller's buffer of 2 * frames samples (no allocation, no lock).
    void pull(std::span<float> out, double extraDelayMs);

    // For tests and diagnostics.
    double smoothedFill() const { return smoothFillSeen_.load(std::memory_order_relaxed); }
    double currentStep() const { return stepSeen_.load(std::memory_order_relaxed); }
    bool isPrimed() const { return primedSeen_.load(std::memory_order_relaxed); }
    // The puller: what waits, taken or not.
    std::size_t bufferedFrames() const;

private:
    void takeArrivals();

    using Rings = ProducerRings<ownRings>;
    Rings own_;

    // Producers' side.
    std::mutex producers_;
    std::unique_ptr<SampleRateConverter> converter_;
    double converterRate_ = 0;
    SpscRing<float> arrivals_;
    std::atomic<bool> restart_ {false};
    std::atomic<std::uint64_t> restartAt_ {0};  // the arrivals written before the restart

    // The puller's side.
    std::vector<float> buffer_;
    double position_ = 0;
    double smoothFill_ = 0;
    bool primed_ = false;
    std::atomic<double> smoothFillSeen_ {0}, stepSeen_ {1};
    std::atomic<bool> primedSeen_ {false};
};

} // namespace korvessa
