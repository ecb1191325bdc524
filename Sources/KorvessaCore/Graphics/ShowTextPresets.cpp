/*
 * Turns a preset number into a finished text design and offers a fixed list of background
 * palettes. A preset is an index into one constant table, whose row supplies the key, the text
 * colour and a function that edits a default look. apply() writes the look and colour into a
 * layer, and boxSwatch() runs the same path on a scratch layer, so a preview cannot drift from the
 * design. Palettes are built once on first use and compared with a background by colour, not by
 * name.
 */
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"

#include <algorithm>
#include <cctype>

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {
namespace {

using Fill = ShowTextFill;
using Box = ShowTextBox;

// One preset. The views point at string literals, which live as long as the program, and edit is a
// plain function pointer, so the lambdas in the table cannot capture anything.
struct Row {
    std::string_view key;
    std::string_view text;
    void (*edit)(ShowTextLook&);
};

// Each row lists only what differs from the default look.
const std::array<Row, ShowTextPresets::count> rows {{
    {"clean", "FFFFFF", [](ShowTextLook& l) { l.shadow = 0.55; }},
    {"lowerBar", "FFFFFF", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "0F172A"; l.boxOpacity = 0.86; l.corner = 6; l.padding = 22; }},
    {"pill", "0F172A", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "F8FAFC"; l.boxOpacity = 0.95; l.corner = 400; l.padding = 20; }},
    {"headline", "FFFFFF", [](ShowTextLook& l) { l.angle = 0; l.box = Box::gradient; l.boxHex = "1D4ED8"; l.box2Hex = "7C3AED"; l.boxOpacity = 0.92; l.corner = 18; l.padding = 26; l.shadow = 0.35; }},
    {"neon", "22D3EE", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "E879F9"; l.angle = 0; l.shadow = 0.9; }},
    {"outlined", "FFFFFF", [](ShowTextLook& l) { l.outline = 4; l.shadow = 0.4; }},
    {"glass", "FFFFFF", [](ShowTextLook& l) { l.box = Box::glass; l.boxHex = "FFFFFF"; l.boxOpacity = 0.18; l.corner = 22; l.padding = 24; l.shadow = 0.3; l.blur = 30; l.border = 1.5; l.borderHex = "E2E8F0"; }},
    {"sunset", "FDE047", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "F97316"; l.box = Box::solid; l.boxHex = "0B1020"; l.boxOpacity = 0.72; l.corner = 16; l.padding = 22; }},
    {"ribbon", "FFFFFF", [](ShowTextLook& l) { l.angle = 0; l.box = Box::gradient; l.boxHex = "DC2626"; l.box2Hex = "7F1D1D"; l.boxOpacity = 0.96; l.corner = 4; l.boxShadow = 0.45; }},
    {"badgeLight", "111827", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "FFFFFF"; l.boxOpacity = 0.97; l.corner = 12; l.padding = 16; l.shadow = 0.25; l.border = 1; l.borderHex = "CBD5E1"; }},
    {"badgeDark", "FFFFFF", [](ShowTextLook& l) { l.box = Box::solid; l.boxOpacity = 0.92; l.corner = 12; l.padding = 16; l.border = 1; l.borderHex = "374151"; l.boxShadow = 0.35; }},
    {"whiteCard", "0F172A", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "FFFFFF"; l.boxOpacity = 1; l.corner = 20; l.padding = 26; l.boxShadow = 0.5; }},
    {"tagOutline", "FFFFFF", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "000000"; l.boxOpacity = 0; l.corner = 400; l.shadow = 0.3; l.border = 2; }},
    {"splitTone", "FFFFFF", [](ShowTextLook& l) { l.box = Box::gradient; l.boxHex = "0EA5E9"; l.box2Hex = "0B4EA2"; l.boxOpacity = 0.94; l.corner = 8; l.padding = 22; l.border = 1.5; l.borderHex = "7DD3FC"; }},
    {"ocean", "ECFEFF", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "67E8F9"; l.box = Box::gradient; l.boxHex = "083344"; l.box2Hex = "0E7490"; l.padding = 24; }},
    {"crimson", "FFFFFF", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "7F1D1D"; l.boxOpacity = 0.95; l.corner = 0; l.padding = 20; l.border = 3; l.borderHex = "FCA5A5"; l.boxShadow = 0.4; }},
    {"velvet", "F5D0FE", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "C084FC"; l.box = Box::gradient; l.boxHex = "2E1065"; l.box2Hex = "6B21A8"; l.boxOpacity = 0.9; l.corner = 18; l.padding = 24; l.boxShadow = 0.4; }},
    {"studio", "FFFFFF", [](ShowTextLook& l) { l.box = Box::glass; l.boxHex = "0B1020"; l.boxOpacity = 0.42; l.padding = 22; l.blur = 36; l.border = 1; l.borderHex = "94A3B8"; l.boxShadow = 0.5; }},
    {"mono", "F8FAFC", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "000000"; l.boxOpacity = 0.55; l.corner = 2; l.padding = 12; }},
    {"editorial", "1C1917", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "FEF3C7"; l.boxOpacity = 0.96; l.corner = 4; l.padding = 20; l.border = 2; l.borderHex = "1C1917"; }},
    {"aurora", "6EE7B7", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "818CF8"; l.angle = 0; l.box = Box::glass; l.boxHex = "0B1020"; l.boxOpacity = 0.5; l.corner = 20; l.padding = 22; l.border = 1; l.borderHex = "A7F3D0"; l.boxShadow = 0.45; }},
    {"mint", "064E3B", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "D1FAE5"; l.boxOpacity = 0.97; l.shadow = 0.2; l.border = 1; l.borderHex = "10B981"; }},
    {"amber", "FCD34D", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "1C1917"; l.boxOpacity = 0.92; l.corner = 10; l.border = 2; l.borderHex = "F59E0B"; l.boxShadow = 0.4; }},
    {"gold", "F7E7A1", [](ShowTextLook& l) { l.fill = Fill::gradient; l.fill2Hex = "D4AF37"; l.angle = 0; l.box = Box::solid; l.boxHex = "0B0B0B"; l.boxOpacity = 0.95; l.corner = 6; l.padding = 22; l.border = 2; l.borderHex = "D4AF37"; l.boxShadow = 0.5; }},
    {"royal", "F8FAFC", [](ShowTextLook& l) { l.box = Box::gradient; l.boxHex = "1E1B4B"; l.box2Hex = "4338CA"; l.boxOpacity = 0.95; l.corner = 18; l.padding = 24; l.border = 1.5; l.borderHex = "818CF8"; l.boxShadow = 0.4; }},
    {"coral", "FFFFFF", [](ShowTextLook& l) { l.angle = 0; l.box = Box::gradient; l.boxHex = "FB7185"; l.box2Hex = "F97316"; l.boxOpacity = 0.96; l.corner = 16; l.padding = 22; l.boxShadow = 0.35; }},
    {"slate", "E0F2FE", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "1E293B"; l.boxOpacity = 0.92; l.corner = 12; l.padding = 20; l.border = 1.5; l.borderHex = "38BDF8"; l.boxShadow = 0.4; }},
    {"mocha", "F5E6D3", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "3B2A24"; l.boxOpacity = 0.94; l.padding = 22; l.border = 1; l.borderHex = "6F4E37"; l.boxShadow = 0.4; }},
    {"cyber", "39FF14", [](ShowTextLook& l) { l.box = Box::solid; l.boxHex = "000000"; l.boxOpacity = 0; l.corner = 8; l.padding = 16; l.outline = 1.5; l.shadow = 1; l.border = 2; l.borderHex = "39FF14"; }},
    {"roseGold", "3D1F2B", [](ShowTextLook& l) { l.angle = 0; l.box = Box::gradient; l.boxHex = "B76E79"; l.box2Hex = "F4D3C4"; l.boxOpacity = 0.95; l.corner = 20; l.padding = 22; l.boxShadow = 0.35; }},
}};

