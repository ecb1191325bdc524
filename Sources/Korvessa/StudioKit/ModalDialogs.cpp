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

// Asks the window manager to keep a mapped window in the top layer (_NET_WM_STATE_ABOVE). The
// window's own flags stay as they are: changing them on a shown window makes it anew.
void raiseToTopLayer(QWidget* widget) {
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
    message.data.data32[0] = 1;  // add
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

} // namespace

void keepAbovePanels() {
    if (!qApp || qApp->property("korvessa.raisesModals").toBool()) return;
    qApp->setProperty("korvessa.raisesModals", true);
    qApp->installEventFilter(new Raiser(qApp));
}

} // namespace korvessa::ModalDialogs
