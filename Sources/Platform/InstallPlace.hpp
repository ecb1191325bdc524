#pragma once
// Where the running program is installed. "Installed" means living under /usr, /opt or the
// user's own ~/.local, or in any folder an install filled (it holds share/korvessa): the prefix
// is the folder above the program's bin/. A program run from a build tree is not installed
// (empty prefix).

#include <filesystem>
#include <string>

namespace korvessa::InstallPlace {

// The prefix of this process's program (/proc/self/exe), or empty.
std::filesystem::path prefix();
// The same rule for any program path and home folder.
std::filesystem::path prefixOf(const std::filesystem::path& program, const std::filesystem::path& home);
// A module the studio opens at first use, lib/korvessa-studio/<file>, found from this process's
// program up to three folders above it (the studio's bin, a build tree's, the portrait helper's).
std::filesystem::path studioModule(const std::string& file);

} // namespace korvessa::InstallPlace
