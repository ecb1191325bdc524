#pragma once
// How long the main thread stood still while something ran: a timer beats on it, and the
// longest gap between two beats (from the start to the first, and from the last to now) is how
// long the window gave no answer. A count of beats would ask for some even when the work was
// over before the first one was due.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace korvessa::test {

class MainThreadGaps {
public:
    using Clock = std::chrono::steady_clock;

    MainThreadGaps() : last_(Clock::now()) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
        timer_.start(5);
    }

    // The longest gap so far, the one still open included.
    std::chrono::milliseconds longest() {
        note();
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    void note() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_ {};
};

} // namespace korvessa::test
