#pragma once
// The 67 built-in single-colour glyphs of the source icons (black SVG documents in a square view
// box), generated from the icon-set data packages when the studio is built.

#include <span>
#include <string>
#include <string_view>

namespace korvessa::SourceIconData {

struct Glyph {
    const char* id;    // set prefix, a dot and the icon name
    const char* kind;  // SourceKind raw value
    const char* svg;
};

std::span<const Glyph> all();

// The icon name without its set prefix and without a trailing "-24-filled", "-filled" or
// "-fill", with every "-" turned into a blank ("ph.film-strip-fill" gives "film strip").
std::string labelWords(std::string_view id);
// Each word's first letter upper case and the rest lower case.
std::string capitalised(std::string_view words);

} // namespace korvessa::SourceIconData
