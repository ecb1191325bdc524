#pragma once
// Pure rules about page addresses: what typed text loads, the identity favourites and the history
// compare by, the host key of per-site settings, and the navigations refused as ad clicks.

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::AddressRules {

// Typed text as a direct address: text with "://" as it stands (when it parses), a single word
// whose host part has a dot or starts with "localhost" behind "https://"; none otherwise.
std::optional<std::string> directURL(std::string_view typed);
// The web search page of `searchBase` (scheme and host) for the text, "/search?q=...".
std::optional<std::string> searchURL(std::string_view text, std::string_view searchBase);
// What the address field loads for typed text: trimmed, direct or a search; none for blank text.
std::optional<std::string> resolve(std::string_view typed, std::string_view searchBase);

// Trimmed, cut at "#", trailing "/" dropped (a lone "/" kept), lower-cased.
std::string identity(std::string_view address);
// The host of an address, lower-cased, without a leading "www."; empty when there is none.
std::string host(std::string_view address);

// True for a main-frame navigation to a known ad-click host (Google service hosts only when
// they carry an ad marker; a short-video site's address only with a click marker).
bool isBlockedAdNavigation(std::string_view address);

} // namespace korvessa::AddressRules
