#pragma once
// The guest side's audio diagnostics: each message goes to the system log and, as one line
// (ISO 8601 date and time, a space, the message), to "audio.log" in the user's caches folder.
// The file starts again once it passes 262,144 bytes, so a long visit cannot fill the disk.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvessa {

inline constexpr std::uintmax_t kGuestLogLimit = 262144;

void audioLog(std::string_view message);
std::filesystem::path audioLogPath();

// Appends `line` and a line feed to `path`, first removing a file already past `limit` bytes.
void appendLogLine(const std::filesystem::path& path, std::string_view line, std::uintmax_t limit = kGuestLogLimit);

} // namespace korvessa
