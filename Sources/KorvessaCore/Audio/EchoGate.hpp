#pragma once
// Residual-echo gate behind the echo processor: learns how strongly the loudspeakers couple
// into the microphone and lowers the microphone to 0.125 while only the far end plays.

#include <cstdint>
#include <mutex>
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
    float coupling() const { return coupling_; }

private:
    std::mutex lock_;
    float refSlow_ = 0, refFast_ = 0, refPeak_ = 0;
    float micSlow_ = 0, micFast_ = 0;
    float coupling_ = 0;
    std::int64_t activeSamples_ = 0;
    std::int64_t holdSamples_ = 0;
    float gain_ = 1.0f;
    double gainSum_ = 0;
    std::int64_t talkChunks_ = 0;
    std::int64_t chunks_ = 0;
};

} // namespace korvessa
