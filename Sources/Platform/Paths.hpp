#pragma once
// The studio's folders (XDG base directories) and the private runtime folder where files
// shared with other processes of the same user live.

#include "Platform/UniqueFd.hpp"

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace korvessa::Paths {

// $XDG_CONFIG_HOME/korvessa (settings suites, secrets fallback).
std::filesystem::path configDir();
// $XDG_DATA_HOME/Korvessa (stored collections, custom icons, assets).
std::filesystem::path dataDir();
// $XDG_CACHE_HOME/korvessa (thumbnails, derived files).
std::filesystem::path cacheDir();
// $XDG_RUNTIME_DIR/korvessa, or /tmp/korvessa-<uid> when unset: mode 0700, owned by us and
// never a symlink; empty when it cannot be made safe.
std::filesystem::path runtimeDir();

// Creates the folder and its parents (0700 for the ones we make). False on failure.
bool ensureDirectory(const std::filesystem::path& dir);

// A bare file name: no separator, not "." or "..", not empty, no NUL, at most 255 bytes.
bool isBareFileName(std::string_view name);

// Opens a file that must be a regular file owned by us: O_NOFOLLOW (a symlink is refused),
// O_CLOEXEC, new files get mode 0600. Returns an invalid fd and sets errno on refusal.
UniqueFd openPrivateFile(const std::filesystem::path& path, int flags);

// openPrivateFile for a bare name inside the runtime folder.
UniqueFd openRuntimeFile(std::string_view name, int flags);
std::filesystem::path runtimeFilePath(std::string_view name);

// Writes the bytes to `path` atomically: a private temporary file in the same folder,
// fsync, rename over the target, fsync of the folder. The old file stays whole on failure, and
// errno then says why.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// Called after the temporary file is written and before it replaces the target (tests).
void setAtomicWriteHookForTesting(void (*hook)(const std::filesystem::path& temporary));

// Reads a whole regular file (not following a symlink); false when it cannot.
bool readFile(const std::filesystem::path& path, std::string& out, std::size_t maxBytes = 256u << 20);

// A stored document's file as a load finds it. A file that is there but cannot be read is
// never the same as no file: whoever loads it keeps it aside before writing anything new.
struct StoredRead {
    enum class State { read, missing, unreadable };
    enum class Reason { none, tooLarge, link, noPermission, notAFile, failed };
    State state = State::missing;
    Reason reason = Reason::none;  // why an unreadable file could not be read
    static const char* describe(Reason reason);  // for the log
};
StoredRead readStored(const std::filesystem::path& path, std::string& out, std::size_t maxBytes = 256u << 20);

// Renames a file that failed to load to "<name>.broken-<yyyyMMdd-HHmmss>" so that nothing new
// is written over it. Returns the new path (empty on failure).
std::filesystem::path setAside(const std::filesystem::path& path);

} // namespace korvessa::Paths
