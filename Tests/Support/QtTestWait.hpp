#pragma once
// Between two looks of test::eventually where a view's teardown leaves deferred deletions:
// QTest::qWait runs them along with Qt's events. Only for programs that link Qt's test library.

#include <QTest>

#include <chrono>

namespace korvessa::test {

inline void qtWaitBetween(std::chrono::milliseconds step) { QTest::qWait(static_cast<int>(step.count())); }

} // namespace korvessa::test
