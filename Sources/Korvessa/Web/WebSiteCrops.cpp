/*
 * Keeps each site's element placements in three settings tables keyed by host. Loading tries the
 * JSON list first, then the older crop list, then the single crop entry; saving writes the crop
 * entry and the JSON list. Every change reads a whole table, alters one host and writes the table
 * back. An empty host loads nothing and saves nothing. The older texts are read leniently, entry
 * by entry, while the JSON list is refused as a whole if one entry has the wrong shape.
 */
#include "Korvessa/Web/WebSiteCrops.hpp"

#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "Platform/UserDefaults.hpp"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace korvessa::WebSiteCrops {
namespace {

// Host to text; a missing key, or one holding anything but texts, counts as empty.
std::map<std::string, std::string> siteTable(const char* key) {
    std::map<std::string, std::string> table;
    const auto stored = UserDefaults::standard().object(key);
    if (!stored || !stored->is_object()) return table;
    for (const auto& [site, value] : stored->items()) {
        if (!value.is_string()) return {};
        table[site] = value.get<std::string>();
    }
    return table;
}

// Replaces everything under the key, so a caller passes the table it read with its own change
// made, or the other sites are lost.
void storeSiteTable(const char* key, const std::map<std::string, std::string>& table) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [site, value] : table) object[site] = value;
    UserDefaults::standard().set(key, std::move(object));
}

// Empty parts are dropped: "a,,b" split at a comma gives "a" and "b". The parts are views into the
// given text, which has to outlive them.
std::vector<std::string_view> siteCropsSplit(std::string_view text, char mark) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(mark);
        const std::string_view part = text.substr(0, at);
        if (!part.empty()) parts.push_back(part);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// At the first mark only.
std::vector<std::string_view> siteCropsSplitOnce(std::string_view text, char mark) {
    // "a|b|c" gives "a" and "b|c", while "|b" and "a|" give one part each. Two parts therefore
    // mean there was text on both sides of the mark, but a single part does not tell which side it
    // came from.
    std::vector<std::string_view> parts;
    const auto at = text.find(mark);
    const std::string_view first = text.substr(0, at);
    if (!first.empty()) parts.push_back(first);
    if (at != std::string_view::npos && at + 1 < text.size()) parts.push_back(text.substr(at + 1));
    return parts;
}

std::string siteCropsTrimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::vector<WebElementScene> siteCropsOlder(const std::string& host) {
    const auto table = siteTable(olderItemsKey);
    const auto entry = table.find(host);
    if (entry == table.end() || entry->second.empty()) return {};
    std::vector<WebElementScene> items;
    // The text reads "crop|piece;crop|piece". An entry that lacks a side or does not parse is
    // skipped and the rest are kept. These items carry no selector, so their label stays empty.
    for (std::string_view part : siteCropsSplit(entry->second, ';')) {
        const auto pieces = siteCropsSplitOnce(part, '|');
        if (pieces.size() != 2) continue;
        const auto crop = parse(pieces[0]);
        const auto piece = parse(pieces[1]);
        if (crop && piece) items.push_back({*crop, *piece, {}, true});
    }
    return items;
}

std::vector<WebElementScene> siteCropsPacked(const std::string& host) {
    const auto table = siteTable(itemsJsonKey);
    const auto entry = table.find(host);
    if (entry == table.end()) return {};
    // With exceptions switched off, broken JSON comes back as a discarded value, which is not an
    // array and so ends at the next check.
    const nlohmann::json list = nlohmann::json::parse(entry->second, nullptr, false);
    if (!list.is_array()) return {};
    // Checks the shape of every entry before any is converted, so the typed reads in the second
    // loop cannot throw.
    for (const auto& element : list) {
        if (!element.is_object()) return {};
        const auto crop = element.find("crop"), piece = element.find("piece");
        if (crop == element.end() || !crop->is_string() || piece == element.end() || !piece->is_string()) return {};
        const auto selector = element.find("selector"), video = element.find("isVideo");
        if (selector != element.end() && !selector->is_string()) return {};
        if (video != element.end() && !video->is_boolean()) return {};
    }
    std::vector<WebElementScene> items;
    for (const auto& element : list) {
        const std::string selector = element.value("selector", std::string());
        // An entry with neither a selector nor the video mark names nothing to show and is left
        // out.
        if (selector.empty() && !element.value("isVideo", false)) continue;
        // Rectangle text that does not parse keeps the entry: the crop becomes the whole page and
        // the piece the default placement.
        items.push_back({parse(element["crop"].get<std::string>()).value_or(Rect {0, 0, 1, 1}),
                         parse(element["piece"].get<std::string>()).value_or(defaultPiece), selector, true});
    }
    return items;
}

} // namespace

