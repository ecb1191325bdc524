#pragma once
// The Qt application object that fonts and widgets need, made once per test process.

#include <QApplication>

namespace korvessa::test {

// The process's application, made on first use on the platform the test main chose (offscreen
// unless QT_QPA_PLATFORM says otherwise).
QApplication& ensureApplication();

} // namespace korvessa::test
