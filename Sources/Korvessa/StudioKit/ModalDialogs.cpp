#include "Korvessa/StudioKit/ModalDialogs.hpp"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvessa::ModalDialogs {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Asks the window manager to keep a mapped window in the top layer (_NET_WM_STATE_ABOVE), or
// to let it go back among the others. The window's own flags stay as they are: changing them
// on a shown window makes it anew.
void raiseToTopLayer(QWidget* widget, bool add = true) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !widget->testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* connection = x11->connection();
    static const xcb_atom_t state = atom(connection, "_NET_WM_STATE");  // one connection per process
    static const xcb_atom_t above = atom(connection, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(widget->winId());
    message.type = state;
    message.data.data32[0] = add ? 1 : 0;  // add or remove
    message.data.data32[1] = above;
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// A window manager takes the state only for a window it manages, so the dialog is raised once
// its window is first exposed (mapped and managed), however late that comes on a busy machine.
class Raiser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, it sees every window's events.
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (!window || !window->isExposed()) return false;
            const auto found = pending_.find(window);
            if (found == pending_.end()) return false;
            const QPointer<QWidget> dialog = found->dialog;
            QObject::disconnect(found->gone);
            pending_.erase(found);
            QTimer::singleShot(0, dialog, [dialog] {
                if (!dialog || !dialog->isVisible()) return;
                raiseToTopLayer(dialog);
                dialog->raise();
                dialog->activateWindow();
            });
            return false;
        }
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || widget->windowModality() == Qt::NonModal) return false;
        QWindow* window = widget->windowHandle();
        if (!window || pending_.contains(window)) return false;
        pending_.insert(window, {widget, QObject::connect(window, &QObject::destroyed, this, [this, window] { pending_.remove(window); })});
        return false;
    }

private:
    struct Pending {
        QPointer<QWidget> dialog;
        QMetaObject::Connection gone;
    };
    QHash<QWindow*, Pending> pending_;
};

// Keeps one window in the panels' layer while it is the active window.
class FrontKeeper : public QObject {
public:
    explicit FrontKeeper(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            if (event->type() == QEvent::Show) {
                opening_ = true;
                // The native window exists from the first show; its exposure comes to it.
                if (QWindow* handle = window_->windowHandle(); handle && handle != handle_) {
                    handle_ = handle;
                    handle->installEventFilter(this);
                }
            }
            if (event->type() == QEvent::WindowActivate) bringForward(false);
            // Another window in front: this one goes back among the others, under the panels.
            if (event->type() == QEvent::WindowDeactivate) raiseToTopLayer(window_, false);
        } else if (event->type() == QEvent::Expose && opening_ && window_->windowHandle() == watched &&
                   window_->windowHandle()->isExposed()) {
            // Only a managed window takes the state: the first exposure after a show.
            opening_ = false;
            QTimer::singleShot(0, window_, [this] { bringForward(); });
        }
        return false;
    }

private:
    void bringForward(bool activate = true) {
        // Only a window manager has layers (and only it raises and activates).
        if (!window_->isVisible() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
        raiseToTopLayer(window_);
        window_->raise();
        if (activate) window_->activateWindow();
    }
    QWidget* window_;
    QPointer<QWindow> handle_;
    bool opening_ = false;
};

} // namespace

void keepInFrontWhileActive(QWidget* window) {
    if (!window || window->property("korvessa.keptInFront").toBool()) return;
    window->setProperty("korvessa.keptInFront", true);
    window->installEventFilter(new FrontKeeper(window));
}

void keepAbovePanels() {
    if (!qApp || qApp->property("korvessa.raisesModals").toBool()) return;
    qApp->setProperty("korvessa.raisesModals", true);
    qApp->installEventFilter(new Raiser(qApp));
}

} // namespace korvessa::ModalDialogs
