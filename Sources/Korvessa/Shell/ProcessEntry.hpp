#pragma once
// The process entry: one executable, three roles (the studio, the standby screen, the control
// surface plug-in), chosen from the command line before any window exists.

#include <span>
#include <string>
#include <string_view>

namespace korvessa::ProcessEntry {

enum class Role { controlSurfacePlugin, standby, studio };

inline constexpr const char* pluginArgument = "--streamdeck-plugin";
inline constexpr const char* standbyArgument = "--standby";
inline constexpr const char* standbyIdentifier = "com.quillamer.korvessa.duriz";

// `identifier` stands for the bundle identifier: the file name the program was started under.
Role role(std::span<const std::string> arguments, std::string_view identifier);

int run(int argc, char** argv);

} // namespace korvessa::ProcessEntry
