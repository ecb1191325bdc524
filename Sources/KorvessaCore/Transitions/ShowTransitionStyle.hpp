#pragma once
// A transition's name as stored: empty for none, a catalog id, or "custom:" + a user file name.
// Every style is made through migrate(), so retired names read as their successors.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvessa {

struct ShowTransitionStyle {
    std::string id;

    ShowTransitionStyle() = default;
    explicit ShowTransitionStyle(std::string_view text) : id(migrate(text)) {}
    static ShowTransitionStyle none() { return {}; }

    static std::string migrate(std::string_view text);
    // A stored value: anything but a text (or nothing) reads as none, never as an error.
    static ShowTransitionStyle fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    bool isNone() const { return id.empty(); }
    // The user transition's file name for a "custom:" style.
    std::optional<std::string> customFile() const;
    // The catalog title, "graphics.transition.video" for none, else the id itself.
    std::string title() const;

    bool operator==(const ShowTransitionStyle&) const = default;
};

} // namespace korvessa

template <>
struct std::hash<korvessa::ShowTransitionStyle> {
    std::size_t operator()(const korvessa::ShowTransitionStyle& style) const noexcept {
        return std::hash<std::string>()(style.id);
    }
};
