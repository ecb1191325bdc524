#pragma once
// The small symbols of the slot panes, drawn in code so they tint exactly: magnifiers, the
// reset arrow, the remove cross on its dark disc, the settings sliders and the look sparkles.

#include <QColor>
#include <QIcon>
#include <QString>

namespace korvessa::CaptureSymbols {

// `name` is one of "minus.magnifyingglass", "plus.magnifyingglass", "arrow.counterclockwise",
// "xmark.circle.fill", "slider.horizontal.3", "sparkles"; `points` the symbol's size.
QIcon icon(const QString& name, double points, const QColor& tint, const QColor& secondary = QColor());

} // namespace korvessa::CaptureSymbols
