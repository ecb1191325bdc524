#pragma once
// The on-air graphics of one scene as plain values: its background, its layers, stingers,
// package, transition, saved colours and nameplate part tweaks. Equality is field by field.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "KorvessaCore/Graphics/ShowGraphicsEnums.hpp"
#include "KorvessaCore/Graphics/ShowTransitionStyle.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa {

// The design of a layer's text and the box behind it.
struct ShowTextLook {
    ShowTextFill fill = ShowTextFill::solid;
    std::string fill2Hex = "7DD3FC";
    double angle = 90;
    ShowTextBox box = ShowTextBox::none;
    std::string boxHex = "111827";
    std::string box2Hex = "1E3A8A";
    double boxOpacity = 0.85;
    double corner = 14;
    double padding = 18;
    double outline = 0;
    std::string outlineHex = "000000";
    double shadow = 0;
    double blur = 28;
    double border = 0;
    std::string borderHex = "FFFFFF";
    double boxShadow = 0;

    // Every length scaled by `factor` (corner, padding, outline, blur, border).
    ShowTextLook scaled(double factor) const;
    // Changes whenever a drawn field changes; part of a layer's raster cache key.
    std::string stamp() const;
    bool operator==(const ShowTextLook&) const = default;
};

struct ShowBackground {
    ShowBackgroundKind kind = ShowBackgroundKind::none;
    std::string colorHex = "0B1020";
    std::string color2Hex = "1A2744";
    std::string color3Hex = "3B2A6B";
    std::string assetID;
    ShowFitMode fit = ShowFitMode::fill;
    ShowMotionPreset motion = ShowMotionPreset::softGradient;
    double intensity = 0.25;  // a stored background without the key reads 0.35
    double opacity = 1;
    bool reactsToAudio = false;
    std::string customShader;
    std::string brandAssetID;
    ShowBrandStyle brandStyle = ShowBrandStyle::none;
    double brandOpacity = 0.12;
    bool operator==(const ShowBackground&) const = default;
};

// A full-frame video played over a scene change; an empty asset means none.
struct ShowStinger {
    std::string assetID;
    double duration = 2.5;
    bool operator==(const ShowStinger&) const = default;
};

// An opening or closing video (and/or sound pad) that turns a scene into an intro or outro.
struct ShowPackage {
    std::string assetID;
    double duration = 0;  // 0: the video's own length
    ShowPackageEnd end = ShowPackageEnd::next;
    std::string nextSetID;
    ShowPackageRole role = ShowPackageRole::opening;
    double volume = 1;
    std::string soundPadID;
    double soundVolume = 1;

    bool hasContent() const { return !assetID.empty() || !soundPadID.empty(); }
    bool isReady() const { return hasContent() || duration > 0; }
    bool operator==(const ShowPackage&) const = default;
};

struct ShowTransition {
    ShowTransitionStyle style;
    std::string colorHex = "1F6FEB";
    double seconds = 1;
    std::string padID;
    bool onExit = false;
    bool operator==(const ShowTransition&) const = default;
};

struct ShowCountdown {
    double seconds = 300;
    ShowCountdownFormat format = ShowCountdownFormat::clock;
    ShowCountdownRun run = ShowCountdownRun::continuous;
    double rest = 0;
    bool hideAtZero = false;

    struct Phase {
        double left = 0;
        bool shown = true;
        bool operator==(const Phase&) const = default;
    };
    Phase phase(double elapsed) const;
    std::string line(double left) const;
    std::string stamp() const;
    // The length (rounded to whole seconds) split into the given units in their order; the
    // first unit has no upper bound.
    std::vector<std::int64_t> parts(std::span<const ShowCountdownUnit> units) const;
    bool operator==(const ShowCountdown&) const = default;
};

// One styled word of a layer's text.
struct ShowTextSpan {
    std::string text;
    std::string fontName;
    double fontSize = 48;
    std::string colorHex = "FFFFFF";
    bool operator==(const ShowTextSpan&) const = default;
};

