#pragma once
// The Qt application object that fonts and widgets need, made once per test process.

#include <QApplication>

#include <chrono>

namespace korvessa::test {

// The process's application, made on first use on the platform the test main chose (offscreen
// unless QT_QPA_PLATFORM says otherwise).
QApplication& ensureApplication();

// Between two looks of test::eventually in a widget test: Qt's events for up to `step`, then a
// pause for the rest of it.
void qtEventsBetween(std::chrono::milliseconds step);
// The same, and the main queue's due work after Qt's events.
void qtAndQueueBetween(std::chrono::milliseconds step);

} // namespace korvessa::test
