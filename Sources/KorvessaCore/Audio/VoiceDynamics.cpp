#include "KorvessaCore/Audio/VoiceDynamics.hpp"
#include "KorvessaCore/Audio/AudioMath.hpp"

#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace VoiceDynamicsSettings {

namespace {
bool readBool(const char* key) {
    auto value = UserDefaults::standard().object(key);
    return value && value->is_boolean() && value->get<bool>();
}
} // namespace

bool levels() { return readBool(levelsKey); }
bool ducks() { return readBool(ducksKey); }

float duckDB() {
    auto value = UserDefaults::standard().object(duckDBKey);
    if (!value || !value->is_number()) return -12.0f;
    auto db = value->get<double>();
    return std::isfinite(db) ? static_cast<float>(db) : -12.0f;
}

} // namespace VoiceDynamicsSettings

void VoiceLeveler::process(std::span<float> samples, double rate) {
    if (samples.empty() || !(rate > 0)) return;
    double dt = static_cast<double>(samples.size()) / rate;
    float r = AudioMath::rms(samples);
    if (r > 0.004f) level += static_cast<float>(1 - std::exp(-dt / 0.4)) * (r - level);
    float desired = level > 0.004f ? 0.1f / level : gain;
    desired = std::clamp(desired, 0.5f, 4.0f);
    float peak = AudioMath::maxMagnitude(samples);
    if (desired * peak > 0.95f) desired = 0.95f / std::max(peak, 0.0001f);
    double tau = desired < gain ? 0.03 : 0.8;
    float next = gain + (desired - gain) * static_cast<float>(1 - std::exp(-dt / tau));
    float stepPerSample = (next - gain) / static_cast<float>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] *= gain + stepPerSample * static_cast<float>(i);
    gain = next;
}

float MusicDucker::step(std::span<const float> voice, float duckDB, bool active) {
    if (voice.empty()) return gain;
    double dt = static_cast<double>(voice.size()) / 48000.0;
    float r = AudioMath::rms(voice);
    float depth = std::pow(10.0f, duckDB / 20.0f);
    float target;
    if (active && r > 0.012f) {
        hold = 0.6;
        target = depth;
    } else {
        hold = std::max(hold - dt, 0.0);
        target = (active && hold > 0) ? depth : 1.0f;
    }
    double tau = target < gain ? 0.08 : 0.7;
    gain += (target - gain) * static_cast<float>(1 - std::exp(-dt / tau));
    return gain;
}

} // namespace korvessa
