#include "Korvessa/Web/WebPageView.hpp"

#include "KorvessaWeb/WebPage.hpp"

#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <memory>

namespace korvessa {

WebPageView::WebPageView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WebPageView::setPage(WebPage* page) {
    page_ = page;
    update();
}

QRectF WebPageView::pictureRect() const {
    if (!page_) return rect();
    const double pageAspect = static_cast<double>(page_->width()) / std::max(1, page_->height());
    QRectF area = rect();
    if (area.width() / std::max(1.0, area.height()) > pageAspect) {
        const double w = area.height() * pageAspect;
        return QRectF(area.center().x() - w / 2, area.top(), w, area.height());
    }
    const double h = area.width() / pageAspect;
    return QRectF(area.left(), area.center().y() - h / 2, area.width(), h);
}

QPointF WebPageView::toPage(QPointF point) const {
    const QRectF shown = pictureRect();
    if (!page_ || shown.width() <= 0 || shown.height() <= 0) return point;
    return QPointF((point.x() - shown.left()) * page_->width() / shown.width(),
                   (point.y() - shown.top()) * page_->height() / shown.height());
}

void WebPageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!page_) return;
    const auto frame = page_->latest();
    if (!frame || !frame->buffer) return;
    const PixelBuffer& buffer = frame->buffer;
    const QImage image(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                       QImage::Format_ARGB32_Premultiplied);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image);
}

void WebPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (onResize && width() >= 3 && height() >= 3) onResize(width(), height());
}

void WebPageView::forwardMouse(QMouseEvent* event) {
    if (!page_) return;
    const QPointF at = toPage(event->position());
    QMouseEvent copy(event->type(), at, at, event->button(), event->buttons(), event->modifiers());
    page_->sendEvent(&copy);
    event->accept();
}

void WebPageView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    forwardMouse(event);
}
void WebPageView::mouseReleaseEvent(QMouseEvent* event) { forwardMouse(event); }
void WebPageView::mouseMoveEvent(QMouseEvent* event) { forwardMouse(event); }
void WebPageView::mouseDoubleClickEvent(QMouseEvent* event) { forwardMouse(event); }

void WebPageView::wheelEvent(QWheelEvent* event) {
    if (!page_) return;
    const QPointF at = toPage(event->position());
    QWheelEvent copy(at, at, event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                     event->inverted());
    page_->sendEvent(&copy);
    event->accept();
}

void WebPageView::keyPressEvent(QKeyEvent* event) {
    if (!page_) return;
    const std::unique_ptr<QKeyEvent> copy(event->clone());
    page_->sendEvent(copy.get());
    event->accept();
}

void WebPageView::keyReleaseEvent(QKeyEvent* event) {
    if (!page_) return;
    const std::unique_ptr<QKeyEvent> copy(event->clone());
    page_->sendEvent(copy.get());
    event->accept();
}

void WebPageView::inputMethodEvent(QInputMethodEvent* event) {
    if (!page_) return;
    const std::unique_ptr<QInputMethodEvent> copy(event->clone());
    page_->sendEvent(copy.get());
    event->accept();
}

void WebPageView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (page_) page_->setPageFocused(true);
}

void WebPageView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (page_) page_->setPageFocused(false);
}

} // namespace korvessa
