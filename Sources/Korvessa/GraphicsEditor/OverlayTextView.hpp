#pragma once
// The canvas's inline text editor: rich text typed straight over a text layer. It reports each
// change, Ctrl with "=", "+" or "-" as a size step, and Escape; Return starts a new line.
// Main thread.

#include <QTextEdit>

#include <functional>

namespace korvessa::graphicseditor {

class OverlayTextView final : public QTextEdit {
public:
    explicit OverlayTextView(QWidget* parent = nullptr);

    std::function<void()> onLiveChange;
    std::function<void(double factor)> onCommandScale;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace korvessa::graphicseditor
