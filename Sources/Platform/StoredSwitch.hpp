#pragma once
// A switch as the user stored it, or none when the key holds no true or false: a number or a
// text under the key is no answer, so the caller's own default applies.

#include "Platform/UserDefaults.hpp"

#include <optional>

namespace korvessa {

inline std::optional<bool> storedSwitch(const char* key) {
    auto value = UserDefaults::standard().object(key);
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

} // namespace korvessa
