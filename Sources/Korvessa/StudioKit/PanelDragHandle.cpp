#include "Korvessa/StudioKit/PanelDragHandle.hpp"

#include "Korvessa/StudioKit/SystemColors.hpp"

#include <QMouseEvent>
#include <QPainter>

namespace korvessa {

namespace {
// Window coordinates with y growing upwards, as the sizes are measured.
QPointF windowPoint(const QWidget* view, const QMouseEvent* event) {
    const QPointF p = view->mapTo(view->window(), event->position());
    return {p.x(), view->window()->height() - p.y()};
}
} // namespace

PanelDragHandle::PanelDragHandle(QWidget* parent) : QWidget(parent) { setEdge(Edge::right); }

void PanelDragHandle::setEdge(Edge e) {
    edge = e;
    setCursor(e == Edge::left || e == Edge::right ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void PanelDragHandle::mousePressEvent(QMouseEvent* event) {
    event->accept();
    startSize_ = panel_ ? panel_->panelSize() : 0;
    start_ = windowPoint(this, event);
    dragging_ = true;
    update();
}

void PanelDragHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // The second press of a double click resets; it starts no drag.
    dragging_ = false;
    update();
    onReset();
}

void PanelDragHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!dragging_) return;
    const QPointF p = windowPoint(this, event);
    double d = 0;
    switch (edge) {
    case Edge::left: d = -(p.x() - start_.x()); break;
    case Edge::right: d = p.x() - start_.x(); break;
    case Edge::top: d = p.y() - start_.y(); break;
    case Edge::bottom: d = start_.y() - p.y(); break;
    }
    onResize(startSize_ + d);
}

void PanelDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!dragging_) return;
    dragging_ = false;
    update();
    onResizeEnd();
}

void PanelDragHandle::paintEvent(QPaintEvent*) {
    if (!dragging_) return;
    QPainter painter(this);
    const QColor line = SystemColors::withAlpha(SystemColors::accent(), 0.75).resolve(this);
    if (edge == Edge::left || edge == Edge::right)
        painter.fillRect(QRectF(width() / 2.0 - 1, 0, 2, height()), line);
    else
        painter.fillRect(QRectF(0, height() / 2.0 - 1, width(), 2), line);
}

SidebarResizeHandle::SidebarResizeHandle(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeHorCursor); }

void SidebarResizeHandle::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SidebarResizeHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    onDoubleClick();
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!(event->buttons() & Qt::LeftButton) || !onDrag) return;
    onDrag(mapTo(window(), event->position()));
}

} // namespace korvessa
