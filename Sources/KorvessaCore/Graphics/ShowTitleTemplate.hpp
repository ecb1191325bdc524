#pragma once
// The 32 built-in title designs: each a short stack of ready-made text layers with placement
// hints, built fresh (new ids, texts in the current language) on every call.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"

namespace korvessa {

enum class ShowTitleTemplate : std::uint8_t {
    lowerThird, glassName, live, news, title, quote, social, topic, accentBar, splitCard, bannerBottom, pillName, cornerTag, chapterCard, statsCard, locationTag, creditCard, scheduleCard, tickerTop, neonName, minimalLine, boldBlock, gradientPill, podcast, scoreboard, sponsorTag, nowPlaying, cinematic, breakingSide, kicker, glassGradient, luxury
};
template <> struct EnumNames<ShowTitleTemplate> {
    static constexpr std::array<std::string_view, 32> names {"lowerThird", "glassName", "live", "news", "title", "quote", "social", "topic", "accentBar", "splitCard", "bannerBottom", "pillName", "cornerTag", "chapterCard", "statsCard", "locationTag", "creditCard", "scheduleCard", "tickerTop", "neonName", "minimalLine", "boldBlock", "gradientPill", "podcast", "scoreboard", "sponsorTag", "nowPlaying", "cinematic", "breakingSide", "kicker", "glassGradient", "luxury"};
};

namespace ShowTitleTemplates {

// One layer of a design: the layer, and where the inserting editor puts it. Without
// `keepsBox` the editor fits the box to its text and puts `anchor` (fractions of the box from
// its bottom-left corner) at `position` (stage fractions, y up), kept inside the stage.
struct Layer {
    ShowGraphic graphic;
    Point position;
    bool keepsBox = false;
    Point anchor;
};

std::string title(ShowTitleTemplate design);          // "tpl.<stored name>"
std::string_view symbol(ShowTitleTemplate design);    // the symbol image name of menus
std::vector<Layer> layers(ShowTitleTemplate design);

struct Run {
    std::vector<std::string> parts;  // "tpl.*" keys are localised; anything else is literal
    double size = 48;
    std::string colorHex;
};
// One text layer from runs: one title line and one span per run.
ShowGraphic text(const std::vector<Run>& runs, const ShowTextLook& look, ShowGraphicMotion motion, ShowTextAlign align);

} // namespace ShowTitleTemplates
} // namespace korvessa
