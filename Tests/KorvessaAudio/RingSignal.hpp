#pragma once
// A test signal that names each frame: frame f carries (f + 1) / 2^24 on the left and its
// negation on the right, exact in 32-bit floats, so any copy can be checked bit for bit and
// told apart from silence.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

namespace korvessa::test {

inline float rampValue(std::uint64_t frame) {
    return static_cast<float>(static_cast<double>(frame % (1u << 24) + 1) / 16777216.0);
}

inline std::vector<float> rampFrames(std::uint64_t first, std::size_t count) {
    std::vector<float> samples(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        samples[2 * i] = rampValue(first + i);
        samples[2 * i + 1] = -rampValue(first + i);
    }
    return samples;
}

// The frame number a stereo frame carries (below 2^24), or none for silence and anything else.
inline std::optional<std::uint64_t> rampIndex(float left, float right) {
    if (!(left > 0.0f) || right != -left) return std::nullopt;
    const double scaled = static_cast<double>(left) * 16777216.0;
    const auto index = static_cast<std::uint64_t>(scaled) - 1;
    if (static_cast<double>(index + 1) != scaled || rampValue(index) != left) return std::nullopt;
    return index;
}

// A buffer read from a ring: `frames` consecutive signal frames from `first`, then `silent`
// silent frames, and nothing else (`wellFormed`).
struct ReadShape {
    std::optional<std::uint64_t> first;
    std::size_t frames = 0;
    std::size_t silent = 0;
    bool wellFormed = true;
    bool operator==(const ReadShape&) const = default;
};

inline ReadShape readShape(std::span<const float> samples) {
    ReadShape shape;
    const std::size_t total = samples.size() / 2;
    std::size_t i = 0;
    for (; i < total; ++i) {
        auto index = rampIndex(samples[2 * i], samples[2 * i + 1]);
        if (!index) break;
        if (!shape.first) shape.first = index;
        else if (*index != *shape.first + shape.frames) break;
        ++shape.frames;
    }
    for (; i < total; ++i) {
        if (samples[2 * i] != 0.0f || samples[2 * i + 1] != 0.0f) {
            shape.wellFormed = false;
            return shape;
        }
        ++shape.silent;
    }
    return shape;
}

inline ReadShape frames(std::uint64_t first, std::size_t count, std::size_t silent) {
    return {first, count, silent, true};
}
inline ReadShape silence(std::size_t count) { return {std::nullopt, 0, count, true}; }

inline std::ostream& operator<<(std::ostream& out, const ReadShape& shape) {
    out << "{";
    if (shape.first) out << "frames " << *shape.first << ".." << *shape.first + shape.frames - 1 << ", ";
    return out << shape.silent << " silent" << (shape.wellFormed ? "" : ", then other data") << "}";
}

} // namespace korvessa::test
