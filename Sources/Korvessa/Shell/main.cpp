// Process entry of the studio.

#include "Platform/Qt/MainQueueBridge.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QMainWindow>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error result, not a death
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korvessa Studio");
    QApplication::setOrganizationName("Korvessa");
    korvessa::MainQueueBridge mainQueue;

    QMainWindow window;
    window.setWindowTitle("Korvessa Studio");
    window.resize(1280, 800);
    window.show();

    const int status = app.exec();
    korvessa::UserDefaults::standard().synchronize();
    return status;
}
