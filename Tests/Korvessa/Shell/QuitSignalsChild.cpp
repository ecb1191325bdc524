// The second process of the quit signal tests: an application whose quit hook
//   quit_signals_child answers    ends the event loop at once;
//   quit_signals_child stuck      never gets to it (its main thread is busy for minutes).
// Prints "ready" once the signals are taken.
#include "Korvessa/Shell/QuitSignals.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool stuck = argc > 1 && std::strcmp(argv[1], "stuck") == 0;
    korvessa::QuitSignals quitSignals([&app] { app.quit(); });
    QTimer::singleShot(0, &app, [stuck] {
        std::printf("ready\n");
        std::fflush(stdout);
        if (stuck) std::this_thread::sleep_for(std::chrono::minutes(5));
    });
    return app.exec();
}
