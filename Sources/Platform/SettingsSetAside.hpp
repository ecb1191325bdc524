#pragma once
// The stored files (settings, secrets, people, graphics, pads, jingles, looks) that could not
// be read whole and were kept aside under another name, so that the studio can tell the user
// once which file it was, what was kept and where the old file is. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Paths.hpp"

namespace korvessa::SettingsSetAside {

// Posted (on the noting thread) after each `note`.
inline constexpr const char* didNoteNotification = "korvessa.storedDocument.keptAside";

struct Notice {
    std::string document;          // "settings", "secrets", "people", "graphics", "pads", "jingles", "looks"
    std::filesystem::path file;    // the file the document lives in
    std::filesystem::path keptAs;  // where the old file is now; empty: it could not be moved and is left unwritten
    bool partly = false;           // what could be read was kept; else the document started empty
    Paths::StoredRead::Reason reason = Paths::StoredRead::Reason::none;  // none: its contents did not read
    int lost = 0;                  // entries that did not read, when counted
    bool operator==(const Notice&) const = default;
};

void note(Notice notice);
// The settings store kept `settingsFile` as `keptAs` and started empty.
void note(const std::filesystem::path& settingsFile, const std::filesystem::path& keptAs);
// Where `settingsFile` was kept since the last call for it; none when it read fine.
std::optional<std::filesystem::path> take(const std::filesystem::path& settingsFile);
// Moves a stored file that did not read whole aside (Paths::setAside), logs and notes it.
// Returns where it went; empty when it could not be moved: it must then not be written over.
std::filesystem::path keepAside(const std::string& document, const std::filesystem::path& file, bool partly,
                                Paths::StoredRead::Reason reason, int lost);
// Every notice since the last call, oldest first.
std::vector<Notice> takeAll();

} // namespace korvessa::SettingsSetAside
