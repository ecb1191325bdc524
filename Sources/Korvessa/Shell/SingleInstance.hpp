#pragma once
// One studio per user: a lock file in the private runtime folder names the running studio, and
// a second launch asks it, over a UNIX socket beside the lock, to bring its main window forward.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvessa::SingleInstance {

inline constexpr const char* showNotification = "com.quillamer.korvessa.showMainWindow";
inline constexpr const char* allowMultipleArgument = "--allow-multiple";
inline constexpr const char* allowMultipleVariable = "KORVESSA_ALLOW_MULTIPLE";

// "com.quillamer.korvessa.main.<uid>.lock" in the runtime folder; empty when the folder is unsafe.
std::filesystem::path lockPath();
// The socket the running studio listens on for show requests.
std::filesystem::path socketPath();

// True: this process may run as the studio (it holds the lock, or protection is off or could
// not be had). False: another studio of this user runs and has been asked to show itself.
// Called once, on the main thread, before the event loop.
bool claim(std::span<const std::string> arguments);

// Whether this process holds the lock.
bool holdsLock();

// The holder's process id from the lock file's first bytes (at most 31): trimmed decimal text
// with an optional sign that fits 32 bits; none for anything else.
std::optional<std::int32_t> parseHolder(std::string_view bytes);

// Sends the show request to the running studio without waiting for an answer; false when
// nobody listens.
bool postShowRequest();

// Tests: release the lock held by this process.
void releaseForTesting();

} // namespace korvessa::SingleInstance
