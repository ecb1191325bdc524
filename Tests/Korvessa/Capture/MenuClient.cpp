// A Qt client for the capture tests: a plain window in one known colour with an open pop-up
// menu over part of it, as the studio shows one. Prints "ready <menu window id>" once the
// menu is on the screen; quits on "quit" or when stdin closes.

#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int x = argc > 1 ? std::atoi(argv[1]) : 100, y = argc > 2 ? std::atoi(argv[2]) : 100;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Menu client"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0x00, 0xff));
    window.setPalette(palette);
    window.setGeometry(x, y, 300, 200);
    window.show();
    QMenu menu(&window);
    for (int i = 0; i < 6; ++i) menu.addAction(QStringLiteral("Item %1").arg(i));
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        QTimer::singleShot(300, [&] {
            std::printf("ready %llu\n", static_cast<unsigned long long>(menu.winId()));
            std::fflush(stdout);
        });
    });
    QTimer::singleShot(300, [&] { menu.popup(window.mapToGlobal(QPoint(20, 20))); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0 || std::string_view(buffer, 4) == "quit") app.quit();
    });
    return app.exec();
}
