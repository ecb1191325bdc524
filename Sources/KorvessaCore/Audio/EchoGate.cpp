#include "KorvessaCore/Audio/EchoGate.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

void EchoGate::addReference(float power, std::int64_t count) {
    if (count <= 0 || !std::isfinite(power)) return;
    auto n = static_cast<float>(count);
    float a = std::exp(-n / 19200.0f), b = std::exp(-n / 1440.0f), c = std::exp(-n / 14400.0f);
    if (refReset_.exchange(false, std::memory_order_acq_rel)) refSlow_ = refFast_ = refPeak_ = 0;
    refSlow_ = (1 - a) * power + a * refSlow_;
    refFast_ = (1 - b) * power + b * refFast_;
    refPeak_ = std::max(refFast_, c * refPeak_);
    reference_.store({refSlow_, refPeak_});
}

void EchoGate::process(std::span<float> samples) {
    auto n64 = static_cast<std::int64_t>(samples.size());
    if (n64 <= 0) return;
    auto n = static_cast<float>(n64);
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    auto p = static_cast<float>(sum / static_cast<double>(n64));
    if (!std::isfinite(p)) return;
    // While the reference's side writes, the values it had.
    reference_.tryLoad(seen_);
    const float refSlow = seen_.slow, refPeak = seen_.peak;
    float a = std::exp(-n / 19200.0f), b = std::exp(-n / 1440.0f);
    micSlow_ = (1 - a) * p + a * micSlow_;
    micFast_ = (1 - b) * p + b * micFast_;

    bool talk = false;
    float target = 1.0f;
    auto noTalk = [&] {
        std::int64_t rest = holdSamples_ - n64;
        holdSamples_ = std::max<std::int64_t>(rest, 0);
        target = (coupling_ > 0 && activeSamples_ >= 96001 && rest < 1) ? 0.125f : 1.0f;
    };
    auto talkRule = [&] {
        holdSamples_ = 14400;
        target = 1.0f;
    };
    if (refSlow <= 4e-6f) {
        holdSamples_ = std::max<std::int64_t>(holdSamples_ - n64, 0);
    } else {
        activeSamples_ += n64;
        float ratio = micSlow_ / refSlow;
        if (coupling_ == 0) {
            if (activeSamples_ >= 28801) coupling_ = ratio;
            noTalk();
        } else if (micSlow_ > 4 * coupling_ * refSlow) {
            talk = true;
            coupling_ = std::max(std::min(ratio, coupling_ * std::pow(10.0f, (n / 48000.0f) * 1.0f / 10.0f)), 1e-6f);
            talkRule();
        } else {
            talk = micFast_ > 8 * coupling_ * std::max(refSlow, refPeak);
            if (ratio < coupling_) {
                coupling_ = std::max(coupling_ + (ratio - coupling_) * (1 - a) * 4, 1e-6f);
            } else {
                float r = talk ? 1.0f : 3.0f;
                coupling_ = std::max(std::min(ratio, coupling_ * std::pow(10.0f, (n / 48000.0f) * r / 10.0f)), 1e-6f);
            }
            if (talk)
                talkRule();
            else
                noTalk();
        }
    }
    float next = gain_ + (target - gain_) * (target < gain_ ? 0.3f : 0.5f);
    float step = (next - gain_) / n;
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] *= gain_ + static_cast<float>(i + 1) * step;
    gain_ = next;
    couplingSeen_.store(coupling_, std::memory_order_relaxed);
    double gains = gainSum_.load(std::memory_order_relaxed);
    while (!gainSum_.compare_exchange_weak(gains, gains + gain_, std::memory_order_relaxed)) {}
    if (holdSamples_ != 0 || talk) talkChunks_.fetch_add(1, std::memory_order_relaxed);
    chunks_.fetch_add(1, std::memory_order_relaxed);
}

// The microphone's thread.
void EchoGate::reset() {
    refReset_.store(true, std::memory_order_release);
    seen_ = {};
    micSlow_ = micFast_ = 0;
    coupling_ = 0;
    couplingSeen_.store(0, std::memory_order_relaxed);
    activeSamples_ = holdSamples_ = 0;
    gain_ = 1.0f;
    gainSum_.store(0);
    talkChunks_.store(0);
    chunks_.store(0);
}

EchoGate::Stats EchoGate::takeStats() {
    Stats stats {1.0f, 0.0f, -120.0f};
    const std::int64_t chunks = chunks_.exchange(0), talk = talkChunks_.exchange(0);
    const double gains = gainSum_.exchange(0);
    if (chunks > 0) {
        stats.gain = static_cast<float>(gains / static_cast<double>(chunks));
        stats.talking = static_cast<float>(talk) / static_cast<float>(chunks);
    }
    const float coupling = couplingSeen_.load();
    if (coupling > 0) stats.couplingDB = 10 * std::log10(coupling);
    return stats;
}

} // namespace korvessa
