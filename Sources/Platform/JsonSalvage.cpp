#include "Platform/JsonSalvage.hpp"

#include <optional>

namespace korvessa::JsonSalvage {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// Where the string starting at `i` (on its quote) ends, past the closing quote.
std::size_t stringEnd(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return npos;
}

// Where the value starting at `i` ends: a string, a nested object or array (brackets counted
// outside strings), or a bare word up to the next separator.
std::size_t valueEnd(std::string_view s, std::size_t i) {
    if (i >= s.size()) return npos;
    const char c = s[i];
    if (c == '"') return stringEnd(s, i);
    if (c == '{' || c == '[') {
        std::size_t depth = 0;
        for (; i < s.size(); ++i) {
            const char d = s[i];
            if (d == '"') {
                i = stringEnd(s, i);
                if (i == npos) return npos;
                --i;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return npos;
    }
    if (c == ',' || c == '}' || c == ']' || c == ':') return npos;
    std::size_t j = i;
    while (j < s.size() && !blank(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']') ++j;
    return j;
}

std::optional<nlohmann::json> parsePiece(std::string_view piece, bool& mended) {
    auto parsed = nlohmann::json::parse(piece, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    const std::string mendedText = validUtf8(piece);
    if (mendedText == piece) return std::nullopt;
    parsed = nlohmann::json::parse(mendedText, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    mended = true;
    return parsed;
}

// Reads the members (`keyed`) or elements between the brackets opening at `i`.
Salvaged members(std::string_view s, bool keyed) {
    Salvaged out;
    out.value = keyed ? nlohmann::json::object() : nlohmann::json::array();
    std::size_t i = skipBlanks(s, 0);
    if (i >= s.size() || s[i] != (keyed ? '{' : '[')) {
        out.lost = 1;
        return out;
    }
    const char close = keyed ? '}' : ']';
    i = skipBlanks(s, i + 1);
    if (i < s.size() && s[i] == close) {
        if (skipBlanks(s, i + 1) != s.size()) out.lost = 1;
        return out;
    }
    for (;;) {
        std::optional<std::string> key;
        if (keyed) {
            if (i >= s.size() || s[i] != '"') break;
            const std::size_t keyStop = stringEnd(s, i);
            if (keyStop == npos) break;
            bool keyMended = false;
            if (auto parsed = parsePiece(s.substr(i, keyStop - i), keyMended); parsed && parsed->is_string() && !keyMended)
                key = parsed->get<std::string>();
            i = skipBlanks(s, keyStop);
            if (i >= s.size() || s[i] != ':') break;
            i = skipBlanks(s, i + 1);
        }
        const std::size_t stop = valueEnd(s, i);
        if (stop == npos) break;
        auto value = parsePiece(s.substr(i, stop - i), out.mended);
        if (value && (key || !keyed)) {
            if (keyed) out.value[*key] = std::move(*value);
            else out.value.push_back(std::move(*value));
        } else {
            ++out.lost;
        }
        i = skipBlanks(s, stop);
        if (i < s.size() && s[i] == ',') {
            i = skipBlanks(s, i + 1);
            continue;
        }
        if (i < s.size() && s[i] == close) {
            if (skipBlanks(s, i + 1) != s.size()) ++out.lost;
            return out;
        }
        break;
    }
    ++out.lost;  // the shape was lost here: whatever follows is not read
    return out;
}

} // namespace

Salvaged object(std::string_view text) { return members(text, true); }
Salvaged array(std::string_view text) { return members(text, false); }

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) extra = 1, point = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, point = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, point = c & 0x07;
        bool good = extra > 0 && i + extra < text.size();
        if (good) {
            for (std::size_t k = 1; k <= extra && good; ++k) {
                if ((byte(i + k) & 0xC0) != 0x80) good = false;
                else point = (point << 6) | (byte(i + k) & 0x3F);
            }
            static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            good = good && point >= least[extra] && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
        }
        if (good) {
            out.append(text.substr(i, extra + 1));
            i += extra + 1;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace korvessa::JsonSalvage
