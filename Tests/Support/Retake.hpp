#pragma once
// A measurement a busy machine can spoil is taken again, a bounded number of times, and every
// retake is logged with its reason and counted in the test's result ("retakes"), so a test
// that passes only on its third take shows as such.

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>

namespace korvessa::test {

// do { ...one take... } while (takes.again(spoiled, [&] { return why; }));
class Retakes {
public:
    Retakes(std::string what, int most) : what_(std::move(what)), most_(most) {}

    // True when the take just made was spoiled and another may be made; that retake is logged
    // with `why()` and counted.
    template <class Why>
    bool again(bool spoiled, Why&& why) {
        if (!spoiled || taken_ + 1 >= most_) return false;
        ++taken_;
        std::cerr << "[ RETAKE   ] " << what_ << ": take " << taken_ + 1 << " of " << most_ << " (" << why() << ")"
                  << std::endl;
        ::testing::Test::RecordProperty("retakes", taken_);
        return true;
    }
    bool again(bool spoiled) {
        return again(spoiled, [] { return std::string("spoiled"); });
    }
    int retakes() const { return taken_; }

private:
    std::string what_;
    int most_;
    int taken_ = 0;
};

// The same for a take that returns its result: `take(n)` for n = 0, 1, ... until `good(result)`
// holds or `most` takes were made; the last result. `why(result)` says what spoiled a take.
template <class Take, class Good, class Why>
auto retake(const std::string& what, int most, Take&& take, Good&& good, Why&& why) {
    Retakes takes(what, most);
    auto result = take(0);
    while (takes.again(!good(result), [&] { return why(result); })) result = take(takes.retakes());
    return result;
}

} // namespace korvessa::test
