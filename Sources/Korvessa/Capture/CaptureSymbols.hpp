#pragma once
// The small symbols of the slot panes, drawn in code so they tint exactly: magnifiers, the
// reset arrow, the remove cross on its dark disc, the settings sliders and the look sparkles.

#include "Platform/Signal.hpp"

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QToolButton;
class QWidget;

namespace korvessa::CaptureSymbols {

// `name` is one of "minus.magnifyingglass", "plus.magnifyingglass", "arrow.counterclockwise",
// "xmark.circle.fill", "slider.horizontal.3", "sparkles"; `points` the symbol's size.
QIcon icon(const QString& name, double points, const QColor& tint, const QColor& secondary = QColor());

// The controls the slot panes share: a 12-point symbol button in the palette's button ink whose
// tool tip also describes its image, the remove button (a white cross on a dark disc), and a 12-point control label.
QToolButton* symbolButton(const QString& name, const QString& tip, QWidget* parent);
QToolButton* removeButton(const QString& tip, bool shown, QWidget* parent);
QLabel* controlLabel(const QString& text, QWidget* parent);

// The slot panes put their look and remove buttons in the top-right corner of the monitor, in
// its first 32 pixels; a badge pinned into that corner of the monitor starts this far down.
constexpr int monitorCornerClearance = 40;

// The zoom, remove and settings controls both slot panes carry, with the pop-over that holds
// the zoom buttons of a compact pane. Clicks go to the pane's callbacks as they are when clicked.
struct PaneControls {
    QToolButton* zoomOut;
    QToolButton* zoomIn;
    QToolButton* reset;
    QToolButton* remove;
    QToolButton* more;
    QFrame* settings;
};
// The pane's own reports the buttons send; the pane outlives its buttons.
struct PaneCallbacks {
    const Signal<>* zoomOut;
    const Signal<>* zoomIn;
    const Signal<>* reset;
    const Signal<>* remove;
};
PaneControls paneControls(QWidget* pane, const QString& removeTip, bool canRemove, bool compact, PaneCallbacks callbacks);

} // namespace korvessa::CaptureSymbols
