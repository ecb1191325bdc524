#pragma once
// The canvas's inline text editor: rich text typed straight over a text layer. It reports each
// change, Ctrl with "=", "+" or "-" as a size step, and Escape; Return starts a new line.
// Main thread.

#include "Platform/Signal.hpp"

#include <QTextEdit>

namespace korvessa::graphicseditor {

class OverlayTextView final : public QTextEdit {
public:
    explicit OverlayTextView(QWidget* parent = nullptr);

    Signal<> onLiveChange;
    Signal<double> onCommandScale;  // the size factor of the step
    Signal<> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace korvessa::graphicseditor
