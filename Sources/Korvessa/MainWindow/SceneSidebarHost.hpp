#pragma once
// The view that carries the scenes board along the left or right window edge: the sidebar
// fill, a hairline and a seven-point resize strip on the inner edge, and a small button that
// reopens the board when it is collapsed. Also owns the persisted sidebar width.
// Collapsed and at its collapsed width, the host shows its reopen button alone: the board stays
// while the host slides there and hides when it arrives.

#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/Signal.hpp"

class QPushButton;

namespace korvessa {

class SidebarResizeHandle;

class SceneSidebarHost : public ThemedView {
public:
    enum class Edge { left, right };
    static constexpr const char* widthKey = "korvessa.sidebar.width";
    static constexpr double defaultWidth = 252;
    static constexpr int collapsedWidth = 32;

    explicit SceneSidebarHost(QWidget* parent = nullptr);

    // The reopen button was pressed, the edge dragged to a width, the edge double-clicked.
    Signal<> onReopen;
    Signal<double> onResize;
    Signal<> onResetWidth;

    Edge edge() const { return edge_; }
    void setEdge(Edge edge);
    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    bool resizable() const { return resizable_; }
    void setResizable(bool resizable);

    // Puts a board in the host, filling it; release takes it out (safe when it sits elsewhere).
    void embed(QWidget* board);
    void release(QWidget* board);
    QWidget* board() const { return board_; }

    QPushButton* reopenButton() const { return reopenButton_; }
    SidebarResizeHandle* handle() const { return handle_; }
    // The width from a pointer position in window coordinates; none without a window.
    std::optional<double> widthFromPointer(QPointF windowPoint) const;

    // The stored width, or 252 when the setting is absent or not a number.
    static double savedWidth();
    void retitle();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeEdges();
    void paintGlyph();
    void showBoardWhenOpen();
    Edge edge_ = Edge::left;
    bool collapsed_ = false;
    bool resizable_ = true;
    ThemedView* separator_;
    SidebarResizeHandle* handle_;
    Connections handleLinks_;
    QPushButton* reopenButton_;
    QWidget* board_ = nullptr;
};

} // namespace korvessa
