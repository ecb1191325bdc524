#pragma once
// Removes from the microphone the echo of what the loudspeakers play. The reference arrives
// on one thread, the microphone on another, both mono 48 kHz. Two engines, chosen once: the
// echo processor behind kvapm (with the optional echo gate), or, when that cannot be made,
// our own partitioned frequency-domain adaptive filter. The microphone's thread (the mix's)
// takes none of our locks and allocates nothing: switches and resets reach it as requests it
// carries out before its next block, figures leave it through atomics.

#include "KorvessaCore/Audio/EchoGate.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct KVAPM;

namespace korvessa {

class EchoCanceller {
public:
    struct Levels {
        float micIn, micOut, reference, gate, talking, coupling;
    };

    // `useProcessor` false skips the echo processor and runs the block filter (diagnostics).
    explicit EchoCanceller(int tailBlocks, bool useProcessor = true);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    void setOn(bool on);
    bool isOn();
    // Forgets what was learnt and held (filter, echo gate, held microphone, reference backlog);
    // stays on or off. For an audio path that was rebuilt under it.
    void reset();
    bool usesProcessor() const { return apm_ != nullptr; }

    void pushReference(const float* samples, std::int64_t count);
    void pushReference(const float* left, const float* right, std::int64_t frames);
    void process(float* samples, std::int64_t count);
    Levels takeLevels();

    float erleDB();
    float peakDelayMs();
    std::int64_t underruns();
    std::int64_t skips();
    std::int64_t processedBlocks();

    // The echo gate switch, read once per process.
    static bool gateOn();

    static constexpr int B = 256, H = 256, N = 512;

private:
    struct Fft;
    void resetBlockFilter();
    void clear();  // the microphone's thread
    void takeReference(float* into);
    void runBlock(const float* mic);
    void adapt(float mu);
    void locatePeak();
    void forward(const float* time, float* re, float* im);
    void inverse(const float* re, const float* im, float* time);
    void calibrate();

    const int P;
    std::unique_ptr<Fft> fft_;
    float roundTrip_ = 1.0f;

    std::vector<float> xr_, xi_, hr_, hi_;
    std::int64_t head_ = 0;
    std::vector<float> refHistory_;
    std::array<float, N> tbuf_ {};
    std::array<float, 256> yr_ {}, yi_ {}, er_ {}, ei_ {}, gr_ {}, gi_ {}, pw_ {}, tmp_ {};
    std::array<float, 256> refBlock_ {}, errBlock_ {}, echoBlock_ {}, prevRef_ {};

    std::int64_t blocks_ = 0;
    float refPower_ = 0, errorRatio_ = 1, residualRatio_ = 1;
    std::atomic<bool> resetWanted_ {false};
    std::atomic<std::int64_t> resetAt_ {0};  // the reference's write position at the reset
    bool converged_ = false;
    std::int64_t holdBlocks_ = 0, nearEndRun_ = 0, mismatchRun_ = 0;
    float gain_ = 1, micSmooth_ = 0;
    std::int64_t refRun_ = 0;
    float minCoupling_ = 1000000;
    std::vector<float> inQ_, outQ_;

    std::atomic<bool> on_ {false};
    KVAPM* apm_ = nullptr;
    std::array<float, 4096> mixScratch_ {};
    std::int64_t statCountdown_ = 0;

    // The reference: its producers take turns behind refLock_; the microphone's thread reads
    // behind refWrite_.
    std::vector<float> ring_;
    std::atomic<std::int64_t> refWrite_ {0};
    std::int64_t refRead_ = 0;
    bool refPrimed_ = false;
    std::atomic<bool> takesReference_ {false};
    std::mutex refLock_;

    std::array<float, 1440> micHold_ {};
    std::size_t micHoldAt_ = 0;
    EchoGate gate_;

    std::atomic<double> levelIn_ {0}, levelOut_ {0};
    std::atomic<std::int64_t> levelMic_ {0};
    double levelRef_ = 0;  // under refLock_
    std::int64_t levelRefCount_ = 0;
    std::atomic<float> erleDB_ {0}, peakDelayMs_ {0};
    std::atomic<std::int64_t> underruns_ {0}, skips_ {0}, processedBlocks_ {0};
};

} // namespace korvessa
