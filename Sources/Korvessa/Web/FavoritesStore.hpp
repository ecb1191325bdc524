#pragma once
// The operator's bookmarked pages for the web source, kept in the user defaults as a JSON list
// with two starter pages that come back whenever they are missing. Every change is saved and
// told through `onChange`. Main thread.

#include "Platform/Signal.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class UserDefaults;

struct FavoritePage {
    std::string id;  // upper-case hyphenated UUID
    std::string title;
    std::string url;  // as it was given
    bool operator==(const FavoritePage&) const = default;
};

class FavoritesStore {
public:
    static constexpr const char* key = "dudud.favorites";
    // The starter pages' addresses are settings; these are their values when unset.
    static constexpr const char* videoHomeKey = "korvessa.web.favorites.videoHome";
    static constexpr const char* defaultVideoHome = "https://www.youtube.com";

    explicit FavoritesStore(UserDefaults& defaults);
    FavoritesStore(const FavoritesStore&) = delete;
    FavoritesStore& operator=(const FavoritesStore&) = delete;

    const std::vector<FavoritePage>& items() const { return items_; }
    // After every change of the list (main thread).
    Signal<> onChange;

    // Removes the page when it is a favourite, else puts it first (a blank title becomes the address).
    void toggle(std::string_view title, std::string_view url);
    bool isFavorite(std::string_view url) const;
    // Reads the stored list again (settings import) and tells the listeners.
    void reload();
    void remove(const std::string& id);
    // Ignored for an unknown id or a blank address.
    void update(const std::string& id, std::string_view title, std::string_view url);
    // Swaps with the entry `by` places away; nothing past either end.
    void move(const std::string& id, int by);

    static std::string identity(std::string_view url);

private:
    void load();
    void ensureStarters();
    void save();

    UserDefaults& defaults_;
    std::vector<FavoritePage> items_;
};

} // namespace korvessa
