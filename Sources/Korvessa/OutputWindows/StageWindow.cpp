/*
 * Keeps a content widget stretched over a black, frameless window that is kept out of the way of
 * the desktop. setContent() makes the widget a child, and the resize event keeps it at the
 * window's size. placeForCamera() describes the screens to BoardGeometry, applies the frame it
 * answers and returns the pixel size.
 */
#include "Korvessa/OutputWindows/StageWindow.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindowStateChangeEvent>

namespace korvessa {

namespace {
BoardGeometry::ScreenInfo infoOf(const QScreen& screen) {
    const QRect f = screen.geometry(), v = screen.availableGeometry();
    return {{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
            {double(v.x()), double(v.y()), double(v.width()), double(v.height())},
            screen.devicePixelRatio()};
}
} // namespace

StageWindow::StageWindow(QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::WindowStaysOnBottomHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    resize(1440, 1080);
    setContent(content);
}

void StageWindow::setContent(QWidget* content) {
    // The window becomes the content's parent and deletes it at the end, unless the content has
    // been moved elsewhere by then.
    if (content == content_) return;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }
}

void StageWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
}

void StageWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising does nothing.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

QSize StageWindow::placeForCamera(QSize size) {
    std::optional<BoardGeometry::ScreenInfo> main;
    std::vector<BoardGeometry::ScreenInfo> others;
    QScreen* primary = QGuiApplication::primaryScreen();
    // Falls back to the first listed screen; with no screens at all, main stays empty.
    if (!primary && !QGuiApplication::screens().isEmpty()) primary = QGuiApplication::screens().front();
    if (primary) main = infoOf(*primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) others.push_back(infoOf(*screen));
    // Qt's desktop runs y down; only the x placement and the size matter for the parked window.
    const auto place = BoardGeometry::placeForCamera({double(size.width()), double(size.height())}, main, others);
    // Casting drops fractions, so a width of 0.4 would become 0; at least one pixel is kept.
    const QRect frame(int(place.frame.x), int(place.frame.y), std::max(1, int(place.frame.width)),
                      std::max(1, int(place.frame.height)));
    if (geometry() != frame) setGeometry(frame);
    // A hidden window gets its resize event only when shown: place the content now.
    if (content_) content_->setGeometry(rect());
    lower();
    return {place.pixelWidth, place.pixelHeight};
}

// The window is owned here and is not shown by this constructor.
SlideOutput::SlideOutput(QWidget* content) : window_(std::make_unique<StageWindow>(content)) {}

} // namespace korvessa
