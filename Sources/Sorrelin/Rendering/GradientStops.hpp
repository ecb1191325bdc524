#pragma once
// Gradient stops for QPainter that keep hard edges: Qt holds one colour per position, so two
// stops at one position (a colour that changes at once) would lose the earlier one and turn the
// edge into a ramp.

#include <QColor>
#include <QGradient>

#include <utility>
#include <vector>

namespace sorrelin {

// Stops in list order (positions clamped to 0...1, sorted stably, so equal positions keep their
// order) as Qt gradient stops; where several share a position, the first and the last of them
// stay, a hair apart, and the edge between them is sharp.
QGradientStops hardEdgeStops(std::vector<std::pair<double, QColor>> stops);

} // namespace sorrelin