// The enumerator's value is the row index, so rows must stay in the order of ShowTextPreset: pill
// is 2 and reads the third row. Adding a preset means adding an enumerator, a row at the same
// place and one to count. With a row too few the array still compiles, and its last entry has an
// empty key and a null edit.
const Row& row(ShowTextPreset preset) { return rows[static_cast<std::size_t>(preset)]; }

} // namespace

namespace ShowTextPresets {

// The range test comes before the cast because row() indexes without a check. 29 gives roseGold,
// while 30 and -1 give nullopt.
std::optional<ShowTextPreset> fromRawValue(int raw) {
    if (raw < 0 || raw >= count) return std::nullopt;
    return static_cast<ShowTextPreset>(raw);
}

std::string_view key(ShowTextPreset preset) { return row(preset).key; }
// The key is part of the translation id, so renaming a row's key also changes the string looked
// up: neon reads "graphics.preset.neon".
std::string title(ShowTextPreset preset) { return L10n::t("graphics.preset." + std::string(key(preset))); }

// Starts from a default ShowTextLook and lets the row change it, so a field the row leaves out
// follows the struct's default. Changing a default there therefore restyles the presets that do
// not set that field; ribbon, for one, sets no padding.
ShowTextLook look(ShowTextPreset preset) {
    ShowTextLook look;
    row(preset).edit(look);
    return look;
}

// Six hex digits without a leading #, copied out of the table so that the caller owns the string.
std::string textColor(ShowTextPreset preset) { return std::string(row(preset).text); }

// The look is assigned as a whole, so nothing of an earlier preset or a manual edit to it
// survives. The box in norm is left as it was, although padding, outline and boxShadow feed the
// margins in fitText and hugText.
void apply(ShowTextPreset preset, ShowGraphic& layer) {
    layer.textLook = look(preset);
    layer.colorHex = textColor(preset);
    // Spans carry their own colour, so setting the layer's alone would leave the old one on them.
    // Their text and font sizes are kept, but runs that had different colours end up alike.
    for (auto& span : layer.spans) span.colorHex = layer.colorHex;
}

// Reports colours without their opacity: tagOutline has boxOpacity 0 and still returns "000000".
// headline, a gradient, returns "1D4ED8" and "7C3AED" in that order.
std::vector<std::string> boxSwatch(ShowTextPreset preset) {
    auto layer = ShowGraphic::make("swatch", ShowGraphicKind::text, ShowWidgetKind::lowerThird);
    apply(preset, layer);
    const auto& l = layer.textLook;
    switch (l.box) {
    case ShowTextBox::gradient: return {l.boxHex, l.box2Hex};
    case ShowTextBox::none: return {};
    case ShowTextBox::solid:
    case ShowTextBox::glass: return {l.boxHex};
    }
    // Reached only when box holds a value outside the cases above.
    return {};
}

} // namespace ShowTextPresets

