/*
 * Paints a page's latest frame and passes the user's input on to that page. pageArea is the space
 * offered to the page, reported through onResize, while pictureRect is where the current picture
 * really lies; painting and toPage both use the latter, so a click lands on the pixel under the
 * pointer. Pointer, wheel and drop events are rebuilt with page coordinates, and key and input
 * method events are cloned. Pinches, smart zooms and sideways swipes leave as signals instead.
 * Without a page the view stays black and input is not passed on.
 */
#include "Korvessa/Web/WebPageView.hpp"

#include "KorvessaWeb/WebPage.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QNativeGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace korvessa {

WebPageView::WebPageView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a pressed button must arrive too, or the page would get no hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Promises Qt that every pixel is painted, which the black fill at the start of paintEvent
    // fulfils.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
}

void WebPageView::setFrameAspect(std::optional<double> aspect) {
    // Zero, negative and NaN values all fail the comparison and mean no fixed aspect, so the page
    // gets the whole widget.
    frameAspect_ = aspect && *aspect > 0 ? aspect : std::nullopt;
    reportSize();
    update();
}

// The largest centred rectangle of the wanted aspect. At 16:9 in an 800 by 600 widget, 800 / 600
// is below 1.78, so the width stays 800, the height becomes 450 and the top lies at 300 - 225 =
// 75.
QRectF WebPageView::pageArea() const {
    const QRectF area = rect();
    if (!frameAspect_ || area.width() <= 2 || area.height() <= 2) return area;
    const double aspect = *frameAspect_;
    if (area.width() / area.height() > aspect) {
        const double w = area.height() * aspect;
        return QRectF(area.center().x() - w / 2, area.top(), w, area.height());
    }
    const double h = area.width() / aspect;
    return QRectF(area.left(), area.center().y() - h / 2, area.width(), h);
}

void WebPageView::reportSize() {
    const QRectF area = pageArea();
    const QSize size(static_cast<int>(std::lround(area.width())), static_cast<int>(std::lround(area.height())));
    // Repeats and collapsed sizes are not reported. A collapsed size is not remembered either, so
    // a view that shrinks to nothing and returns to its old size causes no report.
    if (size.width() <= 2 || size.height() <= 2 || size == lastSize_) return;
    lastSize_ = size;
    onResize(size.width(), size.height());
}

void WebPageView::applyCursor(Qt::CursorShape shape) {
    // Another window's pointer is not ours to change.
    if (!window() || !window()->isActiveWindow() || !rect().contains(mapFromGlobal(QCursor::pos()))) return;
    setCursor(shape);
}

void WebPageView::setPage(WebPage* page) {
    page_ = page;
    update();
}

// Fits by the page's own size, which can differ from pageArea while the page has not taken on a
// reported size. The picture then gets bars rather than being stretched.
QRectF WebPageView::pictureRect() const {
    if (!page_) return pageArea();
    const double pageAspect = static_cast<double>(page_->width()) / std::max(1, page_->height());
    const QRectF area = pageArea();
    if (area.width() / std::max(1.0, area.height()) > pageAspect) {
        const double w = area.height() * pageAspect;
        return QRectF(area.center().x() - w / 2, area.top(), w, area.height());
    }
    const double h = area.width() / pageAspect;
    return QRectF(area.left(), area.center().y() - h / 2, area.width(), h);
}

// With a 1280 by 720 page shown at 800 by 450 from y 75, the view point (400, 300) becomes (640,
// 360). Points on the bars are not clamped: (400, 0) gives y -120.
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
    // The local frame keeps the pixels alive while the QImage below wraps them without a copy.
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
    reportSize();
}

