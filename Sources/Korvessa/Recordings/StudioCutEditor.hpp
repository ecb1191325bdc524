#pragma once
// The lossless cut editor as the studio builds it for the recordings window: the editor's model
// and view over the window's own player, with finished exports shown in the file manager
// through `reveal`.

#include "Korvessa/Recordings/CutEditorHost.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class MoviePlayer;

std::unique_ptr<CutEditor> makeStudioCutEditor(MoviePlayer& player, std::function<void(const std::string& path)> reveal);

// Removes the editor's own work files that a crash left behind: hidden ".korvessa-*" files in
// `folders` and "CutExport_*" folders in the temporary folder. Called once at start-up.
void removeCutEditorLeftovers(const std::vector<std::filesystem::path>& folders);

} // namespace korvessa
