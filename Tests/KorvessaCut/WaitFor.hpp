#pragma once
// Runs the event loop until `condition` holds or `milliseconds` pass; true when it held. (Qt's
// QTRY macros return silently from a GoogleTest body when they time out, so they are not used.)

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace korvessa::test {

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace korvessa::test