// An adjustment of one nameplate part: an optional centre and a size factor.
struct PartTweak {
    std::optional<double> cx;
    std::optional<double> cy;
    double scale = 1;
    bool operator==(const PartTweak&) const = default;
};

// One layer drawn over the program.
struct ShowGraphic {
    std::string id;
    ShowGraphicKind kind = ShowGraphicKind::widget;
    ShowWidgetKind widget = ShowWidgetKind::lowerThird;
    std::string boxID;
    bool visible = true;
    std::int64_t z = 0;
    ShowGraphicMotion animation = ShowGraphicMotion::fade;
    Rect norm {0.04, 0.06, 0.42, 0.14};
    std::string title;
    std::string subtitle;
    std::optional<ShowCountdown> countdown;
    std::string assetID;
    std::string url;
    std::string colorHex = "FFFFFF";
    std::string barHex = "1E3A5F";
    std::string fontName;
    double fontSize = 48;
    ShowTextAlign align = ShowTextAlign::left;
    ShowTextFlow flow = ShowTextFlow::none;
    double flowSpeed = 80;
    double holdSeconds = 0;
    double gapSeconds = 0;
    ShowFitMode overlayFit = ShowFitMode::fit;
    std::vector<ShowTextSpan> spans;
    double opacity = 1;
    double rotation = 0;
    ShowTextLook textLook;
    std::string name;
    bool locked = false;
    double motionSeconds = 0.5;
    std::optional<ShowGraphicMotion> exitAnimation;
    ShowEase ease = ShowEase::smooth;
    double motionDelay = 0;
    ShowEmphasis emphasis = ShowEmphasis::none;
    double emphasisEvery = 6;
    bool textLag = true;
    ShowBlendMode blend = ShowBlendMode::normal;
    Rect crop {0, 0, 1, 1};
    ShowImageMask mask = ShowImageMask::none;
    double corner = 24;
    double border = 0;
    std::string borderHex = "FFFFFF";
    double dropShadow = 0;
    ShowKeyMode key = ShowKeyMode::none;
    double keyStrength = 0.5;
    double plateUnit = 0;

    // A new layer as the editor makes it: spans built from the title in the layer's style.
    static ShowGraphic make(std::string id, ShowGraphicKind kind, ShowWidgetKind widget, std::string title = {});
    // One span per whitespace-separated word of `text`, each in the given style.
    static std::vector<ShowTextSpan> spansFrom(std::string_view text, const std::string& fontName, double fontSize,
                                               const std::string& colorHex);

    bool isVideo() const;
    std::string imageStamp() const;
    struct Range {
        std::size_t location = 0, length = 0;
        bool operator==(const Range&) const = default;
    };
    std::optional<Range> spanRange(std::ptrdiff_t index) const;
    void syncSpans(const std::optional<std::vector<ShowTextSpan>>& old = std::nullopt);
    // The exit animation in force: the stored one, else the enter animation.
    ShowGraphicMotion exitMotion() const { return exitAnimation.value_or(animation); }

    bool operator==(const ShowGraphic&) const = default;
};

// One scene's graphics.
struct ShowSetGraphics {
    ShowBackground background;
    std::vector<ShowGraphic> overlays;
    ShowStinger stingerIn;
    ShowStinger stingerOut;
    std::optional<ShowPackage> package;
    std::optional<ShowTransition> transition;
    std::vector<std::string> savedColors;
    std::optional<std::map<std::string, PartTweak>> plateLayouts;
    bool operator==(const ShowSetGraphics&) const = default;
};

// Characters as the user sees them (grapheme clusters) in UTF-8 text.
std::size_t graphemeCount(std::string_view text);
// Words of a text: maximal runs of non-whitespace, empty pieces dropped.
std::vector<std::string> whitespaceWords(std::string_view text);

} // namespace korvessa
