/*
 * Turns typed text into an address to load, reduces addresses to keys that can be compared, and
 * judges navigations by their host. resolve() trims the text, tries directURL() and falls back to
 * searchURL(), so text that cannot stand as an address becomes a query. No state is kept between
 * calls, and an empty optional means there is nothing to load.
 */
#include "KorvessaWeb/AddressRules.hpp"

#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>

namespace korvessa::AddressRules {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which non-ASCII bytes would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

constexpr std::array<std::string_view, 11> kBlocked {
    "googleadservices.com", "googlesyndication.com", "doubleclick.net", "adservice.",
    "pagead2.googlesyndication.com", "googleads.g.doubleclick.net", "ad.doubleclick.net",
    "getstarted.tiktok.com", "ads.tiktok.com", "business-api.tiktok.com", "ads.youtube.com"};
constexpr std::array<std::string_view, 4> kGoogleServices {"translate.", "translate.googleapis.com", "accounts.", "google.com"};
constexpr std::array<std::string_view, 4> kAdMarkers {"googleadservices", "googlesyndication", "doubleclick", "adservice."};
constexpr std::array<std::string_view, 3> kClickMarkers {"gclid=", "gad_", "attr_medium=pmax"};

} // namespace

std::optional<std::string> directURL(std::string_view typed) {
    if (contains(typed, "://")) {
        const QUrl url(QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
        return std::string(typed);
    }
    if (std::any_of(typed.begin(), typed.end(), [](unsigned char c) { return std::isspace(c); })) return std::nullopt;
    std::string_view rest = typed;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Without a '/' the whole rest is the host part. "example.org/a" gives "example.org" and
    // loads, while "notes/a.b" gives "notes", so the dot in its path does not count.
    const std::string_view hostPart = rest.substr(0, rest.find('/'));
    if (contains(hostPart, ".") || lower(hostPart).rfind("localhost", 0) == 0) return "https://" + std::string(rest);
    return std::nullopt;
}

std::optional<std::string> searchURL(std::string_view text, std::string_view searchBase) {
    const QUrl base(QString::fromUtf8(searchBase.data(), static_cast<qsizetype>(searchBase.size())));
    if (!base.isValid() || base.host().isEmpty() || base.scheme().isEmpty()) return std::nullopt;
    const QByteArray query = QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    std::string origin = base.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded).toStdString();
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin + "/search?q=" + query.toStdString();
}

std::optional<std::string> resolve(std::string_view typed, std::string_view searchBase) {
    const std::string_view text = trim(typed);
    if (text.empty()) return std::nullopt;
    if (auto direct = directURL(text)) return direct;
    return searchURL(text, searchBase);
}

std::string identity(std::string_view address) {
    std::string_view text = trim(address);
    text = text.substr(0, text.find('#'));
    // A lone "/" stays itself.
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return lower(text);
}

std::string host(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    std::string key = lower(url.host().toStdString());
    if (key.rfind("www.", 0) == 0) key.erase(0, 4);
    return key;
}

bool isBlockedAdNavigation(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (!url.isValid() || url.host().isEmpty()) return false;
    const std::string hostName = lower(url.host(QUrl::FullyEncoded).toStdString());
    const auto any = [&](const auto& list, std::string_view text) {
        return std::any_of(list.begin(), list.end(), [&](std::string_view part) { return contains(text, part); });
    };
    // "translate.google.com" passes here. "adservice.google.com" also contains "google.com", but
    // its ad marker sends it on to the blocked list, where "adservice." matches.
    if (any(kGoogleServices, hostName) && !any(kAdMarkers, hostName)) return false;
    if (any(kBlocked, hostName)) return true;
    // The whole address is searched, since click markers such as "gclid=" sit in the query and not
    // in the host.
    return contains(address, "tiktok.com") && any(kClickMarkers, address);
}

} // namespace korvessa::AddressRules
