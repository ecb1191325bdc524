/*
 * Keeps the favourites as an ordered list in memory and writes the whole list to the user defaults
 * on each change. Loading accepts the stored value entirely or not at all, then makes sure the
 * starter pages are there. The changing methods edit items_ and end in save(), which stores first
 * and then signals, so listeners see the new state while the call is still running. Pages are
 * matched by id for edits and by address identity for toggling.
 */
#include "Korvessa/Web/FavoritesStore.hpp"

#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "Platform/UserDefaults.hpp"

#include <QUuid>

#include <algorithm>
#include <cctype>
#include <utility>

namespace korvessa {
namespace {

// Narrows the view from both ends and copies just the rest; blank text gives an empty string. The
// cast is needed because isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// The length admits just the hyphenated form without braces, 32 digits and 4 hyphens, which is
// what newId() makes; with braces it would be 38.
bool validId(const std::string& text) {
    return !QUuid::fromString(QString::fromStdString(text)).isNull() && text.size() == 36;
}

} // namespace

FavoritesStore::FavoritesStore(UserDefaults& defaults) : defaults_(defaults) { load(); }

std::string FavoritesStore::identity(std::string_view url) { return AddressRules::identity(url); }

void FavoritesStore::load() {
    items_.clear();
    const auto stored = defaults_.object(key);
    if (stored && stored->is_array()) {
        std::vector<FavoritePage> read;
        for (const auto& item : *stored) {
            if (!item.is_object() || !item.contains("id") || !item.contains("title") || !item.contains("url") ||
                !item["id"].is_string() || !item["title"].is_string() || !item["url"].is_string() ||
                !validId(item["id"].get<std::string>())) {
                read.clear();  // one bad entry makes the whole value unreadable
                break;
            }
            read.push_back({item["id"].get<std::string>(), item["title"].get<std::string>(), item["url"].get<std::string>()});
        }
        items_ = std::move(read);
    }
    // Also runs when nothing readable was stored: the list is then empty, and the starters become
    // its first entries.
    ensureStarters();
}

void FavoritesStore::ensureStarters() {
    const std::string video = defaults_.string(videoHomeKey).value_or(defaultVideoHome);
    const std::string search = defaults_.string(WebDeck::searchBaseKey).value_or(WebDeck::defaultSearchBase);
    const std::string searchHost = AddressRules::host(search);
    // A search host of example.org becomes the title itself; an address without a host falls back
    // to the fixed name.
    const std::string searchTitle = searchHost == "google.com" || searchHost.empty() ? std::string("Google") : searchHost;
    const std::pair<std::string, std::string> starters[] = {{"YouTube", video}, {searchTitle, search}};
    bool inserted = false;
    // Each insert goes to the front, so walking backwards leaves the video page above the search
    // page. A starter whose address is already listed, under whatever title, is skipped.
    for (auto it = std::rbegin(starters); it != std::rend(starters); ++it) {
        if (isFavorite(it->second)) continue;
        items_.insert(items_.begin(), {newId(), it->first, it->second});
        inserted = true;
    }
    if (inserted) save();
}

void FavoritesStore::save() {
    nlohmann::json list = nlohmann::json::array();
    // The field names must match those load() checks, or the next load rejects the whole list.
    for (const auto& page : items_) list.push_back({{"id", page.id}, {"title", page.title}, {"url", page.url}});
    defaults_.set(key, std::move(list));
    onChange();
}

void FavoritesStore::toggle(std::string_view title, std::string_view url) {
    const std::string id = identity(url);
    // Uses the same comparison as isFavorite(), so a page reported as a favourite is the one
    // removed here rather than added twice.
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const FavoritePage& page) { return identity(page.url) == id; });
    if (found != items_.end()) {
        items_.erase(found);
    } else {
        std::string shown = trimmed(title);
        if (shown.empty()) shown = std::string(url);
        items_.insert(items_.begin(), {newId(), std::move(shown), std::string(url)});
    }
    save();
}

bool FavoritesStore::isFavorite(std::string_view url) const {
    const std::string id = identity(url);
    return std::any_of(items_.begin(), items_.end(), [&](const FavoritePage& page) { return identity(page.url) == id; });
}

void FavoritesStore::reload() {
    load();
    onChange();
}

void FavoritesStore::remove(const std::string& id) {
    std::erase_if(items_, [&](const FavoritePage& page) { return page.id == id; });
    save();
}

void FavoritesStore::update(const std::string& id, std::string_view title, std::string_view url) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const FavoritePage& page) { return page.id == id; });
    if (found == items_.end()) return;
    const std::string address = trimmed(url);
    // A blank address leaves the page untouched, with no save and no signal. A blank title takes
    // the address: "  " with " example.org " stores example.org as both.
    if (address.empty()) return;
    const std::string shown = trimmed(title);
    found->title = shown.empty() ? address : shown;
    found->url = address;
    save();
}

void FavoritesStore::move(const std::string& id, int by) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const FavoritePage& page) { return page.id == id; });
    if (found == items_.end()) return;
    const auto from = found - items_.begin();
    const auto to = from + by;
    // A step past either end is ignored: in a list of three, index 0 by -1 gives -1 and index 2 by
    // 1 gives 3.
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(items_.size())) return;
    // Swaps the two entries rather than shifting those between: A, B, C with A moved by 2 becomes
    // C, B, A.
    std::swap(items_[static_cast<std::size_t>(from)], items_[static_cast<std::size_t>(to)]);
    save();
}

} // namespace korvessa
