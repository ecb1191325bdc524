#pragma once
// Locale-independent number texts for the stored scene and layout formats.

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::NumberText {

// Fixed point with the given decimals, "." as the mark, a leading "-" when negative ("%.4f").
std::string fixed(double value, int decimals);
// The shortest text that reads back to the same double: ".0" on whole numbers, an exponent
// below 1e-4 and from 1e16 on (0.1, 1.0, 1e-05, 1.7777777777777777).
std::string shortest(double value);
// A finite decimal floating-point text (optional sign, digits, fraction, exponent), whole text only.
std::optional<double> parse(std::string_view text);
// An optional sign and decimal digits, nothing else, within the range of int.
std::optional<int> parseInt(std::string_view text);

} // namespace korvessa::NumberText
