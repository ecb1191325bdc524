#pragma once
// Runs the event loop until `condition` holds or `milliseconds` pass; a miss says how long it
// waited. (Qt's QTRY macros return silently from a GoogleTest body when they time out, so they are
// not used.)

#include "Support/Eventually.hpp"
#include "Support/QtTestWait.hpp"

#include <chrono>

namespace korvessa::test {

template <typename Condition>
::testing::AssertionResult waitFor(Condition condition, int milliseconds = 10000) {
    return eventually(condition, std::chrono::milliseconds(milliseconds), Waiting {std::chrono::milliseconds(10), qtWaitBetween});
}

} // namespace korvessa::test
