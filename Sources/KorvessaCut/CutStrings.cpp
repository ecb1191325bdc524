/*
 * Looks up texts by key in one hash map per language, filled from the constant table on first use.
 * Lookups for display go through resolveText(), which tries the language, then English, then gives
 * back the key; entry() and keys() skip those fallbacks.
 */
#include "KorvessaCut/CutStrings.hpp"

#include "KorvessaCut/CutStringsTable.hpp"

#include <unordered_map>

namespace korvessa::CutStrings {

namespace {

using TextMap = std::unordered_map<std::string_view, std::string_view>;

// Built once under the static-initialisation guard, read-only afterwards.
const std::array<TextMap, 6>& textTable() {
    static const std::array<TextMap, 6> maps = [] {
        std::array<TextMap, 6> built;
        for (AppLanguage language : AppLanguage::allCases()) {
            const auto pairs = cut_strings_table::languages[static_cast<std::size_t>(language.index())];
            TextMap& map = built[static_cast<std::size_t>(language.index())];
            map.reserve(pairs.size());
            // The maps hold views into the constant table, not copies of the texts. emplace()
            // keeps the first text when a key occurs twice in a list.
            for (const auto& pair : pairs) map.emplace(pair.key, pair.text);
        }
        return built;
    }();
    return maps;
}

std::optional<std::string_view> findText(AppLanguage language, std::string_view key) {
    const TextMap& map = textTable()[static_cast<std::size_t>(language.index())];
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::string_view resolveText(AppLanguage language, std::string_view key) {
    if (auto own = findText(language, key)) return *own;
    if (auto english = findText(AppLanguage::en, key)) return *english;
    // This view is the caller's own key and lives only as long as the caller's string, so text()
    // copies the result into a std::string.
    return key;
}

} // namespace

std::string text(AppLanguage language, std::string_view key) { return std::string(resolveText(language, key)); }

std::string text(AppLanguage language, std::string_view key, std::span<const FormatArg> args) {
    const std::string_view found = resolveText(language, key);
    if (args.empty()) return std::string(found);
    return localisedFormat(found, args, language);
}

std::string t(std::string_view key) { return text(AppLanguage::current(), key); }

std::string t(std::string_view key, std::span<const FormatArg> args) {
    return text(AppLanguage::current(), key, args);
}

std::optional<std::string_view> entry(AppLanguage language, std::string_view key) { return findText(language, key); }

// Reads the list and not the map, so the keys come in table order and a repeated key is listed
// each time.
std::vector<std::string_view> keys(AppLanguage language) {
    std::vector<std::string_view> out;
    for (const auto& pair : cut_strings_table::languages[static_cast<std::size_t>(language.index())])
        out.emplace_back(pair.key);
    return out;
}

} // namespace korvessa::CutStrings
