// The catalogue of nameplate designs and the two colour helpers they use.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QString>

#include "KorvessaCore/People/Nameplate.hpp"

namespace korvessa::Nameplate {

namespace {

// A colour of a table: a fixed hex, or one taken from the accent.
enum class Ink { fixed, accent, light, darkCard, darkAddress, violet };
// The hex text counts only for Ink::fixed; the other inks are worked out from the person's accent
// in Colours::of.
struct Colour {
    Ink ink = Ink::fixed;
    const char* hex = "";
};
// Keeps the pointer and not a copy, so it must be given a string that lives as long as the table,
// such as a literal.
constexpr Colour hex(const char* h) { return {Ink::fixed, h}; }
constexpr Colour accent {Ink::accent, ""};
// Becomes the accent mixed 55 % of the way to white, worked out once per design.
constexpr Colour light {Ink::light, ""};

struct LineStyle {
    const char* font;
    double size;  // in units
    Colour colour;
};

// The table fills these fields by position, and many neighbours are plain doubles. A field added
// or moved here needs the same change in every row, or values slide into the wrong field without a
// compile error.
struct Look {
    ShowTextBox box;
    Colour boxHex;
    Colour box2Hex;
    double angle, boxOpacity;
    double cornerUnits, cornerFixed;  // corner = cornerUnits * u, or cornerFixed when units are 0
    double padding;                   // units
    double borderUnits, borderFloor;  // border = max(borderUnits * u, borderFloor), 0 when both are 0
    Colour borderHex;
    double boxShadow;
    ShowTextFill fill;
    const char* fill2Hex;
    double shadow, blur;
    bool centred;
    double barUnits;  // 0: no bar
};

// Sizes in a row are multiples of the unit, so one row serves any cell size and zoom.
struct Row {
    NameplateTemplate templ;
    LineStyle name, role, detail;
    bool upperRole;
    Look look;
};

using T = NameplateTemplate;
using B = ShowTextBox;
using F = ShowTextFill;
// Fills the second box colour in the rows whose box is not a gradient.
constexpr Colour defaultBox2 = hex("1E3A8A");
// Also fills the border colour of rows that have no border.
constexpr Colour white = hex("FFFFFF");

// news and caption are built apart; their rows give the look of the (first) plate.
const Row rows[] = {
    {T::classic, {"AvenirNext-DemiBold", 1, white}, {"AvenirNext-Regular", 0.6, light}, {"AvenirNext-Regular", 0.46, hex("CBD5E1")}, false,
     {B::solid, hex("0B1220"), defaultBox2, 90, 0.92, 0.22, 0, 0.55, 0, 0, white, 0.45, F::solid, "7DD3FC", 0, 28, false, 0.16}},
    {T::glass, {"HelveticaNeue-Bold", 1, white}, {"HelveticaNeue-Light", 0.62, hex("F1F5F9")}, {"HelveticaNeue", 0.46, hex("E2E8F0")}, false,
     {B::glass, white, defaultBox2, 90, 0.16, 0.5, 0, 0.62, 0.04, 1.5, hex("E2E8F0"), 0.3, F::solid, "7DD3FC", 0, 32, false, 0}},
    {T::bold, {"AvenirNext-Heavy", 1, hex("111827")}, {"AvenirNext-DemiBold", 0.6, hex("374151")}, {"AvenirNext-Regular", 0.44, hex("4B5563")}, false,
     {B::solid, hex("D9F99D"), defaultBox2, 90, 1, 0.16, 0, 0.55, 0, 0, white, 0.4, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::gradient, {"AvenirNext-Bold", 1, white}, {"AvenirNext-Medium", 0.6, hex("FDF2F8")}, {"AvenirNext-Regular", 0.44, hex("FCE7F3")}, false,
     {B::gradient, hex("F472B6"), hex("FB923C"), 0, 1, 1, 0, 0.6, 0, 0, white, 0.45, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::modern, {"Futura-Bold", 1, white}, {"Futura-Medium", 0.6, hex("F8FAFC")}, {"Futura-Medium", 0.45, hex("F1F5F9")}, false,
     {B::gradient, accent, {Ink::violet, ""}, 0, 0.96, 0.7, 0, 0.6, 0, 0, white, 0.5, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::aurora, {"AvenirNext-Bold", 1, hex("6EE7B7")}, {"AvenirNext-DemiBold", 0.6, hex("A7F3D0")}, {"AvenirNext-Regular", 0.44, hex("C7D2FE")}, false,
     {B::glass, hex("0B1020"), defaultBox2, 0, 0.5, 0.5, 0, 0.62, 0.04, 1.5, hex("A7F3D0"), 0.45, F::gradient, "818CF8", 0, 30, false, 0}},
    {T::elegant, {"Didot-Bold", 1.08, white}, {"Didot-Italic", 0.62, light}, {"Didot", 0.44, hex("D4D4D8")}, false,
     {B::solid, hex("0A0A0C"), defaultBox2, 90, 0.62, 0.08, 0, 0.62, 0.035, 1.2, accent, 0.4, F::solid, "7DD3FC", 0, 28, true, 0}},
    {T::mint, {"AvenirNext-Bold", 1, hex("064E3B")}, {"AvenirNext-DemiBold", 0.6, hex("065F46")}, {"AvenirNext-Regular", 0.44, hex("047857")}, false,
     {B::solid, hex("D1FAE5"), defaultBox2, 90, 0.97, 0.35, 0, 0.55, 0.04, 1.5, hex("10B981"), 0.3, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::news, {"HelveticaNeue-CondensedBlack", 1.05, hex("0F172A")}, {"HelveticaNeue-Medium", 0.52, white}, {"HelveticaNeue", 0.42, white}, true,
     {B::solid, white, defaultBox2, 90, 0.98, 0, 0, 0.42, 0, 0, white, 0, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::amber, {"AvenirNext-Bold", 1, hex("FCD34D")}, {"AvenirNext-DemiBold", 0.6, hex("FDE68A")}, {"AvenirNext-Regular", 0.44, hex("D6D3D1")}, false,
     {B::solid, hex("1C1917"), defaultBox2, 90, 0.92, 0.3, 0, 0.55, 0.06, 2, hex("F59E0B"), 0.4, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::slate, {"HelveticaNeue-Bold", 1, hex("E0F2FE")}, {"HelveticaNeue-Medium", 0.6, hex("7DD3FC")}, {"HelveticaNeue", 0.44, hex("CBD5E1")}, false,
     {B::solid, hex("1E293B"), defaultBox2, 90, 0.92, 0.3, 0, 0.55, 0.04, 1.5, hex("38BDF8"), 0.4, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::minimal, {"AvenirNext-Bold", 1.1, white}, {"AvenirNext-Medium", 0.62, light}, {"AvenirNext-Regular", 0.46, hex("F1F5F9")}, false,
     {B::none, hex("111827"), defaultBox2, 90, 0.85, 0, 14, 0.2, 0, 0, white, 0, F::solid, "7DD3FC", 0.85, 28, false, 0.12}},
    {T::podcast, {"AvenirNext-Bold", 1, white}, {"AvenirNext-DemiBold", 0.58, hex("F59E0B")}, {"AvenirNext-Regular", 0.42, hex("A1A1AA")}, true,
     {B::solid, hex("18181B"), defaultBox2, 90, 0.94, 0.4, 0, 0.58, 0.03, 1.2, hex("F59E0B"), 0.45, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::neon, {"AvenirNextCondensed-Heavy", 1.1, hex("22D3EE")}, {"AvenirNextCondensed-Medium", 0.64, hex("22D3EE")}, {"Menlo-Regular", 0.4, hex("22D3EE")}, false,
     {B::solid, hex("05060A"), defaultBox2, 0, 0.74, 0.3, 0, 0.56, 0.07, 2, accent, 0.9, F::gradient, "E879F9", 0, 28, false, 0}},
    {T::royal, {"Futura-Bold", 1, hex("F8FAFC")}, {"Futura-Medium", 0.6, hex("C7D2FE")}, {"Futura-Medium", 0.44, hex("A5B4FC")}, false,
     {B::gradient, hex("1E1B4B"), hex("4338CA"), 90, 0.95, 0.45, 0, 0.6, 0.04, 1.5, hex("818CF8"), 0.4, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::luxury, {"Didot-Bold", 1, hex("D4AF37")}, {"Didot-Italic", 0.6, hex("E5E5E5")}, {"Didot", 0.44, hex("A3A3A3")}, false,
     {B::solid, hex("0A0A0A"), defaultBox2, 90, 0.96, 0.1, 0, 0.62, 0.05, 2, hex("D4AF37"), 0.55, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::card, {"AvenirNext-Bold", 1, hex("0F172A")}, {"AvenirNext-DemiBold", 0.6, {Ink::darkCard, ""}}, {"AvenirNext-Regular", 0.46, hex("475569")}, false,
     {B::solid, hex("F8FAFC"), defaultBox2, 90, 0.97, 0.34, 0, 0.62, 0, 0, white, 0.4, F::solid, "7DD3FC", 0, 28, false, 0.16}},
    {T::presenter, {"AvenirNext-DemiBold", 0.85, white}, {"AvenirNext-Regular", 0.52, light}, {"AvenirNext-Regular", 0.4, hex("CBD5E1")}, false,
     {B::solid, hex("0F172A"), defaultBox2, 90, 0.9, 0.5, 0, 0.42, 0.04, 1.2, accent, 0.4, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::address, {"Menlo-Bold", 0.7, hex("0F172A")}, {"Menlo-Regular", 0.46, {Ink::darkAddress, ""}}, {"Menlo-Regular", 0.4, hex("475569")}, false,
     {B::solid, hex("F8FAFC"), defaultBox2, 90, 0.96, 0.16, 0, 0.4, 0.05, 1.5, accent, 0.35, F::solid, "7DD3FC", 0, 28, false, 0}},
    {T::caption, {"HelveticaNeue-Medium", 0.6, white}, {"HelveticaNeue-Medium", 0.6, white}, {"HelveticaNeue", 0.42, hex("E5E7EB")}, false,
     {B::solid, hex("000000"), defaultBox2, 90, 0.58, 0.1, 0, 0.36, 0, 0, white, 0, F::solid, "7DD3FC", 0, 28, false, 0.1}},
    {T::credit, {"Georgia-Italic", 0.72, white}, {"Georgia", 0.5, light}, {"Georgia", 0.4, hex("E5E7EB")}, false,
     {B::none, hex("111827"), defaultBox2, 90, 0.85, 0, 14, 0.2, 0, 0, white, 0, F::solid, "7DD3FC", 0.9, 28, false, 0}},
};

// Goes through QString because the text is UTF-8: a bytewise toupper would leave accented letters
// small. The result can be longer than the input, as a German sharp s becomes SS.
std::string upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

// The two colours that depend on the person; together with an ink they resolve any colour of the
// table.
struct Colours {
    std::string accent, light;
    std::string of(const Colour& c) const {
        switch (c.ink) {
        case Ink::fixed: return c.hex;
        case Ink::accent: return accent;
        case Ink::light: return light;
        // Accents are darkened here for text on a pale card: 0080FF moved 15 % towards black
        // becomes 006DD9.
        case Ink::darkCard: return mix(accent, "000000", 0.15);
        case Ink::darkAddress: return mix(accent, "000000", 0.3);
        case Ink::violet: return mix(accent, "7C3AED", 0.6);
        }
        // Reached only by a value outside the enum; it makes sure that every path returns.
        return c.hex;
    }
};

// Corner, padding and border grow with the unit, while opacity, shadow, blur and angle are taken
// from the table as they are.
ShowTextLook lookOf(const Look& l, const Colours& colours, double u) {
    ShowTextLook look;
    look.fill = l.fill;
    look.fill2Hex = l.fill2Hex;
    look.angle = l.angle;
    look.box = l.box;
    look.boxHex = colours.of(l.boxHex);
    look.box2Hex = colours.of(l.box2Hex);
    look.boxOpacity = l.boxOpacity;
    // A corner given in units wins; at u = 96 a value of 0.22 becomes 21.12. With 0 units the
    // fixed value applies, which may itself be 0 for square corners.
    look.corner = l.cornerUnits > 0 ? l.cornerUnits * u : l.cornerFixed;
    look.padding = l.padding * u;
    look.outline = 0;
    look.outlineHex = "000000";
    look.shadow = l.shadow;
    look.blur = l.blur;
    // The floor keeps thin borders visible on small plates: 0.04 units with a floor of 1.5 gives
    // 1.5 at u = 30 and 3.84 at u = 96.
    look.border = l.borderUnits > 0 || l.borderFloor > 0 ? std::max(l.borderUnits * u, l.borderFloor) : 0;
    look.borderHex = colours.of(l.borderHex);
    look.boxShadow = l.boxShadow;
    return look;
}

Line lineOf(const std::string& text, const LineStyle& style, const Colours& colours, double u) {
    return {text, style.font, style.size * u, colours.of(style.colour)};
}

} // namespace

// Never fails: malformed text gives the fallback blue, so mix always has numbers to work with.
// Leading and trailing # signs are dropped, however many there are.
std::array<double, 3> components(const std::string& hex) {
    std::string_view text = hex;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    const std::array<double, 3> fallback {0.23, 0.51, 0.96};
    // Counted with a sign still in place, so "+12345" is accepted and read as 012345, while a
    // seven-character text with a sign is refused.
    if (text.size() != 6) return fallback;
    // An unsigned 32-bit reading: an optional "+", or "-" followed only by zeros.
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    else if (digits.front() == '-') {
        digits.remove_prefix(1);
        // What gets past this is a minus with zeros only, such as "-00000", which reads as black.
        if (digits.empty() || digits.find_first_not_of('0') != std::string_view::npos) return fallback;
    }
    // Checked before strtoul, which would itself accept a 0x prefix or leading spaces and stop
    // quietly at the first bad character.
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return fallback;
    // A string_view need not end in a zero byte, so strtoul gets a copy that does. Six digits at
    // most cannot overflow.
    auto value = std::strtoul(std::string(digits).c_str(), nullptr, 16);
    // "FF8000" gives 1, 0.502 and 0.
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

// Mixes channel by channel and rounds to the nearest step: 000000 and FFFFFF at 0.55 give 140.25,
// so 8C8C8C. t must lie in 0...1; beyond that a channel can leave 0...255 and no longer print as
// two digits.
std::string mix(const std::string& a, const std::string& b, double t) {
    auto ca = components(a), cb = components(b);
    int channel[3];
    for (int i = 0; i < 3; ++i) channel[i] = static_cast<int>(std::round(((1 - t) * ca[i] + t * cb[i]) * 255));
    char out[16];
    std::snprintf(out, sizeof out, "%02X%02X%02X", channel[0], channel[1], channel[2]);
    return out;
}

// Builds text, colours and sizes only; positions come later in place(). The order of the plates
// and of the lines within them is their order from top to bottom.
Design design(const Person& person, double u) {
    // Starts at the first row, so a template without a row of its own takes the look of classic
    // instead of leaving a null pointer.
    const Row* row = &rows[0];
    for (const auto& r : rows)
        if (r.templ == person.templ) row = &r;
    const Colours colours {person.accentHex, mix(person.accentHex, "FFFFFF", 0.55)};
    const auto name = PersonText::trimmed(person.name);
    const auto role = person.role();
    const auto details = person.detailLines();
    // A plain cast, so the two alignment enums must keep the same values for the same sides.
    const ShowTextAlign personAlign = static_cast<ShowTextAlign>(person.align);
    // A centred look overrides the person's choice for the text lines; where the block sits in the
    // cell still follows the person.
    const ShowTextAlign align = row->look.centred ? ShowTextAlign::center : personAlign;

    Design d;
    if (row->look.barUnits > 0) {
        d.barHex = person.accentHex;
        // At u = 96 a bar of 0.16 units is 15.36 wide.
        d.barWidth = row->look.barUnits * u;
    }
    // News has a plate for the name and a second one, in the accent colour, for role and details.
    // Either is left out when it has nothing to say, so there may be no plates at all.
    if (person.templ == NameplateTemplate::news) {
        if (!name.empty()) d.plates.push_back({{lineOf(name, row->name, colours, u)}, lookOf(row->look, colours, u), align});
        Plate second;
        // The role is raised directly here; this branch does not look at the row's upperRole.
        if (!role.empty()) second.lines.push_back(lineOf(upper(role), row->role, colours, u));
        for (const auto& line : details) second.lines.push_back(lineOf(line, row->detail, colours, u));
        if (!second.lines.empty()) {
            // A copy, because the table is constant and shared. Only box colour, opacity and
            // padding change, and they change before lookOf, so padding is still in units.
            Look look = row->look;
            look.boxHex = accent;
            look.boxOpacity = 1;
            look.padding = 0.34;
            second.look = lookOf(look, colours, u);
            second.align = align;
            d.plates.push_back(std::move(second));
        }
        return d;
    }
    Plate plate;
    plate.look = lookOf(row->look, colours, u);
    plate.align = align;
    if (person.templ == NameplateTemplate::caption) {
        std::string first = name;
        // Name and role share one line with a middle dot between them, as in "Ana  ·  Host". The
        // dot appears only when both are there, so neither alone has a stray separator.
        if (!role.empty()) first = first.empty() ? role : first + "  \u00B7  " + role;
        // The joined line is a single span of text, so it can have only one style and takes that
        // of the role.
        if (!first.empty()) plate.lines.push_back(lineOf(first, row->role, colours, u));
    } else {
        if (!name.empty()) plate.lines.push_back(lineOf(name, row->name, colours, u));
        if (!role.empty()) plate.lines.push_back(lineOf(row->upperRole ? upper(role) : role, row->role, colours, u));
    }
    // Details come last in any design, one line each in the order the person lists them.
    for (const auto& line : details) plate.lines.push_back(lineOf(line, row->detail, colours, u));
    // Added even when it has no lines; place() skips such plates.
    d.plates.push_back(std::move(plate));
    return d;
}

} // namespace korvessa::Nameplate
