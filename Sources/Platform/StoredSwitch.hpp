#pragma once
// A switch as the user stored it, or none when the key holds no true or false: a number or a
// text under the key is no answer, so the caller's own default applies.

#include "Platform/UserDefaults.hpp"

#include <optional>
#include <string>

namespace korvessa {

inline std::optional<bool> storedSwitch(const UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.object(key);
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

inline std::optional<bool> storedSwitch(const std::string& key) { return storedSwitch(UserDefaults::standard(), key); }

} // namespace korvessa
