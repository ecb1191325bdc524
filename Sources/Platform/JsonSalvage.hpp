#pragma once
// Reads what can be read of a stored JSON object or array that does not parse whole (one bad
// byte, a hand edit, a cut-off end): each member or element is parsed on its own, one whose
// text is not UTF-8 is read with U+FFFD in place of its bad bytes, and the rest of the
// document still loads. Reading stops where the document's shape itself is lost.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvessa::JsonSalvage {

struct Salvaged {
    nlohmann::json value;  // an object or an array of what read
    std::size_t lost = 0;  // members or elements that did not read (a cut-off end counts one)
    bool mended = false;   // some text was read with replacement characters
    bool whole() const { return lost == 0 && !mended; }
};

// The members of a JSON object (a later duplicate wins); none read when it is not one.
Salvaged object(std::string_view text);
// The elements of a JSON array, in order.
Salvaged array(std::string_view text);

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

} // namespace korvessa::JsonSalvage
