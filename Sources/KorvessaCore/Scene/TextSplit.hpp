#pragma once
// Splitting stored texts at a separator, keeping or dropping empty pieces.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::TextSplit {

inline std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        auto part = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !part.empty()) parts.push_back(part);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Splits at the first separator; none when there is none.
inline std::optional<std::pair<std::string_view, std::string_view>> splitFirst(std::string_view text, char separator) {
    auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair {text.substr(0, at), text.substr(at + 1)};
}

} // namespace korvessa::TextSplit
