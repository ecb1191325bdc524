#include "Korvessa/StudioKit/WindowPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace korvessa::WindowPlacement {

void keepOnScreen(QWidget* window, const QWidget* over) {
    if (!window) return;
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    QScreen* screen = nullptr;
    if (placed) screen = window->screen();
    if (!screen && over) screen = over->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    // The window manager's frame, where one is known already; else room for a title bar.
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    const int extraW = std::max(0, frame.width() - inner.width());
    const int extraH = std::max(placed ? 0 : 32, frame.height() - inner.height());
    const int width = std::min(inner.width(), free.width() - extraW);
    const int height = std::min(inner.height(), free.height() - extraH);
    if (width != inner.width() || height != inner.height()) {
        // A window of fixed size stays fixed, at the size that fits.
        if (window->minimumWidth() == window->maximumWidth()) window->setFixedWidth(width);
        if (window->minimumHeight() == window->maximumHeight()) window->setFixedHeight(height);
        window->resize(width, height);
    }
    QPoint topLeft = frame.topLeft();
    if (!placed && over) {
        const QRect anchor = over->frameGeometry();
        topLeft = anchor.center() - QPoint((width + extraW) / 2, (height + extraH) / 2);
    }
    topLeft.setX(std::clamp(topLeft.x(), free.left(), std::max(free.left(), free.right() + 1 - width - extraW)));
    topLeft.setY(std::clamp(topLeft.y(), free.top(), std::max(free.top(), free.bottom() + 1 - height - extraH)));
    if (topLeft != frame.topLeft()) window->move(topLeft);
}

void centreOnScreen(QWidget* window, const QWidget* over) {
    if (!window) return;
    QScreen* screen = over ? over->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    // Before the window manager framed it, room for a title bar.
    if (!window->isVisible() && frame.height() == window->height()) frame.setHeight(frame.height() + 32);
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace korvessa::WindowPlacement
