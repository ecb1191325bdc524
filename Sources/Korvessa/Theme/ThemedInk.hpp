#pragma once
// Texts, symbols and baked colours that keep a themed colour after they are made. A palette holds
// fixed colours, so a themed colour written into one once keeps the appearance of that moment;
// these resolve it again for the widget's own appearance each time that turns between dark and
// light, so a view built before the appearance is applied, or kept across a switch, stays
// readable.

#include "Korvessa/Theme/ThemedColor.hpp"

#include <QIcon>
#include <QString>

#include <functional>

class QWidget;

namespace korvessa {

// The widget's text ink (its WindowText and ButtonText roles) in `colour`, now and after every
// change of appearance; a later call replaces the colour.
void setThemedInk(QWidget* widget, const ThemedColor& colour);

// Runs `repaint` now and whenever the widget's appearance turns, for a themed colour baked into a
// picture, a rich text or a style sheet; a later call replaces it. It lives as long as the widget.
void followAppearance(QWidget* widget, std::function<void()> repaint);

// Repaints the widget whenever its appearance turns, for a view that resolves its themed colours
// as it paints: under a style sheet, Qt's own palette change never reaches it.
void repaintOnAppearanceChange(QWidget* widget);

// The symbol in `colour`, resolved for the application's appearance each time it is drawn (the
// disabled look comes from it as for any icon); null when the symbol has none.
QIcon themedSymbol(const QString& symbol, const ThemedColor& colour);

} // namespace korvessa
