#pragma once
// How the composition root builds the settings and mixer windows over the studio's parts.

#include "Korvessa/Shell/SettingsAssembly.hpp"

#include <memory>

namespace korvessa {

class AppDelegate;
class DualSettingsPane;

// The vertical stream's fields of the settings window last built; none before.
DualSettingsPane* settingsDualPane();

} // namespace korvessa
