#pragma once
// Shows a page's newest picture and hands the operator's mouse, wheel, keys, text input and drops
// to the page in page coordinates. Pinch, smart zoom and horizontal swipes (a gesture or a
// two-finger scroll) go to the owner. It reports its size so the page can follow it, and shows
// the pointer shape the page asks for.

#include "Platform/Signal.hpp"

#include <QWidget>

#include <optional>

class QNativeGestureEvent;

namespace korvessa {

class WebPage;

class WebPageView : public QWidget {
public:
    explicit WebPageView(QWidget* parent = nullptr);
    // The page shown and fed; none shows black.
    void setPage(WebPage* page);
    WebPage* page() const { return page_; }
    // Width over height the page is kept at inside the view (letterboxed); none fills the view.
    void setFrameAspect(std::optional<double> aspect);
    std::optional<double> frameAspect() const { return frameAspect_; }
    // The page's area in the view: the frame aspect's largest centred rectangle, else the view.
    QRectF pageArea() const;
    // Where the page's picture lies in the view (inside the page area, at the page's aspect).
    QRectF pictureRect() const;
    // The page's pointer shape, shown only while this window is active and the pointer is over it.
    void applyCursor(Qt::CursorShape shape);

    // Its page size changed (width, height in pixels, both above 2).
    Signal<int, int> onResize;
    // A horizontal swipe: true goes back, false forward.
    Signal<bool> onNavigateSwipe;
    // A pinch step (zoom levels to add) and a smart-zoom tap.
    Signal<double> onPinchZoom;
    Signal<> onSmartZoom;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the page

private:
    QPointF toPage(QPointF point) const;
    void forwardMouse(QMouseEvent* event);
    void gesture(QNativeGestureEvent* event);
    void noteScroll(QWheelEvent* event);
    void reportSize();

    WebPage* page_ = nullptr;
    std::optional<double> frameAspect_;
    QSize lastSize_;
    bool swipeArmed_ = true;
    double swipeSum_ = 0;
    Qt::ScrollPhase lastPhase_ = Qt::NoScrollPhase;
};

} // namespace korvessa
