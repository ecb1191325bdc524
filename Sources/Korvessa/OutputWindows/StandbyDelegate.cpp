/*
 * Stops the virtual display and quits once launching is done, and can put a standby window on a
 * screen found by name. rescreen() looks up the screen, and place() reuses the window it gets or
 * builds one.
 */
#include "Korvessa/OutputWindows/StandbyDelegate.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "Korvessa/OutputWindows/BrandStandby.hpp"
#include "Korvessa/OutputWindows/StageWindow.hpp"

namespace korvessa {

// Defined here because destroying the unique_ptr needs the complete StageWindow, which the header
// merely declares.
StandbyDelegate::StandbyDelegate() = default;
StandbyDelegate::~StandbyDelegate() = default;

void StandbyDelegate::applicationDidFinishLaunching() {
    display_.stop();
    QCoreApplication::quit();
}

void StandbyDelegate::park() {
    // No virtual display can run here, so there is nothing to move.
    if (!display_.isRunning()) return;
}

void StandbyDelegate::rescreen() {
    park();
    if (QScreen* named = screen("Korvessa")) {
        StageWindow* window = place(stageWindow_.get(), named);
        // Resetting to the pointer already held would delete the window still in use.
        if (window != stageWindow_.get()) stageWindow_.reset(window);
    }
}

QScreen* StandbyDelegate::screen(const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name().compare(wanted, Qt::CaseInsensitive) == 0) return screen;
    return nullptr;
}

StageWindow* StandbyDelegate::place(StageWindow* window, QScreen* screen) {
    // The false argument leaves the shimmer off.
    if (!window) window = new StageWindow(new BrandStandby(false));
    if (screen) window->setGeometry(screen->geometry());
    window->show();
    return window;
}

} // namespace korvessa