// The list is created on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid afterwards. Write new colours in upper case: matches() converts
// the background's colours but not these, so a lower-case entry could not match.
const std::vector<ShowPalette>& ShowPalette::all() {
    static const std::vector<ShowPalette> palettes {
        {"midnight", {"0B1020", "1A2B55", "3B2A6B"}}, {"ocean", {"03256C", "2541B2", "06BEE1"}},
        {"sunset", {"2B1055", "D53369", "FF9A44"}},   {"forest", {"0B3D2E", "1E6F50", "A3C76D"}},
        {"aurora", {"061A2B", "0F5257", "6BE4B7"}},   {"lavender", {"2D1B4E", "7B5EA7", "E0B1CB"}},
        {"ember", {"1A0A06", "7A1F0F", "F2A541"}},    {"corporate", {"1C2430", "3A4A5E", "8FA3B8"}},
        {"rose", {"3D1F2B", "B76E79", "F4D3C4"}},     {"pastel", {"F6D6E8", "C9E4FF", "E3D5FF"}},
        {"neon", {"120024", "FF2E97", "00E5FF"}},     {"graphite", {"111111", "333842", "7D8590"}},
        {"gold", {"161207", "4A3B12", "D4AF37"}},     {"mint", {"062A26", "0F766E", "6EE7B7"}},
        {"arctic", {"0B1E2D", "2563EB", "E0F2FE"}},   {"sakura", {"2A1220", "9D174D", "FBCFE8"}},
        {"citrus", {"1A1F07", "4D7C0F", "FDE047"}},
    };
    return palettes;
}

// Looks up the translation by the palette's name, so ocean reads "palette.ocean"; a new palette
// needs a string under its id.
std::string ShowPalette::title() const { return L10n::t("palette." + name); }

// Compares whole strings, so "0b1020", "1a2b55" and "3b2a6b" match midnight, while the same three
// in another order, or with a leading #, do not.
bool ShowPalette::matches(const ShowBackground& background) const {
    auto upper = [](std::string text) {
        // Taking the character as unsigned char matters, because std::toupper is undefined for
        // negative values other than EOF. The string is a copy, so the background keeps its own
        // letter case.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    return upper(background.colorHex) == colors[0] && upper(background.color2Hex) == colors[1] &&
           upper(background.color3Hex) == colors[2];
}

} // namespace korvessa
