#pragma once
// One block of the program mix as the audio desk hands it to the outputs: interleaved stereo
// at 48 kHz and where it sits on the mix clock. The mix clock counts frames from its origin
// and follows the host clock, so an output places the block by its position rather than by
// the moment it dequeues it. Converts to the bare samples for outputs that only need those.

#include <cstdint>
#include <span>

namespace korvessa {

struct MixBlock {
    static constexpr std::int64_t rate = 48000;

    std::span<const float> samples;  // interleaved stereo
    // Frames since the mix clock's origin, of the block's first frame.
    std::int64_t position = 0;
    // The host clock (HostClock::nowNanos) at the mix clock's origin; fixed while the desk runs.
    std::int64_t originNanos = 0;

    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
    // The host time the block's first frame stands for.
    std::int64_t hostNanos() const {
        return originNanos + position / rate * 1'000'000'000 + position % rate * 1'000'000'000 / rate;
    }

    operator std::span<const float>() const { return samples; }
};

} // namespace korvessa
