#pragma once
// Whether an output keeps the program's frames: fed the running totals at each meter reading,
// it says when over the last few seconds the encoder left out more than a few of them, and
// how many a second it kept. Main thread.

#include <deque>
#include <optional>

namespace korvessa {

class OutputPace {
public:
    struct Behind {
        int kept = 0;     // frames a second the output kept
        int offered = 0;  // frames a second the program made
    };

    // `seconds` is the output's own time (paused time not counted).
    void note(double seconds, int kept, int dropped);
    void reset() { readings_.clear(); }
    std::optional<Behind> behind() const;

private:
    struct Reading {
        double seconds;
        int kept, dropped;
    };
    std::deque<Reading> readings_;
};

} // namespace korvessa
