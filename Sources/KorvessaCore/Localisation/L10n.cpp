#include "KorvessaCore/Localisation/L10n.hpp"

#include "KorvessaCore/Localisation/L10nTable.hpp"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvessa::L10n {

namespace {

using TextMap = std::unordered_map<std::string_view, std::string_view>;

// Built once on first use and never changed, so it is read without a lock afterwards.
const std::array<TextMap, 6>& table() {
    static const std::array<TextMap, 6> maps = [] {
        std::array<TextMap, 6> built;
        for (AppLanguage language : AppLanguage::allCases()) {
            const auto& source = l10n_table::languages[language.index()];
            TextMap& map = built[static_cast<std::size_t>(language.index())];
            map.reserve(source.count);
            for (std::size_t i = 0; i < source.count; ++i) map.emplace(source.pairs[i].key, source.pairs[i].text);
        }
        return built;
    }();
    return maps;
}

std::optional<std::string_view> find(const TextMap& map, std::string_view key) {
    if (map.empty()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::string_view resolve(AppLanguage language, std::string_view key) {
    const auto& maps = table();
    if (auto text = find(maps[static_cast<std::size_t>(language.index())], key)) return *text;
    if (auto text = find(maps[AppLanguage::en], key)) return *text;
    return key;
}

} // namespace

std::string text(AppLanguage language, std::string_view key) { return std::string(resolve(language, key)); }

std::string leftToRight(std::string_view run) {
    if (!AppLanguage::current().isRightToLeft()) return std::string(run);
    return "\u2066" + std::string(run) + "\u2069";  // LRI ... PDI
}

std::string text(AppLanguage language, std::string_view key, std::span<const FormatArg> args) {
    const std::string_view found = resolve(language, key);
    if (args.empty()) return std::string(found);
    // The locale is the language's own even when the text fell back to English.
    return localisedFormat(found, args, language);
}

std::string t(std::string_view key) { return text(AppLanguage::current(), key); }

std::string t(std::string_view key, std::span<const FormatArg> args) {
    return text(AppLanguage::current(), key, args);
}

std::optional<std::string_view> entry(AppLanguage language, std::string_view key) {
    return find(table()[static_cast<std::size_t>(language.index())], key);
}

std::size_t entryCount(AppLanguage language) { return table()[static_cast<std::size_t>(language.index())].size(); }

std::vector<std::string_view> keys(AppLanguage language) {
    const auto& source = l10n_table::languages[language.index()];
    std::vector<std::string_view> out;
    out.reserve(source.count);
    for (std::size_t i = 0; i < source.count; ++i) out.emplace_back(source.pairs[i].key);
    return out;
}

std::string counted(AppLanguage language, std::string_view key, double count) {
    // One rule set per language, made once: they are the same for the whole run.
    static std::mutex lock;
    static std::array<std::unique_ptr<icu::PluralRules>, 6> rules;
    std::string category = "other";
    {
        std::lock_guard guard(lock);
        auto& rule = rules.at(static_cast<std::size_t>(language.index()));
        if (!rule) {
            UErrorCode status = U_ZERO_ERROR;
            const std::string code(language.rawValue());
            rule.reset(icu::PluralRules::forLocale(icu::Locale(code.c_str()), status));
            if (U_FAILURE(status)) rule.reset();
        }
        if (rule) rule->select(count).toUTF8String(category = {});
    }
    if (category != "other") {
        const std::string variant = std::string(key) + "." + category;
        if (entry(language, variant)) return variant;
    }
    return std::string(key);
}

std::string counted(std::string_view key, double count) { return counted(AppLanguage::current(), key, count); }

std::string alternatives(const std::vector<std::string>& items) { return alternatives(AppLanguage::current(), items); }

std::string alternatives(AppLanguage language, const std::vector<std::string>& items) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string code(language.rawValue());
    std::unique_ptr<icu::ListFormatter> format(
        icu::ListFormatter::createInstance(icu::Locale(code.c_str()), ULISTFMT_TYPE_OR, ULISTFMT_WIDTH_WIDE, status));
    std::vector<icu::UnicodeString> parts;
    for (const std::string& item : items) parts.push_back(icu::UnicodeString::fromUTF8(item));
    icu::UnicodeString joined;
    if (format && U_SUCCESS(status)) format->format(parts.data(), static_cast<int32_t>(parts.size()), joined, status);
    std::string out;
    if (format && U_SUCCESS(status)) return joined.toUTF8String(out);
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string errorText(std::string_view code) {
    const std::string key = "error." + std::string(code);
    if (entry(AppLanguage::en, key)) return t(key);
    return t("error.unknown");
}

} // namespace korvessa::L10n
