#pragma once
// The built-in transition table, generated at build time from the studio's own bodies and the
// gl-transitions package (see make_catalog.py).

#include <span>
#include <string_view>

namespace korvessa::ShowTransitionCatalogData {

struct Entry {
    std::string_view id;
    std::string_view title;
    std::string_view group;
    std::string_view author;       // "Korvessa" for the studio's own entries
    std::string_view licence;      // empty for the studio's own entries
    std::string_view description;
    std::string_view body;         // GLSL defining vec4 transition(vec2 uv)
};

// Every entry, grouped, in display order.
std::span<const Entry> entries();

} // namespace korvessa::ShowTransitionCatalogData
