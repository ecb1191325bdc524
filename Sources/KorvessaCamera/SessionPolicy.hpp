#pragma once
// The session's policy for the virtual cameras' readers that comes with the camera service: the
// session manager's (WirePlumber 0.4, Lua) links each further reader of a camera to a node of its
// own and keeps readers while the service restarts; a PipeWire client rule keeps such readers
// running meanwhile. Installing copies them into the user's config folder, the script before the
// drop-in that loads it (a drop-in naming a missing script stops WirePlumber). The client rule
// holds for each reader started from then on; the session manager's policy from WirePlumber's
// next start, which is never forced here.

#include "Platform/Expected.hpp"

#include <filesystem>

namespace korvessa::SessionPolicy {

inline constexpr const char* scriptName = "korvessa-camera-policy.lua";
inline constexpr const char* dropInName = "60-korvessa-camera.lua";
inline constexpr const char* clientRuleName = "60-korvessa-camera.conf";

// The folder holding the files: beside an installed studio, else the build's.
std::filesystem::path sourceFolder();
// Where WirePlumber and PipeWire's clients read them under a config folder ($XDG_CONFIG_HOME).
std::filesystem::path scriptTarget(const std::filesystem::path& configHome);
std::filesystem::path dropInTarget(const std::filesystem::path& configHome);
std::filesystem::path clientRuleTarget(const std::filesystem::path& configHome);

// Writes them into `configHome`; the reason when it cannot.
Expected<void> install(const std::filesystem::path& configHome, const std::filesystem::path& from = sourceFolder());

} // namespace korvessa::SessionPolicy
