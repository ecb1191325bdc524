#include "Korvessa/StudioKit/StudioWindow.hpp"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QWindowStateChangeEvent>

namespace korvessa {

StudioWindow::StudioWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("mainWindow");
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    if (onCloseRequest) {
        // The owner decides: the quit may wait for a recording to be saved.
        event->ignore();
        onCloseRequest();
        return;
    }
    QMainWindow::closeEvent(event);
}

void StudioWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool fullScreen = isFullScreen();
    if (fullScreen != wasFullScreen_) {
        wasFullScreen_ = fullScreen;
        onFullScreenChange(fullScreen);
    }
    if (isMinimized()) onMiniaturize();
    onSeenChange();
}

void StudioWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    onSeenChange();
}

void StudioWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    onSeenChange();
}

} // namespace korvessa
