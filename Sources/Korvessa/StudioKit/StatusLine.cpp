#include "Korvessa/StudioKit/StatusLine.hpp"

#include <algorithm>
#include <span>

namespace korvessa {

StatusText StatusText::of(std::string key, std::vector<FormatArg> args) {
    StatusText text;
    text.parts.push_back({std::move(key), std::move(args), {}});
    return text;
}

StatusText& StatusText::then(std::string key, std::vector<FormatArg> args) {
    parts.push_back({std::move(key), std::move(args), {}});
    return *this;
}

StatusText& StatusText::runOn(std::string literal) {
    if (parts.empty()) parts.push_back({});
    parts.back().literal += literal;
    return *this;
}

QString StatusText::render() const {
    std::string line;
    for (const Part& part : parts) {
        std::string one = part.key.empty() ? std::string()
                          : part.args.empty() ? L10n::t(part.key)
                                              : L10n::t(part.key, std::span<const FormatArg>(part.args));
        one += part.literal;
        if (one.empty()) continue;
        if (!line.empty()) line += sentences ? " " : " · ";
        line += one;
    }
    return QString::fromStdString(line);
}

bool StatusText::says(std::string_view key) const {
    return std::any_of(parts.begin(), parts.end(), [&](const Part& part) { return !key.empty() && part.key == key; });
}

} // namespace korvessa
