#pragma once
// The camera capture's own diagnostics: each line "[Korvessa] <text>" on standard error and
// appended to "korvessa-camera.log" in the private runtime folder.

#include <filesystem>
#include <string_view>

namespace korvessa::CameraLog {

inline constexpr const char* fileName = "korvessa-camera.log";

void write(std::string_view text);
std::filesystem::path path();

} // namespace korvessa::CameraLog
