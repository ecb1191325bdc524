#pragma once
// A pasted meeting link, desktop-application link, personal link or bare meeting number turned
// into one meeting: its number, its passcode and the web client address that joins it from the
// browser. The service's domains and its web client host are settings.

#include <optional>
#include <string>
#include <vector>

namespace korvessa::ZoomLink {

struct Meeting {
    std::string number;    // 9 to 12 digits, or a personal link name
    std::string password;  // empty when the link has none
    std::string url;       // the web client's join address
    bool operator==(const Meeting&) const = default;
};

inline constexpr const char* domainsKey = "korvessa.conference.domains";
inline constexpr const char* webHostKey = "korvessa.conference.webHost";
// The service's domain names and its web client host, from the settings.
std::vector<std::string> domains();
std::string webHost();

std::optional<Meeting> parse(const std::string& text);

} // namespace korvessa::ZoomLink
