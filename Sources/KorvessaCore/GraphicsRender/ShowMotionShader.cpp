#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Platform/HostClock.hpp"

namespace korvessa {

namespace ShowMotionShader {

std::atomic<bool> reduceMotion {false};

namespace {

struct Level {
    std::mutex lock;
    float target = 0, smoothed = 0;
    double smoothedAt = 0;
};

Level& level() {
    static Level state;
    return state;
}

} // namespace

MotionParams params(const ShowMotionDraw& draw, double aspect, float time) {
    MotionParams p;
    p.c1 = {draw.c1[0], draw.c1[1], draw.c1[2], 1};
    p.c2 = {draw.c2[0], draw.c2[1], draw.c2[2], 1};
    p.c3 = {draw.c3[0], draw.c3[1], draw.c3[2], 1};
    p.time = time;
    p.intensity = draw.intensity;
    p.opacity = draw.opacity;
    p.aspect = aspect <= 0.1 || std::isnan(aspect) ? 0.1f : static_cast<float>(aspect);
    p.preset = draw.preset;
    p.pulse = draw.reactsToAudio ? pulse() : 0;
    return p;
}

float pulse() {
    // Less motion: no swell, and the smoothing waits where it is.
    if (reduceMotion.load(std::memory_order_relaxed)) return 0;
    auto& state = level();
    std::lock_guard guard(state.lock);
    const double now = HostClock::nowSeconds();
    double dt = std::min(now - state.smoothedAt, 0.25);
    if (!(dt > 0)) dt = 0;
    state.smoothedAt = now;
    const float rate = state.smoothed < state.target ? 9.0f : 1.6f;
    const float a = std::min(rate * static_cast<float>(dt), 1.0f);
    state.smoothed += (state.target - state.smoothed) * a;
    return state.smoothed;
}

void setLevel(std::optional<float> peak) {
    float value = -1.3f;
    if (peak && *peak > 0.00001f) value = (20.0f * std::log10(*peak) + 48.0f) / 40.0f;
    auto& state = level();
    std::lock_guard guard(state.lock);
    state.target = std::clamp(value, 0.0f, 1.0f);
}

float liveTime() {
    if (reduceMotion.load(std::memory_order_relaxed)) return 0.0f;
    return static_cast<float>(std::fmod(HostClock::nowSeconds(), 21600.0));
}

// One flag for every reader: live motion, the voice swell and the CPU gradients.
void setHeldStill(bool held) { reduceMotion.store(held, std::memory_order_relaxed); }

Plan plan(const ShowMotionDraw& draw) {
    if (!draw.customShader.empty()) return {};
    // Per preset: divisor, own rate (a whole number of frames at 30 per second). Points and
    // lines keep more of their size, and what drifts across the picture more of its rate;
    // the gradients move a few thousandths of the picture a second.
    static constexpr Plan presets[13] = {
        {4, 6},   // 0 gradient and noise
        {4, 6},   // 1 gradient and noise
        {3, 6},   // 2 stars
        {4, 6},   // 3 glow and noise
        {4, 6},   // 4 gradient and noise
        {5, 6},   // 5 soft discs
        {3, 10},  // 6 rays
        {3, 7.5}, // 7 lines
        {3, 6},   // 8 motes
        {3, 10},  // 9 soft bands
        {2, 6},   // 10 hexagons
        {4, 6},   // 11 four blended colours
        {4, 5},   // 12 stars and galaxies
    };
    Plan chosen = presets[std::min<int>(draw.preset, 12)];
    if (draw.reactsToAudio) chosen.rate = 0;
    return chosen;
}

std::pair<int, int> internalSize(int width, int height, int divisor) {
    const int d = std::max(divisor, 1);
    return {std::max((width + d - 1) / d, 1), std::max((height + d - 1) / d, 1)};
}

float pictureTime(float time, float rate) {
    if (!(rate > 0)) return time;
    return static_cast<float>(std::floor(static_cast<double>(time) * rate) / rate);
}

} // namespace ShowMotionShader
} // namespace korvessa
