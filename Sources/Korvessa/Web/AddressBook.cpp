/*
 * Turns typed address text into suggestions, an in-place completion and finally the text to load,
 * drawing on two sources: a remembered list, newest first, and a fixed table of sites. Typed text
 * is lower-cased before it is compared, and AddressRules::identity decides when two addresses
 * count as the same. Apart from the stored list, which is read and written through UserDefaults,
 * the functions work on the list the caller passes in. completion() looks only at the first
 * suggestion, so the order matches() produces matters.
 */
#include "Korvessa/Web/AddressBook.hpp"

#include "KorvessaWeb/AddressRules.hpp"
#include "Platform/UserDefaults.hpp"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <set>

namespace korvessa::AddressBook {
namespace {

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative char values,
    // which UTF-8 bytes can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// `query` must already be lower-cased, since only the entry's side is lowered here.
bool historyHit(const std::string& entry, const std::string& query) {
    return lower(entry).find(query) != std::string::npos || startsWith(hostKey(entry), query);
}

} // namespace

const std::vector<CatalogEntry>& catalog() {
    // Built on the first call and kept until exit, so firstCatalog() can hold a pointer into it.
    static const std::vector<CatalogEntry> entries {
        {{"youtube", "yt"}, "https://www.youtube.com"},
        {{"google"}, "https://www.google.com"},
        {{"gmail", "mail"}, "https://mail.google.com"},
        {{"maps"}, "https://maps.google.com"},
        {{"drive"}, "https://drive.google.com"},
        {{"dropbox"}, "https://www.dropbox.com"},
        {{"zoom"}, "https://zoom.us"},
        {{"meet"}, "https://meet.google.com"},
        {{"teams"}, "https://teams.microsoft.com"},
        {{"facebook", "fb"}, "https://www.facebook.com"},
        {{"instagram", "insta", "ig"}, "https://www.instagram.com"},
        {{"x", "twitter"}, "https://x.com"},
        {{"linkedin"}, "https://www.linkedin.com"},
        {{"github", "gh"}, "https://github.com"},
        {{"wikipedia", "wiki"}, "https://www.wikipedia.org"},
        {{"netflix"}, "https://www.netflix.com"},
        {{"twitch"}, "https://www.twitch.tv"},
        {{"amazon"}, "https://www.amazon.com"},
        {{"chatgpt", "openai"}, "https://chatgpt.com"},
        {{"reddit"}, "https://www.reddit.com"},
        {{"vimeo"}, "https://vimeo.com"},
    };
    return entries;
}

std::vector<std::string> history(const UserDefaults& defaults) {
    std::vector<std::string> out;
    const auto stored = defaults.object(historyKey);
    if (!stored || !stored->is_array()) return out;
    for (const auto& item : *stored) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

void record(std::vector<std::string>& list, std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed == "about:blank") return;
    const std::string id = AddressRules::identity(trimmed);
    // Dropping the older entry of the same identity before the insert moves a revisited address to
    // the front instead of doubling it. `text` must not point into `list`, whose entries shift
    // before the text is copied.
    std::erase_if(list, [&](const std::string& entry) { return AddressRules::identity(entry) == id; });
    list.insert(list.begin(), std::string(trimmed));
    if (list.size() > historyLimit) list.resize(historyLimit);
}

void record(UserDefaults& defaults, std::string_view text) {
    auto list = history(defaults);
    record(list, text);
    // The list is empty only when nothing usable was stored and the text was not kept; the
    // settings then stay untouched.
    if (!list.empty()) defaults.set(historyKey, list);
}

std::string hostKey(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Text without a scheme, such as "youtube.com", parses with an empty host and comes back
    // whole.
    if (!url.isValid() || url.host().isEmpty()) return lower(text);
    std::string key = lower(url.host().toStdString());
    for (auto at = key.find("www."); at != std::string::npos; at = key.find("www.")) key.erase(at, 4);
    return key;
}

std::vector<std::string> matches(const std::vector<std::string>& history, std::string_view text) {
    const std::string query = lower(trim(text));
    std::vector<std::string> candidates;
    if (query.empty()) {
        // With ten distinct remembered addresses, the newest eight go in and sites fill the four
        // places left of twelve.
        candidates.assign(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(history.size(), 8)));
        for (const auto& entry : catalog()) candidates.push_back(entry.address);
    } else {
        for (const auto& entry : history)
            if (historyHit(entry, query)) candidates.push_back(entry);
        for (const auto& entry : catalog())
            if (std::any_of(entry.aliases.begin(), entry.aliases.end(), [&](const std::string& alias) {
                    // Either may begin the other: "you" begins "youtube", and "github issues"
                    // begins with "github".
                    return startsWith(alias, query) || startsWith(query, alias);
                }))
                candidates.push_back(entry.address);
    }
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (auto& candidate : candidates) {
        // The first of several equal addresses wins, so a remembered one keeps its place ahead of
        // the catalog's.
        if (!taken.insert(AddressRules::identity(candidate)).second) continue;
        out.push_back(std::move(candidate));
        if (out.size() == suggestionLimit) break;
    }
    return out;
}

std::optional<std::string> firstCatalog(std::string_view text) {
    const std::string typed = lower(text);
    if (typed.empty() || typed.find_first_of("./") != std::string::npos) return std::nullopt;
    const CatalogEntry* only = nullptr;
    int candidates = 0;
    for (const auto& entry : catalog()) {
        const bool hit = std::any_of(entry.aliases.begin(), entry.aliases.end(), [&](const std::string& alias) {
            // A single character must be a whole alias: "x" names a site, "g" none.
            return alias == typed || (typed.size() >= 2 && startsWith(alias, typed));
        });
        // Entries are counted, not aliases: "insta" fits two aliases of one entry and is still
        // unique, while "ma" fits "mail" and "maps" of two entries and is not.
        if (hit && ++candidates == 1) only = &entry;
    }
    if (candidates == 1) return only->address;
    for (const auto& entry : catalog())
        if (std::find(entry.aliases.begin(), entry.aliases.end(), typed) != entry.aliases.end()) return entry.address;
    return std::nullopt;
}

std::optional<std::string> completion(std::string_view typedText, const std::vector<std::string>& suggestions) {
    const std::string typed = lower(trim(typedText));
    if (typed.size() < 2) return std::nullopt;
    if (const auto site = firstCatalog(typed)) {
        const std::string key = hostKey(*site);
        // "yo" completes to "youtube.com"; "yt" does not begin that host, so the full address is
        // returned.
        return startsWith(key, typed) ? key : *site;
    }
    if (suggestions.empty()) return std::nullopt;
    const std::string& first = suggestions.front();
    if (const std::string key = hostKey(first); startsWith(key, typed)) return key;
    if (startsWith(lower(first), typed)) return first;
    return std::nullopt;
}

std::string resolve(std::string_view text, const std::vector<std::string>& history, std::string_view home) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::string(home);
    if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
    // Site names go before the history: "git" opens the catalog's GitHub address even if a
    // remembered address contains it.
    if (const auto site = firstCatalog(trimmed)) return *site;
    const std::string query = lower(trimmed);
    for (const auto& entry : history)
        if (historyHit(entry, query)) return entry;
    return std::string(trimmed);
}

} // namespace korvessa::AddressBook
