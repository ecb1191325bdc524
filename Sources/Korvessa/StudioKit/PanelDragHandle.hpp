#pragma once
// Drag strips: PanelDragHandle resizes a panel along one of its edges (the owner applies the
// limits); SidebarResizeHandle is the scene sidebar's strip, reporting drags and double clicks.

#include "Platform/Signal.hpp"

#include <QWidget>

namespace korvessa {

class PanelDragHandle : public QWidget {
public:
    enum class Edge { left, right, top, bottom };

    explicit PanelDragHandle(QWidget* parent = nullptr);

    Edge edge = Edge::right;
    // What the handle asks its panel: its size as a drag starts. Borrowed, the panel outlives
    // its handle; without one a drag starts from 0.
    struct Panel {
        virtual ~Panel() = default;
        virtual double panelSize() const = 0;
    };
    void setPanel(const Panel* panel) { panel_ = panel; }
    // A drag step (the size the panel asks for), the drag's end, and a double click.
    Signal<double> onResize;
    Signal<> onResizeEnd;
    Signal<> onReset;

    bool dragging() const { return dragging_; }
    void setEdge(Edge edge);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const Panel* panel_ = nullptr;
    double startSize_ = 0;
    QPointF start_;
    bool dragging_ = false;
};

class SidebarResizeHandle : public QWidget {
public:
    explicit SidebarResizeHandle(QWidget* parent = nullptr);

    // A drag, with the pointer position in the window's coordinates; and a double click.
    Signal<QPointF> onDrag;
    Signal<> onDoubleClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace korvessa
