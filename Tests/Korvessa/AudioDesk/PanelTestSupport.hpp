#pragma once
// What the panel tests share: pixels of a rendered widget.

#include "Support/QtApplication.hpp"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace korvessa::test {

inline QImage rendered(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Opaque colours close enough to count as the same.
inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace korvessa::test
