#pragma once
// Compiles and times a shader program made from outside text (a user background or transition)
// in a child process, korvessa-shader-check, under a deadline. llvmpipe cannot stop a draw once
// it runs, so a shader that never ends a frame must never run in the studio's own process: the
// child is killed instead and the studio keeps drawing.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::ShaderCheck {

enum class Kind { transition, motion };

struct Program {
    Kind kind = Kind::transition;
    std::string vertex;    // complete GLSL 450 texts
    std::string fragment;
    // Motion programs: the preset numbers to time; the result is the slowest (preset 0 alone
    // when empty).
    std::vector<int> presets;
};

struct Result {
    // checkerFailed: the child ended without an answer (killed, crashed in the driver);
    // unavailable: there is no checker, or it found no OpenGL 4.5.
    enum class Outcome { measured, compileFailed, timedOut, unavailable, checkerFailed };
    Outcome outcome = Outcome::unavailable;
    std::string log;            // the compiler's or linker's messages when compileFailed
    double milliseconds = 0;    // mean of frames 2-4 of four 1920 x 1080 draws (a transition's
                                // each the lesser of two); 0 without timing
    bool operator==(const Result&) const = default;
};

inline constexpr std::chrono::milliseconds kDeadline {20000};
// The built-in yardsticks are ours and known to end; they get longer on a busy machine.
inline constexpr std::chrono::milliseconds kReferenceDeadline {120000};

// Runs the check in a child process; never blocks longer than `deadline` (plus the kill).
Result run(const Program& program, std::chrono::milliseconds deadline = kDeadline);

// The child's side: builds the program on a private context and draws four frames.
Result measure(const Program& program);
// The child program's main: the request on stdin, the result on stdout.
int childMain();

} // namespace korvessa::ShaderCheck
