#include "KorvessaCore/Scene/FieldEscape.hpp"

namespace korvessa::FieldEscape {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// The character a "%XY" code at text[i] stands for, when it is one this set escapes.
int codeAt(std::string_view text, std::size_t i, std::string_view specials) {
    if (i + 2 >= text.size()) return -1;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int high = value(text[i + 1]), low = value(text[i + 2]);
    if (high < 0 || low < 0) return -1;
    char c = static_cast<char>(high * 16 + low);
    if (c == '%' || specials.find(c) != std::string_view::npos) return static_cast<unsigned char>(c);
    return -1;
}

} // namespace

std::string escape(std::string_view text, std::string_view specials) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool special = specials.find(c) != std::string_view::npos;
        if (!special && c == '%') special = codeAt(text, i, specials) >= 0;
        if (special) {
            auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hexDigits[u >> 4];
            out += hexDigits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text, std::string_view specials) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int code = text[i] == '%' ? codeAt(text, i, specials) : -1;
        if (code >= 0) {
            out += static_cast<char>(code);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace korvessa::FieldEscape
