#include "Korvessa/GraphicsEditor/OverlayTextView.hpp"

#include <QKeyEvent>

namespace korvessa::graphicseditor {

OverlayTextView::OverlayTextView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("overlayTextView"));
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // The text stays readable over any picture; the caret is white, as on the program.
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    setCursorWidth(2);
    // The text lays out in the layer's own box, as the renderer lays it out: no room is taken
    // around it, or a title that fits on air would wrap here.
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    connect(this, &QTextEdit::textChanged, this, [this] { onLiveChange(); });
    hide();
}

void OverlayTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        onEscape();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const QString text = event->text();
        const int key = event->key();
        if (key == Qt::Key_Equal || key == Qt::Key_Plus || text == QLatin1String("=") || text == QLatin1String("+")) {
            onCommandScale(1.08);
            return;
        }
        if (key == Qt::Key_Minus || text == QLatin1String("-")) {
            onCommandScale(0.92);
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace korvessa::graphicseditor