bool WebPageView::event(QEvent* event) {
    // QWidget has no separate handler for native gestures, so they are caught here before the
    // general dispatch.
    if (event->type() == QEvent::NativeGesture) {
        gesture(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void WebPageView::gesture(QNativeGestureEvent* event) {
    event->accept();
    if (!page_) return;
    switch (event->gestureType()) {
    case Qt::ZoomNativeGesture:
        onPinchZoom(event->value() * 4);
        break;
    case Qt::SmartZoomNativeGesture:
        onSmartZoom();
        break;
    case Qt::SwipeNativeGesture: {
        // The swipe's direction as an angle in degrees; its horizontal part decides.
        const double across = event->delta().x() != 0 ? event->delta().x() : std::cos(event->value() * M_PI / 180);
        if (std::abs(across) > 0.5) onNavigateSwipe(across > 0.5);
        break;
    }
    default:
        break;
    }
}

void WebPageView::noteScroll(QWheelEvent* event) {
    // A two-finger horizontal scroll that goes far enough pages back or forward, once per gesture.
    const Qt::ScrollPhase phase = event->phase();
    // Compared with the previous phase before lastPhase_ is overwritten, so only the first of a
    // run of momentum events counts as a start.
    const bool began = phase == Qt::ScrollBegin || (phase == Qt::ScrollMomentum && lastPhase_ != Qt::ScrollMomentum);
    lastPhase_ = phase;
    if (phase == Qt::ScrollEnd) {
        swipeArmed_ = true;
        swipeSum_ = 0;
        return;
    }
    if (event->pixelDelta().isNull()) return;  // a mouse wheel never navigates
    if (began) {
        swipeArmed_ = true;
        swipeSum_ = 0;
    }
    const double dx = event->pixelDelta().x(), dy = event->pixelDelta().y();
    // Only clearly sideways steps count: dx 10 with dy 4 passes, with dy 5 it does not. Steps of 2
    // or less are dropped as jitter.
    if (!swipeArmed_ || std::abs(dx) <= 2 || 2 * std::abs(dy) >= std::abs(dx)) return;
    swipeSum_ += dx;
    // Steps of 10 reach 90 at the ninth, which is not enough, and fire at the tenth. Steps the
    // other way subtract. Disarming stops further reports until the next start or end.
    if (std::abs(swipeSum_) > 90) {
        onNavigateSwipe(swipeSum_ > 0);
        swipeArmed_ = false;
        swipeSum_ = 0;
    }
}

void WebPageView::forwardMouse(QMouseEvent* event) {
    if (!page_) return;
    const QPointF at = toPage(event->position());
    // The page point serves as both local and global position, so the page sees no screen
    // coordinates. The copy lives on the stack and is valid only during the sendEvent call.
    QMouseEvent copy(event->type(), at, at, event->button(), event->buttons(), event->modifiers());
    page_->sendEvent(&copy);
    event->accept();
}

void WebPageView::mousePressEvent(QMouseEvent* event) {
    // Focus is requested first, so in an active window the page learns of it before the press
    // arrives.
    setFocus(Qt::MouseFocusReason);
    forwardMouse(event);
}
void WebPageView::mouseReleaseEvent(QMouseEvent* event) { forwardMouse(event); }
void WebPageView::mouseMoveEvent(QMouseEvent* event) { forwardMouse(event); }
void WebPageView::mouseDoubleClickEvent(QMouseEvent* event) { forwardMouse(event); }

// The page ends its hover effects only when told the pointer went.
void WebPageView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!page_) return;
    QEvent leave(QEvent::Leave);
    page_->sendEvent(&leave);
}

void WebPageView::wheelEvent(QWheelEvent* event) {
    if (!page_) return;
    // Watching for a swipe does not consume the scroll; the page still receives the same event
    // below.
    noteScroll(event);
    const QPointF at = toPage(event->position());
    QWheelEvent copy(at, at, event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                     event->inverted());
    page_->sendEvent(&copy);
    event->accept();
}

void WebPageView::keyPressEvent(QKeyEvent* event) {
    if (!page_) return;
    // Keys carry no position to convert, so a clone keeps text, modifiers and repeat state as they
    // are, and it is freed after the call.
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

// Drops reach the page at the same point; the first answer is at least a copy, later ones follow
// what the page accepted.
void WebPageView::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring the drag lets it go to another drop target while there is no page.
    if (!page_) return event->ignore();
    QDragEnterEvent copy(toPage(event->position()).toPoint(), event->possibleActions(), event->mimeData(), event->buttons(),
                         event->modifiers());
    page_->sendEvent(&copy);
    // A refusal by the page still counts as a copy. Qt sends no move events to a widget that
    // ignored the entry, so accepting here lets the drag go on to a spot the page may take.
    event->setDropAction(copy.isAccepted() && copy.dropAction() != Qt::IgnoreAction ? copy.dropAction() : Qt::CopyAction);
    event->accept();
}

void WebPageView::dragMoveEvent(QDragMoveEvent* event) {
    if (!page_) return event->ignore();
    QDragMoveEvent copy(toPage(event->position()).toPoint(), event->possibleActions(), event->mimeData(), event->buttons(),
                        event->modifiers());
    page_->sendEvent(&copy);
    // As on entry, an unaccepted copy leaves CopyAction and the move is accepted all the same.
    event->setDropAction(copy.isAccepted() && copy.dropAction() != Qt::IgnoreAction ? copy.dropAction() : Qt::CopyAction);
    event->accept();
}

void WebPageView::dragLeaveEvent(QDragLeaveEvent*) {
    if (!page_) return;
    QDragLeaveEvent copy;
    page_->sendEvent(&copy);
}

void WebPageView::dropEvent(QDropEvent* event) {
    if (!page_) return event->ignore();
    QDropEvent copy(toPage(event->position()), event->possibleActions(), event->mimeData(), event->buttons(), event->modifiers());
    page_->sendEvent(&copy);
    // The source is told its proposed action was taken, whatever the page answered on the copy.
    event->acceptProposedAction();
}

} // namespace korvessa
