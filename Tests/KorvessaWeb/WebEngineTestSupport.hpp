#pragma once
// The engine for a test process: prepared before the one application object, then kept for the
// whole process (the engine cannot start twice in one process).

#include "KorvessaWeb/WebRuntime.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace korvessa::test {

inline QApplication& webApplication() {
    if (!QCoreApplication::instance()) {
        WebRuntime::Setup setup = WebRuntime::currentSetup();
        WebRuntime::prepare(setup);
    }
    return ensureApplication();
}

// Runs the Qt loop until `done` holds or the time is up; the last answer of `done`.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace korvessa::test
