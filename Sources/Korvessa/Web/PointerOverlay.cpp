/*
 * Paints the look from `PointerLooks` at `hotSpot`. The public fields trigger no repaint
 * themselves, so whoever changes them calls `update()`.
 */
#include "Korvessa/Web/PointerOverlay.hpp"

#include "Korvessa/Web/PointerLooks.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QPainter>
#include <QPointer>

namespace korvessa {

PointerOverlay::PointerOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // The notice arrives through the main queue, so the guarded pointer covers a widget destroyed
    // before it is delivered.
    lookChanged_ = NotificationCenter::defaultCenter().addObserver(
        PointerLooks::didChange, nullptr, &DispatchQueue::main(), [self = QPointer<PointerOverlay>(this)](const Notification&) {
            if (self) self->update();
        });
}

void PointerOverlay::paintEvent(QPaintEvent*) {
    if (!showsPointer || !hotSpot) return;
    QPainter painter(this);
    PointerLooks::draw(painter, PointerLooks::current(), *hotSpot, rect(), 1);
}

} // namespace korvessa
