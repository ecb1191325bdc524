#pragma once
// The symbol images of the cut editor: our own small SVG drawings on a 24-unit square, drawn
// in one colour at any size. A name without a drawing draws nothing.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <cstddef>
#include <string_view>
#include <vector>

class QPainter;

namespace korvessa::CutSymbols {

bool has(std::string_view name);
std::vector<std::string_view> names();

// Draws the symbol into `rect` (kept square and centred) in `colour`.
void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour);
// The symbol as a square image of `size` logical pixels; null when the name has no drawing.
QPixmap pixmap(std::string_view name, const QColor& colour, int size, qreal devicePixelRatio = 1);
QIcon icon(std::string_view name, const QColor& colour, int size);

// How many symbol drawings were read from their SVG text so far (for tests).
std::size_t drawingsRead();

} // namespace korvessa::CutSymbols
