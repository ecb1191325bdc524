#pragma once
// What the address bar offers and loads: the typed and visited address history (newest first,
// one entry per address identity, at most 40) and a fixed catalog of well-known sites, with the
// rules for suggestions, in-place completion and turning typed text into the text to load.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class UserDefaults;

namespace AddressBook {

inline constexpr const char* historyKey = "korvessa.web.history";
inline constexpr std::size_t historyLimit = 40;
inline constexpr std::size_t suggestionLimit = 12;

struct CatalogEntry {
    std::vector<std::string> aliases;  // lower-case words
    std::string address;               // the site's home page
};
const std::vector<CatalogEntry>& catalog();

// The stored history; anything but a list of texts counts as empty.
std::vector<std::string> history(const UserDefaults& defaults);
// Puts the text at the front of the stored history (blank text and "about:blank" are not kept).
void record(UserDefaults& defaults, std::string_view text);
// The same on a list in memory.
void record(std::vector<std::string>& history, std::string_view text);

// The host of an address with every "www." removed, else the whole text; lower-cased.
std::string hostKey(std::string_view text);
// The suggestions for the field's text.
std::vector<std::string> matches(const std::vector<std::string>& history, std::string_view text);
// The catalog site the text names or uniquely begins; none for text with "." or "/".
std::optional<std::string> firstCatalog(std::string_view text);
// What the field completes typed text to; none under two characters.
std::optional<std::string> completion(std::string_view typed, const std::vector<std::string>& suggestions);
// The text the open action loads; blank text gives `home`.
std::string resolve(std::string_view text, const std::vector<std::string>& history, std::string_view home);

} // namespace AddressBook
} // namespace korvessa
