#include "Korvessa/StudioKit/SystemColors.hpp"

namespace korvessa::SystemColors {

namespace {
ThemedColor pair(QRgb dark, QRgb light) { return {QColor::fromRgb(dark), QColor::fromRgb(light)}; }
} // namespace

ThemedColor label() { return {QColor(255, 255, 255, 216), QColor(0, 0, 0, 216)}; }
ThemedColor secondaryLabel() { return {QColor(235, 235, 245, 153), QColor(60, 60, 67, 153)}; }
ThemedColor tertiaryLabel() { return {QColor(235, 235, 245, 77), QColor(60, 60, 67, 77)}; }
ThemedColor accent() { return pair(0xff0a84ff, 0xff007aff); }
ThemedColor red() { return pair(0xffff453a, 0xffff3b30); }
ThemedColor orange() { return pair(0xffff9f0a, 0xffff9500); }
ThemedColor yellow() { return pair(0xffffd60a, 0xffffcc00); }
ThemedColor green() { return pair(0xff30d158, 0xff34c759); }
ThemedColor purple() { return pair(0xffbf5af2, 0xffaf52de); }
ThemedColor blue() { return pair(0xff0a84ff, 0xff007aff); }

ThemedColor withAlpha(const ThemedColor& colour, double alpha) {
    ThemedColor out = colour;
    out.dark.setAlphaF(static_cast<float>(colour.dark.alphaF() * alpha));
    out.light.setAlphaF(static_cast<float>(colour.light.alphaF() * alpha));
    return out;
}

} // namespace korvessa::SystemColors
