#include "KorvessaCut/KeyCatcher.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace korvessa {

KeyCatcher::KeyCatcher(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool KeyCatcher::isTransportKey(int key) {
    return key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Left || key == Qt::Key_Right;
}

void KeyCatcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asked once the window has finished showing; a catcher gone by then is skipped.
    QTimer::singleShot(0, this, [self = QPointer<KeyCatcher>(this)] {
        if (self && self->window() && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

void KeyCatcher::mousePressEvent(QMouseEvent* event) {
    // A click on an empty part of the editor gives the transport keys back.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void KeyCatcher::keyPressEvent(QKeyEvent* event) {
    if (!isTransportKey(event->key())) {
        QWidget::keyPressEvent(event);  // ignored: goes on to the parent
        return;
    }
    if (onKey_) onKey_(event->key(), event->modifiers());
    event->accept();
}

} // namespace korvessa
