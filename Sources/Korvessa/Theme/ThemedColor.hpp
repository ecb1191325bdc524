#pragma once
// Colours with one value for the dark and one for the light appearance, resolved each time a
// view paints, so switching the appearance needs no rebuilt views. A widget's appearance is
// the one its palette shows; `applyAppearance` gives a window the chosen one.

#include "Korvessa/Theme/AppAppearance.hpp"

#include <QColor>

class QPalette;
class QWidget;

namespace korvessa {

struct ThemedColor {
    QColor dark;
    QColor light;

    static ThemedColor themed(const QColor& dark, const QColor& light) { return {dark, light}; }
    // Grey levels and alpha, each 0 to 1.
    static ThemedColor themed(double darkWhite, double lightWhite, double alpha);
    // Hairlines, hover washes and separators: white ink on dark, black ink on light.
    static ThemedColor ink(double alpha);

    QColor resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
    QColor resolve(const QWidget* widget) const;

    bool operator==(const ThemedColor&) const = default;
};

// True when the widget currently shows a dark palette (the application's, for a widget with a
// style sheet).
bool isDarkAppearance(const QWidget* widget);

QPalette darkPalette();
QPalette lightPalette();

// Gives a window (may be null) and the whole application, menus and pop-up lists included, the
// appearance: the dark or light palette, or the desktop's own for `system`.
void applyAppearance(QWidget* window, AppAppearance appearance);

} // namespace korvessa