std::string host(std::string_view address) {
    std::string text = siteCropsTrimmed(address);
    if (text.empty() || text.find(' ') != std::string::npos || text == "about:blank") return {};
    if (text.find("://") == std::string::npos) text = "https://" + text;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return {};
    return url.host().toLower().toStdString();
}

std::optional<Rect> parse(std::string_view text) {
    std::vector<double> numbers;
    for (std::string_view piece : siteCropsSplit(text, ','))
        if (const auto value = NumberText::parse(piece)) numbers.push_back(*value);
    // Four numbers have to remain after the dropping: "0.1,0.1,0.5" leaves three and is refused.
    if (numbers.size() != 4) return std::nullopt;
    return CameraFraming::clamp({numbers[0], numbers[1], numbers[2], numbers[3]});
}

std::string text(const Rect& rect) { return CameraFraming::storedText(rect); }

std::optional<std::pair<Rect, std::optional<Rect>>> load(const std::string& host) {
    if (host.empty()) return std::nullopt;
    const auto table = siteTable(cropsKey);
    const auto entry = table.find(host);
    if (entry == table.end()) return std::nullopt;
    const auto pieces = siteCropsSplitOnce(entry->second, '|');
    if (pieces.empty()) return std::nullopt;
    const auto crop = parse(pieces[0]);
    if (!crop) return std::nullopt;
    // A missing second rectangle and an unreadable one look the same to the caller; the crop is
    // returned either way.
    return std::make_pair(*crop, pieces.size() > 1 ? parse(pieces[1]) : std::nullopt);
}

std::vector<WebElementScene> loadItems(const std::string& host) {
    if (host.empty()) return {};
    if (auto packed = siteCropsPacked(host); !packed.empty()) return packed;
    // The older list counts only while the host also has a readable crop entry. Without one,
    // nothing is returned even if older items are stored.
    const auto entry = load(host);
    if (!entry) return {};
    if (auto older = siteCropsOlder(host); !older.empty()) return older;
    if (entry->second) return {{entry->first, *entry->second, {}, true}};
    return {};
}

void save(const Rect& crop, const std::optional<Rect>& piece, const std::string& host) {
    if (host.empty()) return;
    auto table = siteTable(cropsKey);
    table[host] = text(crop) + (piece ? "|" + text(*piece) : std::string());
    storeSiteTable(cropsKey, table);
}

void save(const std::vector<WebElementScene>& items, const std::string& host) {
    if (host.empty()) return;
    if (items.empty()) {
        remove(host);
        return;
    }
    // Keeps the crop entry in step with the first item, since load() reads that entry and not the
    // list.
    save(items.front().crop, items.front().rect, host);
    nlohmann::json list = nlohmann::json::array();
    for (const WebElementScene& item : items) {
        nlohmann::json element = nlohmann::json::object();
        element["crop"] = text(item.crop);
        element["piece"] = text(item.rect);
        element["selector"] = item.label;
        // Always written as true, so that an item with an empty selector gets through the filter
        // in siteCropsPacked() when it is read back.
        element["isVideo"] = true;
        list.push_back(std::move(element));
    }
    auto table = siteTable(itemsJsonKey);
    // A selector that is not UTF-8 cannot be written: the list stays as it was.
    std::string encoded;
    try {
        encoded = list.dump();
    } catch (const nlohmann::json::type_error&) {
        return;
    }
    table[host] = std::move(encoded);
    storeSiteTable(itemsJsonKey, table);
}

void remove(const std::string& host) {
    if (host.empty()) return;
    // All three tables are cleared, because loadItems() would otherwise fall back to an older one
    // and bring the placement back. A table that never held the host is not rewritten.
    for (const char* key : {cropsKey, olderItemsKey, itemsJsonKey}) {
        auto table = siteTable(key);
        if (table.erase(host)) storeSiteTable(key, table);
    }
}

} // namespace korvessa::WebSiteCrops
