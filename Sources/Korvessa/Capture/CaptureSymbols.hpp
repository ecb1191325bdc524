#pragma once
// The small symbols of the slot panes, drawn in code so they tint exactly: magnifiers, the
// reset arrow, the remove cross on its dark disc, the settings sliders and the look sparkles.

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

namespace korvessa::CaptureSymbols {

// `name` is one of "minus.magnifyingglass", "plus.magnifyingglass", "arrow.counterclockwise",
// "xmark.circle.fill", "slider.horizontal.3", "sparkles"; `points` the symbol's size.
QIcon icon(const QString& name, double points, const QColor& tint, const QColor& secondary = QColor());

// The controls the slot panes share: a 12-point symbol button whose tool tip also describes its
// image, the remove button (a white cross on a dark disc), and a 12-point control label.
QToolButton* symbolButton(const QString& name, const QString& tip, QWidget* parent);
QToolButton* removeButton(const QString& tip, bool shown, QWidget* parent);
QLabel* controlLabel(const QString& text, QWidget* parent);

} // namespace korvessa::CaptureSymbols
