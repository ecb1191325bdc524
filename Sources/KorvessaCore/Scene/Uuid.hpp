#pragma once
// Random (version 4) UUIDs in their canonical upper-case text form.

#include <string>

namespace korvessa {
std::string makeUUIDString();
} // namespace korvessa
