#pragma once
// What the translation studio tests share: the service of the settings on the tests' fake, the
// user's own speakers as the default sink of the private PipeWire, and what a recording holds.

#include "../../KorvessaCore/Translation/TranslationServiceFake.hpp"
#include "Support/PrivatePipeWire.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvessa::test {

// A null sink named `name`, made the default output; false when PipeWire refused either.
inline bool addDefaultSpeakers(const PrivatePipeWire& pipewire, const std::string& name) {
    return pipewire.tool({"pw-cli", "create-node", "adapter",
                          "{ factory.name=support.null-audio-sink node.name=" + name +
                              " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"}) == 0 &&
           pipewire.tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"" + name + "\" }",
                          "Spa:String:JSON"}) == 0;
}

// 10 ms stretches of the left side louder than `quietest` (RMS), by the pitch their zero
// crossings give: the fake service speaks at 440 Hz, then 660 Hz; a 1000 Hz tone's stretches
// are also kept with their peaks. `otherApart` counts the other stretches more than 100 ms from
// any at 440 or 660 Hz: a tone cut by a late graph cycle leaves other pitches around its own
// pieces, while speech fills the time between the tones.
struct Stretches {
    int at440 = 0, at660 = 0, other = 0, otherApart = 0;
    std::vector<float> tonePeaks;
    float loudestTone() const { return tonePeaks.empty() ? 0 : *std::max_element(tonePeaks.begin(), tonePeaks.end()); }
    // The peak below which `share` of the tone's stretches lie.
    float tonePeak(double share) const {
        if (tonePeaks.empty()) return 0;
        std::vector<float> sorted = tonePeaks;
        const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(share * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), at, sorted.end());
        return *at;
    }
};
inline Stretches stretches(const std::vector<float>& stereo, double quietest = 0.05) {
    constexpr std::size_t window = 480;
    Stretches out;
    const std::size_t frames = stereo.size() / 2;
    std::vector<long> tones, others;  // window numbers
    for (std::size_t at = 0; at + window <= frames; at += window) {
        double sum = 0;
        float peak = 0;
        int crossings = 0;
        for (std::size_t k = at; k < at + window; ++k) {
            const float s = stereo[2 * k];
            sum += double(s) * s;
            peak = std::max(peak, std::fabs(s));
            if (k > at && (s < 0) != (stereo[2 * (k - 1)] < 0)) ++crossings;
        }
        if (std::sqrt(sum / window) < quietest) continue;
        const double pitch = crossings / 2.0 / 0.01;
        const long n = static_cast<long>(at / window);
        if (std::fabs(pitch - 440) <= 60) {
            ++out.at440;
            tones.push_back(n);
        } else if (std::fabs(pitch - 660) <= 60) {
            ++out.at660;
            tones.push_back(n);
        } else {
            ++out.other;
            others.push_back(n);
            if (std::fabs(pitch - 1000) <= 80) out.tonePeaks.push_back(peak);
        }
    }
    for (long n : others) {
        const auto next = std::lower_bound(tones.begin(), tones.end(), n);
        const bool near = (next != tones.end() && *next - n <= 10) || (next != tones.begin() && n - *(next - 1) <= 10);
        if (!near) ++out.otherApart;
    }
    return out;
}

} // namespace korvessa::test
