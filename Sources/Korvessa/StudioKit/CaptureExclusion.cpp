#include "Korvessa/StudioKit/CaptureExclusion.hpp"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvessa::CaptureExclusion {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void markWindow(xcb_window_t window, bool everyDesktop) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const std::uint32_t yes = 1, allDesktops = 0xFFFFFFFF;
    static const xcb_atom_t exclude = atom(connection, property);  // one connection per process
    if (exclude != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, exclude, XCB_ATOM_CARDINAL, 32, 1, &yes);
    if (everyDesktop)
        if (const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP"); desktop != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
}

// Marks studio windows as they appear, before they are mapped; lives as long as the
// application. Every shown window counts: widgets' windows and bare ones alike (the image
// that follows a drag, pop-ups of embedded pages).
class WindowMarker final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        if (watched->isWindowType()) {
            auto* window = static_cast<QWindow*>(watched);
            if (window->handle()) markWindow(static_cast<xcb_window_t>(window->winId()), false);
        } else if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->testAttribute(Qt::WA_WState_Created)) mark(widget, false);
        }
        return false;
    }
};

} // namespace

void markEveryWindow() {
    if (!qApp || qApp->property("korvessa.marksWindows").toBool()) return;
    qApp->setProperty("korvessa.marksWindows", true);
    qApp->installEventFilter(new WindowMarker(qApp));
}

void mark(QWidget* widget, bool everyDesktop) {
    if (!widget || !qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
    markWindow(static_cast<xcb_window_t>(widget->winId()), everyDesktop);
}

} // namespace korvessa::CaptureExclusion
