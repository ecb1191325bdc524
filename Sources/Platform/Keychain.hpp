#pragma once
// Secrets the user chooses (stream keys and the like), one item per name: in the Secret
// Service of the session when one runs, else in a file of the config folder that only the
// user can read. Never in the settings, never in the log.

#include <filesystem>
#include <optional>
#include <string>

namespace korvessa::Keychain {

enum class Store { secretService, file };

// The secret stored under `name`, or none.
std::optional<std::string> read(const std::string& name);
// Stores the secret under `name`, replacing what was there; false when no store took it.
bool write(const std::string& name, const std::string& secret);
// Forgets the item in every store; false when one could not be changed.
bool remove(const std::string& name);

// Where a write goes now.
Store store();
// The file used without a Secret Service: "secrets.json", mode 0600.
std::filesystem::path fallbackFile();

} // namespace korvessa::Keychain
