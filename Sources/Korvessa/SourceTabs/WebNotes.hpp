#pragma once
// The speaker-notes element remembered per web site (a selector and a text pattern picked in the
// page), and the page calls that bind or pick it. Selectors and patterns are stored values that
// pages chose, so they reach a page only as JSON string literals, never pasted into script text.

#include <string>
#include <utility>

namespace korvessa::WebNotes {

inline constexpr const char* selectorsKey = "korvessa.web.notes.selectors";
inline constexpr const char* patternsKey = "korvessa.web.notes.patterns";

// The site's (selector, pattern); empty strings when none is stored.
std::pair<std::string, std::string> saved(const std::string& host);
// A non-empty selector stores both for the site; an empty one forgets the site. No host: nothing.
void save(const std::string& host, const std::string& selector, const std::string& pattern);

// The script that binds the notes element in the page (two empty strings clear it).
std::string bindScript(const std::string& selector, const std::string& pattern);
// The page side: picking with a click, reading the bound element's text (run before the calls).
const char* engineScript();
// The script that starts or ends the pick in the page.
std::string pickScript(bool on);
// A text as a JavaScript string literal (JSON, non-ASCII escaped).
std::string literal(const std::string& text);

} // namespace korvessa::WebNotes
