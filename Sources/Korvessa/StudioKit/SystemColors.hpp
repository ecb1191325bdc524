#pragma once
// The named colours of the main window's chrome (label inks, the accent, the signal colours),
// each with a dark and a light value resolved for the widget that paints.

#include "Korvessa/Theme/ThemedColor.hpp"

namespace korvessa::SystemColors {

ThemedColor label();           // primary text
ThemedColor secondaryLabel();
ThemedColor tertiaryLabel();
ThemedColor accent();          // the selection accent
ThemedColor red();
ThemedColor orange();
ThemedColor yellow();
ThemedColor green();
ThemedColor purple();
ThemedColor blue();

// The colour with its alpha multiplied by `alpha`.
ThemedColor withAlpha(const ThemedColor& colour, double alpha);

} // namespace korvessa::SystemColors
