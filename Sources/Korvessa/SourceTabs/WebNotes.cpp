/*
 * Keeps two parallel dictionaries in the user defaults, both keyed by host, and builds page
 * scripts whose text arguments pass through literal().
 */
#include "Korvessa/SourceTabs/WebNotes.hpp"

#include "Korvessa/SourceTabs/NotesEngineScript.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

namespace korvessa::WebNotes {

namespace {

// A stored dictionary of texts; anything ill-typed reads as empty.
nlohmann::json dictionary(const char* key) {
    auto stored = UserDefaults::standard().object(key);
    if (!stored || !stored->is_object()) return nlohmann::json::object();
    nlohmann::json out = nlohmann::json::object();
    // Entries that are not strings are dropped, and save writes this filtered copy back, so they
    // leave the store at the next save.
    for (auto it = stored->begin(); it != stored->end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value();
    return out;
}

} // namespace

std::pair<std::string, std::string> saved(const std::string& host) {
    const auto selectors = dictionary(selectorsKey), patterns = dictionary(patternsKey);
    return {selectors.value(host, std::string()), patterns.value(host, std::string())};
}

void save(const std::string& host, const std::string& selector, const std::string& pattern) {
    if (host.empty()) return;
    auto selectors = dictionary(selectorsKey), patterns = dictionary(patternsKey);
    // Both entries go together, so no pattern is left behind without its selector; erasing an
    // absent host does nothing.
    if (selector.empty()) {
        selectors.erase(host);
        patterns.erase(host);
    } else {
        selectors[host] = selector;
        patterns[host] = pattern;
    }
    auto& defaults = UserDefaults::standard();
    defaults.set(selectorsKey, selectors);
    defaults.set(patternsKey, patterns);
}

const char* engineScript() { return notesEngineScript.data(); }

std::string literal(const std::string& text) {
    // Compact output with the quotes included: a"b becomes "a\"b". The replace handler turns
    // invalid UTF-8 into U+FFFD, where the default handler would throw.
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string bindScript(const std::string& selector, const std::string& pattern) {
    // The && guard makes the call do nothing in a page where the engine script has not run.
    return "window.__korvessaNoteBind && window.__korvessaNoteBind(" + literal(selector) + ", " + literal(pattern) + ")";
}

std::string pickScript(bool on) {
    return std::string("window.__korvessaNotePick && window.__korvessaNotePick(") + (on ? "true" : "false") + ")";
}

} // namespace korvessa::WebNotes
