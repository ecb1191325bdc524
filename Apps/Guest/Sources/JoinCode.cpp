#include "Guest/Sources/JoinCode.hpp"

#include "KorvessaCore/Scene/TextTrim.hpp"
#include "Platform/UserDefaults.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <regex>

namespace korvessa::JoinCode {

namespace {

// A code copied from a chat or a mail often comes with a no-break or other Unicode space.
std::string trimmed(std::string_view text) { return trimmedWhitespace(text); }

bool codeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7') || c == '-';
}

} // namespace

std::optional<std::string> joinCode(std::string_view text) {
    static const std::regex link("/join/([A-Za-z2-7-]{8,20})");
    const std::string clean = trimmed(text);
    std::smatch match;
    if (!std::regex_search(clean, match, link)) return std::nullopt;
    return match[1].str();
}

std::string code(std::string_view text) {
    if (auto found = joinCode(text)) return *found;
    return trimmed(text);
}

std::optional<std::string> pastedCode(std::string_view text) {
    if (auto found = joinCode(text)) return found;
    std::string clean = trimmed(text);
    if (clean.size() < 8 || clean.size() > 20) return std::nullopt;
    for (char c : clean)
        if (!codeCharacter(c)) return std::nullopt;
    return clean;
}

std::string deviceID() {
    UserDefaults& defaults = UserDefaults::standard();
    if (auto stored = defaults.string("korvessa.guest.id"); stored && stored->size() >= 12) return *stored;
    unsigned char bytes[18];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The generator failed: an id made of nothing would be shared by every guest.
        return {};
    }
    std::string id;
    for (unsigned char b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        id += digits;
    }
    defaults.set("korvessa.guest.id", id);
    return id;
}

} // namespace korvessa::JoinCode
