#pragma once
// What the outputs read of the settings window the settings assembly last built.

namespace korvessa {

class DualSettingsPane;

// The vertical stream's fields of the settings window last built; none before.
DualSettingsPane* settingsDualPane();

} // namespace korvessa
