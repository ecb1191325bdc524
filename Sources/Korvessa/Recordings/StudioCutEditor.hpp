#pragma once
// The lossless cut editor as the studio builds it for the recordings window: the editor's model
// and view over the window's own player, with finished exports shown in the file manager
// through `reveal`.

#include "Korvessa/Recordings/CutEditorHost.hpp"

#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class MoviePlayer;

std::unique_ptr<CutEditor> makeStudioCutEditor(MoviePlayer& player, std::function<void(const std::string& path)> reveal);

} // namespace korvessa
