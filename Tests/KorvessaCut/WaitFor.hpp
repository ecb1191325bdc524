#pragma once
// Runs the event loop until `condition` holds or `milliseconds` pass; a miss says how long it
// waited. (Qt's QTRY macros return silently from a GoogleTest body when they time out, so they are
// not used.)

#include "Support/Eventually.hpp"

#include <QTest>

#include <chrono>

namespace korvessa::test {

template <typename Condition>
::testing::AssertionResult waitFor(Condition condition, int milliseconds = 10000) {
    // qWait also runs the deferred deletions a view's teardown leaves.
    const Waiting waiting {std::chrono::milliseconds(10), [](std::chrono::milliseconds step) { QTest::qWait(static_cast<int>(step.count())); }};
    return eventually(condition, std::chrono::milliseconds(milliseconds), waiting);
}

} // namespace korvessa::test
