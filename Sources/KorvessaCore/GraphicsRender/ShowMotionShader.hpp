#pragma once
// The parameter block the motion shaders read, and the clock and level they follow.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "KorvessaCore/Picture/ShowMotionDraw.hpp"

namespace korvessa {

// The CPU copy of the shaders' MotionParams block (std140, 80 bytes).
struct MotionParams {
    std::array<float, 4> c1 {}, c2 {}, c3 {};
    float time = 0;
    float intensity = 0;
    float opacity = 0;
    float aspect = 0;
    std::int32_t preset = 0;
    float pulse = 0;
    std::int32_t pad1 = 0, pad2 = 0;
};
static_assert(sizeof(MotionParams) == 80, "MotionParams must match the shader block");

namespace ShowMotionShader {
MotionParams params(const ShowMotionDraw& draw, double aspect, float time);
// The smoothed voice level 0 ... 1; every call advances the smoothing.
float pulse();
// A new target level from the loudest bus peak (linear amplitude), none without buses.
void setLevel(std::optional<float> peak);
// Seconds for live motion: the host clock, wrapping every six hours; 0 while motion is held
// still because the desktop asks for less motion. Any thread.
float liveTime();
// Set from the desktop's setting by the application (main thread).
void setHeldStill(bool held);
// The desktop's reduce-motion choice: motion backgrounds stand still at time 0.
extern std::atomic<bool> reduceMotion;

// How a background is drawn to stay inside the frame budget of a software renderer: into a
// picture `divisor` times smaller on each side, scaled up with linear filtering, and redrawn
// `rate` times a second (0: every frame). Soft gradients and blurs lose nothing at a quarter
// size; points and thin lines keep more. A user background and one that follows the voice
// are drawn every frame, and a user background at full size (its content is unknown).
struct Plan {
    int divisor = 1;
    float rate = 0;
};
Plan plan(const ShowMotionDraw& draw);
// The internal size for an output size: each side divided and rounded up, at least 1.
std::pair<int, int> internalSize(int width, int height, int divisor);
// The time of the picture shown at `time`: the start of its own-rate period.
float pictureTime(float time, float rate);
} // namespace ShowMotionShader

} // namespace korvessa
