#pragma once
// Keeps a separator inside an id or a source token from splitting a stored record. A special
// character becomes "%" and its two upper-case hex digits; a "%" is escaped only where it would
// otherwise read as such a code. Text without specials is written unchanged, so records of
// earlier versions read back as they were.

#include <string>
#include <string_view>

namespace korvessa::FieldEscape {

// Separators of the scene and layout records: group, record and unit separator, line feed.
inline constexpr std::string_view recordSeparators = "\x1D\x1E\x1F\n";
// Also the separators of the lists inside a record (sources, framing, masks, people, pieces).
inline constexpr std::string_view listSeparators = "\x1D\x1E\x1F\n+;=|@";

std::string escape(std::string_view text, std::string_view specials);
std::string unescape(std::string_view text, std::string_view specials);

} // namespace korvessa::FieldEscape
