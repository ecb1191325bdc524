#pragma once
// The settings files that could not be read and were kept aside under another name, so that
// the studio can tell the user once where the old file is. Any thread.

#include <filesystem>
#include <optional>

namespace korvessa::SettingsSetAside {

// The settings store kept `settingsFile` as `keptAs` and started empty.
void note(const std::filesystem::path& settingsFile, const std::filesystem::path& keptAs);
// Where `settingsFile` was kept since the last call for it; none when it read fine.
std::optional<std::filesystem::path> take(const std::filesystem::path& settingsFile);

} // namespace korvessa::SettingsSetAside
