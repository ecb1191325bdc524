#pragma once
// The stream keys of the landscape and the vertical stream. They are secrets: kept in the
// keychain under their setting names, never in the settings and never in a log.

#include <string>

namespace korvessa::StreamKeys {

inline constexpr const char* mainKey = "korvessa.stream.key";
inline constexpr const char* verticalKey = "korvessa.dual.stream.key";

// A key still left in the settings under its name moves into the keychain and out of the
// settings.
void migrate();
// The stored key, or empty.
std::string read(const std::string& name);
// False when no secret store took it.
bool write(const std::string& name, const std::string& key);

} // namespace korvessa::StreamKeys
