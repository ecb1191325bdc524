#pragma once
// Drag strips: PanelDragHandle resizes a panel along one of its edges (the owner applies the
// limits); SidebarResizeHandle is the scene sidebar's strip, reporting drags and double clicks.

#include <QWidget>

#include <functional>

namespace korvessa {

class PanelDragHandle : public QWidget {
public:
    enum class Edge { left, right, top, bottom };

    explicit PanelDragHandle(QWidget* parent = nullptr);

    Edge edge = Edge::right;
    std::function<double()> currentSize;
    std::function<void(double)> onResize;
    std::function<void()> onResizeEnd;
    std::function<void()> onReset;

    bool dragging() const { return dragging_; }
    void setEdge(Edge edge);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double startSize_ = 0;
    QPointF start_;
    bool dragging_ = false;
};

class SidebarResizeHandle : public QWidget {
public:
    explicit SidebarResizeHandle(QWidget* parent = nullptr);

    // The pointer position in the window's coordinates.
    std::function<void(QPointF)> onDrag;
    std::function<void()> onDoubleClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace korvessa
