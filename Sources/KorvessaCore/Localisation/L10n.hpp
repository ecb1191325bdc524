#pragma once
// Every user-facing text, looked up by dotted key in the table of the six interface languages.
// A key the current language lacks shows in English; a key no language holds shows as itself.
// Arguments are formatted printf-style (with positional "%1$@" forms) in the language's locale;
// without arguments a text is returned exactly as written, "%" and all.

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/LocalisedFormat.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::L10n {

// The text of `key` in the current language, with the fallbacks above.
std::string t(std::string_view key);
std::string t(std::string_view key, std::span<const FormatArg> args);

template <typename... Args>
    requires(sizeof...(Args) > 0)
std::string t(std::string_view key, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)...};
    return t(key, std::span<const FormatArg>(list));
}

// The key to show a count of `count` with: `key` + "." + the count's plural category in the
// current language ("one", "two", "few", "many", "zero") when that language has such a text,
// else `key` itself, which holds the general ("other") form.
std::string counted(std::string_view key, double count);
std::string counted(AppLanguage language, std::string_view key, double count);

// A number written the language's way through ICU (decimal separator, digits, grouping), with
// exactly `fractionDigits` decimals, or from `minFraction` up to `maxFraction` (no trailing zeros).
std::string number(AppLanguage language, double value, int fractionDigits = 0);
std::string number(AppLanguage language, double value, int minFraction, int maxFraction);
// A whole number without grouping, for figures read as one token ("22050 Hz", not "22,050 Hz").
std::string ungrouped(AppLanguage language, double value);
// The same with a sign on both sides of zero ("+6,0", "-6,0"); what rounds to zero has none.
std::string signedNumber(AppLanguage language, double value, int fractionDigits);
// A share (0.5) as the language writes a whole percentage ("50%", "50 %", "%50").
std::string percent(double share);
std::string percent(AppLanguage language, double share);

// Items as alternatives in the current language ("A, B or C"), through ICU.
std::string alternatives(const std::vector<std::string>& items);
std::string alternatives(AppLanguage language, const std::vector<std::string>& items);

// The user's text for an error: "error.<code>" in the current language, "error.unknown" when no
// text has that code. The error's detail is never part of it.
std::string errorText(std::string_view code);

// The same lookup for a given language (the current one is read from the settings by t()).
std::string text(AppLanguage language, std::string_view key);
std::string text(AppLanguage language, std::string_view key, std::span<const FormatArg> args);

// A left-to-right run such as "1280×720" kept in its order inside right-to-left text: wrapped
// in a left-to-right isolate when the current language reads right to left, else unchanged.
std::string leftToRight(std::string_view run);

// The table as it is, without fallbacks: the language's own text or none.
std::optional<std::string_view> entry(AppLanguage language, std::string_view key);
std::size_t entryCount(AppLanguage language);
std::vector<std::string_view> keys(AppLanguage language);

} // namespace korvessa::L10n
