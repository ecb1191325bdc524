#pragma once
// The files the studio writes on its own (settings, secrets, pads, recordings' side files) that
// could not be written: which, why and since when, so that the window can say so once while it
// lasts and again at quit. Writers report a failed write and clear it once one succeeds; what
// `write` could not write is kept here and tried again with a growing pause. Any thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::SaveTrouble {

// Posted (on the reporting thread) when a file's trouble begins, its reason changes or it ends.
inline constexpr const char* didChangeNotification = "korvessa.saveTrouble.changed";

struct Trouble {
    std::string document;          // "settings", "secrets", "pads", "recording", ...
    std::filesystem::path file;
    int error = 0;                 // errno of the latest failed write
    std::chrono::system_clock::time_point since;  // the first failed write since the last good one
    bool operator==(const Trouble&) const = default;
};

// A write of `file` failed with `error` (errno; 0 reads as EIO).
void report(const std::string& document, const std::filesystem::path& file, int error);
// A write of `file` succeeded: its trouble, if any, is over.
void clear(const std::filesystem::path& file);
// Every file in trouble now, the oldest trouble first.
std::vector<Trouble> current();

// Paths::writeFileAtomically, reported or cleared; on failure the bytes are kept and written
// again later (a newer write of the file replaces them). False when this write failed.
bool write(const std::string& document, const std::filesystem::path& file, std::string_view bytes);
// The bytes still waiting to be written to `file`, when a write of it failed.
std::optional<std::string> waiting(const std::filesystem::path& file);

// The first pause before a failed write is tried again; it doubles up to `longest`.
inline constexpr std::chrono::milliseconds firstRetry {500};
inline constexpr std::chrono::milliseconds longestRetry {30000};

} // namespace korvessa::SaveTrouble
