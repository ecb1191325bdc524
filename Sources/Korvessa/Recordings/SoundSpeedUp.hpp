#pragma once
// Plays stereo sound faster without raising its pitch, for the preview's fast forward: grains
// of 20 ms are taken `speed` times as far apart as they are laid down, each shifted a little
// (up to 5 ms) to where it best continues the sound already laid down, and cross-faded.

#include <cstddef>
#include <span>
#include <vector>

namespace korvessa {

class SoundSpeedUp {
public:
    explicit SoundSpeedUp(double speed);

    // Takes interleaved stereo at 48 kHz; appends what is ready to `out` (interleaved stereo).
    void process(std::span<const float> in, std::vector<float>& out);
    void reset();

    static constexpr std::size_t grain = 960;   // frames
    static constexpr std::size_t hop = grain / 2;
    static constexpr std::size_t search = 240;  // frames either way

private:
    std::size_t bestOffset(std::size_t nominal) const;

    double speed_;
    std::vector<float> input_;    // interleaved stereo not yet consumed
    std::vector<float> overlap_;  // the last grain's second half, windowed, still to be added
    double nextInput_ = 0;        // frame in `input_` where the next grain is due
    bool started_ = false;
    std::vector<float> window_;
};

} // namespace korvessa
