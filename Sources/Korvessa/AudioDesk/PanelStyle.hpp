#pragma once
// The shared look of the mixer, meters and mute badges: their signal colours (one value per
// appearance) and their fonts.

#include "Korvessa/Theme/ThemedColor.hpp"

#include <QFont>

namespace korvessa::PanelStyle {

inline ThemedColor green() { return ThemedColor::themed(QColor(0x30, 0xd1, 0x58), QColor(0x34, 0xc7, 0x59)); }
inline ThemedColor yellow() { return ThemedColor::themed(QColor(0xff, 0xd6, 0x0a), QColor(0xff, 0xcc, 0x00)); }
inline ThemedColor red() { return ThemedColor::themed(QColor(0xff, 0x45, 0x3a), QColor(0xff, 0x3b, 0x30)); }
inline ThemedColor separator() { return ThemedColor::ink(0.1); }

inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The interface font at a size in points (pixels at scale 1).
inline QFont font(int size, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

} // namespace korvessa::PanelStyle
