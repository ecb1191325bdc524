/*
 * Every name that comes in, plain or from JSON, passes through the constructor into migrate, and
 * the resulting id is what the other methods read and what is stored again.
 */
#include "KorvessaCore/Transitions/ShowTransitionStyle.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"

namespace korvessa {

std::string ShowTransitionStyle::migrate(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> retired {{
        {"none", ""},
        {"wipe", "gl_directionalwipe"},
        {"circle", "iris"},
        {"ink", "liquid"},
        {"flare", "lightLeak"},
        {"mosaic", "pixelate"},
    }};
    // Whole-text match, made once: "wipe" becomes "gl_directionalwipe", while "custom:wipe" and
    // unknown names pass unchanged.
    for (const auto& [old, now] : retired)
        if (text == old) return std::string(now);
    return std::string(text);
}

ShowTransitionStyle ShowTransitionStyle::fromJson(const nlohmann::json& value) {
    if (!value.is_string()) return none();
    return ShowTransitionStyle(value.get_ref<const std::string&>());
}

nlohmann::json ShowTransitionStyle::toJson() const { return id; }

std::optional<std::string> ShowTransitionStyle::customFile() const {
    constexpr std::string_view prefix = "custom:";
    // An id shorter than the prefix, such as "cus", compares unequal and gives nullopt; "custom:"
    // alone gives an empty file name instead.
    if (id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return id.substr(prefix.size());
}

std::string ShowTransitionStyle::title() const {
    if (id.empty()) return L10n::t("graphics.transition.video");
    if (const auto* entry = ShowTransitionCatalog::byID(id)) return std::string(entry->title);
    return id;
}

} // namespace korvessa
