#include "Korvessa/Recordings/SoundSpeedUp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvessa {

SoundSpeedUp::SoundSpeedUp(double speed) : speed_(std::max(1.0, speed)), window_(grain) {
    // A periodic Hann window: two of them half a grain apart add up to one.
    for (std::size_t i = 0; i < grain; ++i) window_[i] = 0.5f - 0.5f * static_cast<float>(std::cos(2 * M_PI * i / grain));
}

void SoundSpeedUp::reset() {
    input_.clear();
    overlap_.clear();
    nextInput_ = 0;
    started_ = false;
}

// The shift of the grain due at `nominal` whose first half best matches the tail laid down so far.
std::size_t SoundSpeedUp::bestOffset(std::size_t nominal) const {
    if (overlap_.empty() || nominal < search) return nominal;
    std::size_t best = nominal;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t at = nominal - search; at <= nominal + search; at += 4) {
        double score = 0;
        for (std::size_t i = 0; i < hop; i += 2) {
            const float mono = input_[2 * (at + i)] + input_[2 * (at + i) + 1];
            score += static_cast<double>(mono) * (overlap_[2 * i] + overlap_[2 * i + 1]);
        }
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    return best;
}

void SoundSpeedUp::process(std::span<const float> in, std::vector<float>& out) {
    input_.insert(input_.end(), in.begin(), in.end());
    if (!started_) {
        nextInput_ = static_cast<double>(search);
        started_ = true;
    }
    for (;;) {
        const auto nominal = static_cast<std::size_t>(nextInput_);
        if (2 * (nominal + search + grain) > input_.size()) break;
        const std::size_t at = bestOffset(nominal);
        // First half: cross-faded with the previous grain's tail and ready; second half kept.
        const std::size_t first = out.size();
        out.resize(first + 2 * hop);
        for (std::size_t i = 0; i < hop; ++i)
            for (std::size_t c = 0; c < 2; ++c) {
                const float sample = input_[2 * (at + i) + c] * window_[i];
                out[first + 2 * i + c] = sample + (overlap_.empty() ? 0.0f : overlap_[2 * i + c]);
            }
        overlap_.assign(2 * hop, 0.0f);
        for (std::size_t i = 0; i < hop; ++i)
            for (std::size_t c = 0; c < 2; ++c) overlap_[2 * i + c] = input_[2 * (at + hop + i) + c] * window_[hop + i];
        nextInput_ += speed_ * hop;
        // Drop what no later grain can reach.
        const auto keepFrom = static_cast<std::size_t>(std::max(0.0, nextInput_ - search));
        if (keepFrom > 0) {
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(2 * keepFrom));
            nextInput_ -= static_cast<double>(keepFrom);
        }
    }
}

} // namespace korvessa
