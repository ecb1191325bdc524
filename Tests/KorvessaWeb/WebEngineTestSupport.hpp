#pragma once
// The engine for a test process: prepared before the one application object, then kept for the
// whole process (the engine cannot start twice in one process).

#include "KorvessaWeb/WebRuntime.hpp"
#include "Support/QtApplication.hpp"
#include "Support/Eventually.hpp"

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
inline ::testing::AssertionResult spinUntil(const std::function<bool()>& done, int timeoutMs) {
    return eventually(done, std::chrono::milliseconds(timeoutMs), Waiting {std::chrono::milliseconds(2), qtEventsBetween});
}

} // namespace korvessa::test
