#pragma once
// The Stream Deck plug-in bundle: the manifest of the eight key actions, the scene key's
// property-inspector page, the launcher that starts this executable in its plug-in role, and the
// action icons, all written by the program. Linux has no Stream Deck software of its own, so
// the bundle is kept in the studio's data folder ("StreamDeck/Plugins"), where a Stream Deck host
// that takes such bundles can be pointed at it.

#include <filesystem>
#include <optional>
#include <string>

namespace korvessa::StreamDeckInstall {

inline constexpr const char* bundleName = "com.quillamer.korvessa.sdPlugin";

// <data folder>/StreamDeck/Plugins
std::filesystem::path pluginFolder();
std::filesystem::path bundleFolder();
// The bundle's manifest is there.
bool pluginPresent();
// No Stream Deck software of the maker exists for Linux: always false here.
bool streamDeckInstalled();

// The launcher for `executable`: it survives any quote in the path.
std::string launcher(const std::string& executable);
// The running program's file; the installed one when it cannot tell.
std::string executablePath();

// Writes the whole bundle (existing files are replaced); the first failure's description, or
// none. Draws text: needs a QGuiApplication.
std::optional<std::string> install(const std::string& executable = executablePath());

} // namespace korvessa::StreamDeckInstall
