#pragma once
// The symbol images of the windows' buttons: each symbol name maps to an icon of the
// installed desktop icon theme, or to a small line drawing of our own where the theme has
// none. A name without an image gives a null icon (the button keeps only its title).

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

namespace korvessa::SymbolImages {

// The icon theme's name for a symbol, or empty when the table has none.
QString themeName(const QString& symbol);
// The icon of a symbol drawn in the application palette's button ink, read at each paint so it
// follows the appearance; null when it has none.
QIcon icon(const QString& symbol);
// The symbol drawn in the colour `ink` answers for the icon's mode, asked at each paint so a
// colour that follows the appearance is followed too; an invalid answer leaves that mode's look
// to the style (drawn from the normal one). Null when the symbol has none.
QIcon inked(const QString& symbol, std::function<QColor(QIcon::Mode)> ink);
// The symbol drawn in one colour at a square pixel size (a template image); null when none.
QIcon tinted(const QString& symbol, const QColor& colour, int pixelSize);
// Makes the icon theme findable when the platform names none (offscreen, bare X sessions).
void ensureIconTheme();

} // namespace korvessa::SymbolImages
