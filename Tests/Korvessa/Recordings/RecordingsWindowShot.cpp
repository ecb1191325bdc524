// Shows the recordings window over a folder, as the studio would, until its standard input
// closes; says "ready" once the preview and every thumbnail are drawn. Used under Xvfb.

#include "Korvessa/Recordings/MoviePlayer.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Platform/Qt/MainQueueBridge.hpp"

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace korvessa;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    MainQueueBridge bridge;
    const std::string folder = argv[1];
    QWidget mainWindow;
    mainWindow.setGeometry(60, 60, 1280, 800);
    struct Folder final : RecordingsDesk::Owner {
        std::string path;
        std::string recordingsFolder() const override { return path; }
    } owner;
    owner.path = folder;
    RecordingsDesk desk;
    desk.setOwner(&owner);
    desk.player().setSoundEnabled(false);
    desk.show(&mainWindow);

    // Each movie in turn: select it, wait for its picture, go to its end and report the clock,
    // which then shows the movie's length; the first one stays shown for the picture.
    QTimer poll;
    poll.setInterval(100);
    // The list fills once the window is up.
    int row = -1;
    bool listed = false, atEnd = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!listed) {
            if (desk.table()->rowCount() == 0) return;
            listed = true;
            row = desk.table()->rowCount() - 1;
        }
        for (int r = 0; r < desk.table()->rowCount(); ++r) {
            auto* picture = desk.table()->cellWidget(r, 0)->findChild<QLabel*>("picture");
            if (!picture || picture->pixmap().isNull()) return;
        }
        if (row < 0) return;
        if (desk.selectedURL() != desk.items()[static_cast<std::size_t>(row)].url) {
            desk.table()->selectRow(row);
            return;
        }
        if (desk.player().status() != MoviePlayer::Status::ready || desk.player().frame().isNull()) return;
        if (!atEnd) {
            desk.goEnd();
            atEnd = true;
            return;
        }
        std::printf("%s|%s\n", desk.items()[static_cast<std::size_t>(row)].name.c_str(),
                    desk.timeLabel()->text().toStdString().c_str());
        std::fflush(stdout);
        atEnd = false;
        if (--row < 0) {
            poll.stop();
            QTimer::singleShot(300, [] {
                std::puts("ready");
                std::fflush(stdout);
            });
        }
    });
    poll.start();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) app.quit();
    });
    return app.exec();
}
