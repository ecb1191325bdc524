#pragma once
// What the scenes board and the layout page ask of the window: the side panel the board sits
// in, the column of bar, tabs and panes the layout page takes the place of, and the strip
// above it. The window implements it. Main thread.

class QWidget;

namespace korvessa {

class SceneBoardView {
public:
    virtual ~SceneBoardView() = default;
    virtual void embedSceneBoard(QWidget* board) = 0;
    virtual QWidget* mainColumn() const = 0;
    virtual QWidget* titleStrip() const = 0;
};

} // namespace korvessa
