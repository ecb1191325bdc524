#pragma once
// A scene transition's identifier: a catalog id, "custom:<file>" for a user transition, or the
// empty text for none. Retired ids are mapped to their successors whenever one is made.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

struct ShowTransitionStyle {
    std::string id;

    ShowTransitionStyle() = default;
    explicit ShowTransitionStyle(std::string_view text) : id(migrate(text)) {}

    static ShowTransitionStyle none() { return {}; }
    bool isNone() const { return id.empty(); }
    bool isCustom() const { return id.starts_with("custom:"); }

    // "none" -> "", and the few retired catalog ids to their new ids; any other text unchanged.
    static std::string migrate(std::string_view text);

    // The display title: the "Video stingers only" text for none, "✦ <name>" for a user file,
    // else the catalog's title (from `catalogTitle`, which answers none for an unknown id), else
    // the id itself.
    std::string title(const std::function<std::optional<std::string>(const std::string&)>& catalogTitle = {}) const;

    bool operator==(const ShowTransitionStyle&) const = default;
};

} // namespace korvessa
