#pragma once
// The editor's one-click designs: 30 text presets (a text look and a text colour) and 17
// background colour palettes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

namespace korvessa {

enum class ShowTextPreset : std::uint8_t {
    clean, lowerBar, pill, headline, neon, outlined, glass, sunset, ribbon, badgeLight, badgeDark, whiteCard, tagOutline,
    splitTone, ocean, crimson, velvet, studio, mono, editorial, aurora, mint, amber, gold, royal, coral, slate, mocha, cyber,
    roseGold
};

namespace ShowTextPresets {
inline constexpr int count = 30;
std::optional<ShowTextPreset> fromRawValue(int raw);
std::string_view key(ShowTextPreset preset);
std::string title(ShowTextPreset preset);  // "graphics.preset.<key>"
ShowTextLook look(ShowTextPreset preset);
std::string textColor(ShowTextPreset preset);
// Replaces the layer's whole text look and sets the text colour on the layer and every span.
void apply(ShowTextPreset preset, ShowGraphic& layer);
// The colours that preview the preset's box: none, one, or two for a gradient.
std::vector<std::string> boxSwatch(ShowTextPreset preset);
} // namespace ShowTextPresets

struct ShowPalette {
    std::string name;
    std::array<std::string, 3> colors;

    static const std::vector<ShowPalette>& all();
    std::string title() const;  // "palette.<name>"
    // The background's three colours, upper-cased, equal this palette's in order.
    bool matches(const ShowBackground& background) const;
    bool operator==(const ShowPalette&) const = default;
};

} // namespace korvessa
