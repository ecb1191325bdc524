#pragma once
// Residual-echo gate behind the echo processor: learns how strongly the loudspeakers couple
// into the microphone and lowers the microphone to 0.125 while only the far end plays.
// The reference's thread adds references (one at a time), the microphone's thread processes
// without a lock; any thread takes the statistics.

#include "Platform/SeqLock.hpp"

#include <atomic>
#include <cstdint>
#include <span>

namespace korvessa {

class EchoGate {
public:
    struct Stats {
        float gain;
        float talking;
        float couplingDB;
    };

    void addReference(float power, std::int64_t count);
    void process(std::span<float> samples);
    void reset();
    Stats takeStats();

    // For tests and diagnostics.
    float currentGain() const { return gain_; }
    float coupling() const { return couplingSeen_.load(std::memory_order_relaxed); }

private:
    struct Reference {
        float slow = 0, peak = 0;
    };
    // The reference's side.
    float refSlow_ = 0, refFast_ = 0, refPeak_ = 0;
    std::atomic<bool> refReset_ {false};
    SeqLock<Reference> reference_;
    // The microphone's side.
    Reference seen_;
    float micSlow_ = 0, micFast_ = 0;
    float coupling_ = 0;
    std::int64_t activeSamples_ = 0;
    std::int64_t holdSamples_ = 0;
    float gain_ = 1.0f;
    std::atomic<float> couplingSeen_ {0};
    std::atomic<double> gainSum_ {0};
    std::atomic<std::int64_t> talkChunks_ {0};
    std::atomic<std::int64_t> chunks_ {0};
};

} // namespace korvessa
