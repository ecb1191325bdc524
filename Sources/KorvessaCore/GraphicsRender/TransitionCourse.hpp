#pragma once
// The transition wrapper's values of the progress alone (korvessa_course, korvessa_turn), worked
// out once a frame on the processor as its bodies would work them out in every fragment: sin and
// cos of pi p, the ease in and out of p and its ease out; then the cosine and sine of a quarter
// turn eased in and out.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvessa {

struct TransitionCourse {
    float course[4];
    float turn[2];

    static TransitionCourse at(float progress) {
        const double x = std::clamp(static_cast<double>(progress), 0.0, 1.0);
        const double pi = std::numbers::pi;
        const double eased = x < 0.5 ? 4 * x * x * x : 1 - std::pow(2 - 2 * x, 3) / 2;
        const double easedOut = 1 - std::pow(1 - x, 3);
        // Sines from the nearer end: exactly 0 at the ends, as max(sin(p * PI), 0.0) and the turn's
        // cosine were in a fragment (sin(pi) in doubles is not, and a body that switches its grain
        // on where one is above 0 would end on a grainy picture).
        return {{static_cast<float>(std::sin(std::min(x, 1 - x) * pi)), static_cast<float>(std::cos(x * pi)),
                 static_cast<float>(eased), static_cast<float>(easedOut)},
                {static_cast<float>(std::sin((1 - eased) * pi / 2)), static_cast<float>(std::sin(eased * pi / 2))}};
    }
};

} // namespace korvessa
