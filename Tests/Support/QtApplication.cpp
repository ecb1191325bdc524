/*
 * Creates the QApplication on demand and fills the pauses of polling waits with event handling.
 * Both step functions time Qt's events first and spend only the remainder, asleep or in the main
 * DispatchQueue.
 */
#include "Support/QtApplication.hpp"

#include "Platform/DispatchQueue.hpp"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace korvessa::test {

QApplication& ensureApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    // Static because QApplication keeps a reference to argc and uses argv for as long as it lives.
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    // Never destroyed: tearing Qt down among the static objects at exit, after the test root
    // is gone, crashes inside Qt.
    return *new QApplication(argc, argv);
}

void qtEventsBetween(std::chrono::milliseconds step) {
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(step.count()));
    const auto left = step - std::chrono::milliseconds(timer.elapsed());
    if (left.count() > 0) std::this_thread::sleep_for(left);
}

void qtAndQueueBetween(std::chrono::milliseconds step) {
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(step.count()));
    const auto left = step - std::chrono::milliseconds(timer.elapsed());
    // The condition never holds, so the time limit ends the drain. Events that took 30 ms of a 20
    // ms step leave -10, raised to 0.
    DispatchQueue::main().drainUntil([] { return false; }, std::max(left, std::chrono::milliseconds(0)));
}

} // namespace korvessa::test
