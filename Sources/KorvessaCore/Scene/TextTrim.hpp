#pragma once
// Trimming of user-given names: white space and line breaks, Unicode ones included.

#include <string>
#include <string_view>

namespace korvessa {
std::string trimmedWhitespace(std::string_view text);
} // namespace korvessa
