#pragma once
// The cut editor's own texts, looked up by key in the studio's six interface languages. It
// follows the studio's language choice and fallbacks: a key the current language lacks shows in
// English, a key no language holds shows as itself. Safe to call from any thread.

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/LocalisedFormat.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::CutStrings {

// The text of `key` in the current language. Without arguments it is returned as stored, so a
// "%d" stays; with arguments it is formatted in the current language's locale, even when the
// text came from the English fallback.
std::string t(std::string_view key);
std::string t(std::string_view key, std::span<const FormatArg> args);

template <typename... Args>
    requires(sizeof...(Args) > 0)
std::string t(std::string_view key, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)...};
    return t(key, std::span<const FormatArg>(list));
}

// The same lookup for a given language.
std::string text(AppLanguage language, std::string_view key);
std::string text(AppLanguage language, std::string_view key, std::span<const FormatArg> args);

// The table as it is, without fallbacks.
std::optional<std::string_view> entry(AppLanguage language, std::string_view key);
std::vector<std::string_view> keys(AppLanguage language);

} // namespace korvessa::CutStrings
