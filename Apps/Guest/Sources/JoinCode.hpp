#pragma once
// Join codes read from what the guest typed or pasted, and the guest's device id.

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::JoinCode {

// The code of an invitation link (after "/join/") in the text, or nothing.
std::optional<std::string> joinCode(std::string_view text);
// The code in a typed text: an invitation link's code, else the trimmed text itself.
std::string code(std::string_view text);
// A pasted text: an invitation link's code, else the trimmed text when the whole of it is a
// join code (8 to 20 of A-Z, a-z, 2-7 and "-"), else nothing.
std::optional<std::string> pastedCode(std::string_view text);

// The device id under "korvessa.guest.id": kept when it has at least 12 characters, else a new
// random one of 36 lowercase hex digits is stored and returned.
std::string deviceID();

} // namespace korvessa::JoinCode
