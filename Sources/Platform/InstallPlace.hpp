#pragma once
// Where the running program is installed. "Installed" means living under /usr, /opt or the
// user's own ~/.local, or in any folder an install filled (it holds share/korvessa): the prefix
// is the folder above the program's bin/. A program run from a build tree is not installed
// (empty prefix).

#include <filesystem>

namespace korvessa::InstallPlace {

// The prefix of this process's program (/proc/self/exe), or empty.
std::filesystem::path prefix();
// The same rule for any program path and home folder.
std::filesystem::path prefixOf(const std::filesystem::path& program, const std::filesystem::path& home);

} // namespace korvessa::InstallPlace
