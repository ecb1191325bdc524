#include "KorvessaCore/Scene/TextTrim.hpp"

#include <array>

namespace korvessa {
namespace {

// The length of a white-space or line-break character at the front, or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::array<std::string_view, 20> spaces {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\u180E"};
    for (auto space : spaces)
        if (s.substr(0, space.size()) == space) return space.size();
    return 0;
}

std::size_t trailingSpace(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (leadingSpace(s.substr(s.size() - n)) == n) return n;
    return 0;
}

} // namespace

std::string trimmedWhitespace(std::string_view text) {
    while (auto n = leadingSpace(text)) text.remove_prefix(n);
    while (auto n = trailingSpace(text)) text.remove_suffix(n);
    return std::string(text);
}

} // namespace korvessa
