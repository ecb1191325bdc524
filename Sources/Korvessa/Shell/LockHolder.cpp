// The lock file's holder, read by the studio and by its runtime janitor (a small program of its
// own that links none of the studio).

#include "Korvessa/Shell/SingleInstance.hpp"

#include <algorithm>
#include <cstdint>

namespace korvessa::SingleInstance {

std::optional<std::int32_t> parseHolder(std::string_view bytes) {
    bytes = bytes.substr(0, 31);
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!bytes.empty() && isSpace(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && isSpace(bytes.back())) bytes.remove_suffix(1);
    if (bytes.empty()) return std::nullopt;
    bool negative = false;
    if (bytes.front() == '+' || bytes.front() == '-') {
        negative = bytes.front() == '-';
        bytes.remove_prefix(1);
    }
    if (bytes.empty() || !std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : bytes) {
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace korvessa::SingleInstance
