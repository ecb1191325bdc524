#include "Korvessa/SourceIcons/SourceIconData.hpp"

#include <cctype>

namespace korvessa::SourceIconData {

std::string labelWords(std::string_view id) {
    const auto dot = id.find('.');
    std::string_view name = dot == std::string_view::npos ? id : id.substr(dot + 1);
    for (std::string_view suffix : {"-24-filled", "-filled", "-fill"}) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    std::string words(name);
    for (char& c : words)
        if (c == '-') c = ' ';
    return words;
}

std::string capitalised(std::string_view words) {
    std::string out(words);
    bool start = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            start = true;
            continue;
        }
        c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return out;
}

} // namespace korvessa::SourceIconData
