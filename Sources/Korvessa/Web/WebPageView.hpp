#pragma once
// Shows a page's newest picture and hands the operator's mouse, wheel, keys and text input to
// the page in page coordinates. It reports its size so the page can follow it.

#include <QWidget>

#include <functional>

namespace korvessa {

class WebPage;

class WebPageView : public QWidget {
public:
    explicit WebPageView(QWidget* parent = nullptr);
    // The page shown and fed; none shows black.
    void setPage(WebPage* page);
    WebPage* page() const { return page_; }
    // Its size changed (width, height in pixels).
    std::function<void(int, int)> onResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the page

private:
    QRectF pictureRect() const;
    QPointF toPage(QPointF point) const;
    void forwardMouse(QMouseEvent* event);

    WebPage* page_ = nullptr;
};

} // namespace korvessa
