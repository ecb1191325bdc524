#pragma once
// Designs name their fonts by PostScript name (family, weight and slant in one word); the
// machine has families. One table maps each such name onto an installed Debian family with
// its weight and slant.

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::ShowFontNames {

struct Face {
    std::string family;
    int weight = 400;  // CSS-style 100...900
    bool italic = false;
};

// The face a PostScript name stands for; none for a name the table does not know.
std::optional<Face> resolve(std::string_view postScriptName);

} // namespace korvessa::ShowFontNames
