/*
 * Looks a PostScript name up in a fixed table, row by row, and hands back the family, weight and
 * slant of the matching row. Names compare exactly, capitals and hyphens included, and the choice
 * of a fallback for an unknown name is left to the caller.
 */
#include "KorvessaCore/GraphicsRender/Layers/ShowFontNames.hpp"

#include <array>

namespace korvessa::ShowFontNames {

namespace {

// The views point at string literals, so rows own no memory. The table's size is written out: a
// row too many does not compile, but a row too few leaves a blank entry that an empty name would
// match.
struct Entry {
    std::string_view name;
    std::string_view family;
    int weight;
    bool italic;
};

// Sans designs on Noto Sans and Nimbus Sans, geometric on URW Gothic, modern serif on C059,
// transitional serif on Noto Serif, monospace on DejaVu Sans Mono (fonts-noto-core,
// fonts-urw-base35, fonts-dejavu-core).
constexpr std::array<Entry, 26> table {{
    {"AvenirNext-Regular", "Noto Sans", 400, false},
    {"AvenirNext-Medium", "Noto Sans", 500, false},
    {"AvenirNext-DemiBold", "Noto Sans", 600, false},
    {"AvenirNext-Bold", "Noto Sans", 700, false},
    {"AvenirNext-Heavy", "Noto Sans", 900, false},
    {"AvenirNextCondensed-Medium", "Nimbus Sans Narrow", 400, false},
    {"AvenirNextCondensed-Heavy", "Nimbus Sans Narrow", 700, false},
    {"HelveticaNeue", "Nimbus Sans", 400, false},
    {"HelveticaNeue-Light", "Nimbus Sans", 300, false},
    {"HelveticaNeue-Medium", "Nimbus Sans", 500, false},
    {"HelveticaNeue-Bold", "Nimbus Sans", 700, false},
    {"HelveticaNeue-CondensedBlack", "Nimbus Sans Narrow", 900, false},
    {"Futura-Medium", "URW Gothic", 400, false},
    {"Futura-Bold", "URW Gothic", 600, false},
    {"Didot", "C059", 400, false},
    {"Didot-Bold", "C059", 700, false},
    {"Didot-Italic", "C059", 400, true},
    {"Georgia", "Noto Serif", 400, false},
    {"Georgia-Bold", "Noto Serif", 700, false},
    {"Georgia-Italic", "Noto Serif", 400, true},
    {"Menlo-Regular", "DejaVu Sans Mono", 400, false},
    {"Menlo-Bold", "DejaVu Sans Mono", 700, false},
    {"Helvetica", "Nimbus Sans", 400, false},
    {"Helvetica-Bold", "Nimbus Sans", 700, false},
    {"Times-Roman", "Nimbus Roman", 400, false},
    {"Courier", "Nimbus Mono PS", 400, false},
}};

} // namespace

// The weight comes from the row, not from the words in the name: "AvenirNextCondensed-Heavy" gives
// Nimbus Sans Narrow at 700, while "AvenirNext-Heavy" gives Noto Sans at 900.
std::optional<Face> resolve(std::string_view postScriptName) {
    for (const auto& e : table)
        if (e.name == postScriptName) return Face {std::string(e.family), e.weight, e.italic};
    return std::nullopt;
}

} // namespace korvessa::ShowFontNames
