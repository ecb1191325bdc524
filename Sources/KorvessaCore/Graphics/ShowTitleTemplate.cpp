/*
 * Builds the ready-made title designs as lists of text layers. layers() picks a design and calls
 * its local helper add for each layer; add makes a default look, applies the design's look edit,
 * has text() turn the runs into a layer, then applies the layer edit and an optional fixed box.
 * runText() translates the words on the way, so the finished layers hold plain text and not keys.
 * Position, anchor and the keepsBox flag travel beside the graphic in Layer, for the caller to use
 * when placing it.
 */
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"

#include <algorithm>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa::ShowTitleTemplates {
namespace {

// Indexed by the enumerator's value in symbol(), so the order must follow ShowTitleTemplate. The
// size is fixed at 32: one name too many does not compile, but one too few leaves an empty name at
// the end.
constexpr std::array<std::string_view, 32> symbols {"person.text.rectangle", "rectangle.on.rectangle", "dot.radiowaves.left.and.right", "newspaper", "textformat.size", "quote.opening", "at", "tag", "rectangle.leadingthird.inset.filled", "rectangle.split.2x1", "rectangle.bottomthird.inset.filled", "capsule", "arrow.up.left.square", "list.number", "chart.bar", "mappin.and.ellipse", "text.below.photo", "calendar", "text.line.first.and.arrowtriangle.forward", "light.max", "minus", "square.fill", "capsule.fill", "mic.fill", "sportscourt.fill", "megaphone.fill", "music.note", "film.fill", "exclamationmark.bubble.fill", "flame.fill", "sparkles", "crown.fill"};

// Parts starting with "tpl." are translation keys and the rest is copied as it stands. The run {"●
// ", "tpl.liveText"} keeps its dot and translates the second part. Literal text that begins with
// "tpl." would be taken for a key.
std::string runText(const Run& run) {
    std::string text;
    for (const auto& part : run.parts) text += part.starts_with("tpl.") ? L10n::t(part) : part;
    return text;
}

} // namespace

// Design names share the "tpl." prefix with the keys used inside the runs, so a new design's raw
// value must not equal one of those keys.
std::string title(ShowTitleTemplate design) { return L10n::t("tpl." + std::string(rawValue(design))); }
std::string_view symbol(ShowTitleTemplate design) { return symbols[static_cast<std::size_t>(design)]; }

// Stores the same words twice: joined in title, and cut into spans that carry size and colour per
// line. Both must stay in step, since hasText() reads the spans when there are some and
// layerTitle() reads the title.
ShowGraphic text(const std::vector<Run>& runs, const ShowTextLook& look, ShowGraphicMotion motion, ShowTextAlign align) {
    ShowGraphic g;
    g.id = makeUUIDString();
    g.kind = ShowGraphicKind::text;
    // Starting box, kept when the design gives no box of its own. It does not depend on the text,
    // so it still has to be fitted to it.
    g.norm = {0.3, 0.3, 0.4, 0.12};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto line = runText(runs[i]);
        // The break goes before every line but the first in title, and at the end of every span
        // but the last. Runs "A" and "B" give the title "A\nB" and the spans "A\n" and "B", which
        // join to the same string.
        if (i) g.title += "\n";
        g.title += line;
        g.spans.push_back({line + (i + 1 < runs.size() ? "\n" : ""), "", runs[i].size, runs[i].colorHex});
    }
    // Used when there are no runs; the guard below is needed because max_element on an empty range
    // returns end(), which must not be read.
    g.fontSize = 48;
    if (!runs.empty()) {
        // The layer's size is that of the largest run, but its colour is that of the first, so the
        // two can come from different lines. For podcast, with runs of 20, 42 and 22, the size is
        // 42 from the second run and the colour F59E0B from the first.
        g.fontSize = std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.size < b.size; })->size;
        g.colorHex = runs.front().colorHex;
    }
    g.textLook = look;
    g.animation = motion;
    g.align = align;
    return g;
}

// Calling this twice for one design gives separate layers, because text() asks for a new id each
// time. The words are in the language L10n uses at the time of the call.
std::vector<Layer> layers(ShowTitleTemplate design) {
    std::vector<Layer> out;
    // Takes the edits as function pointers, so the lambdas passed in must not capture anything.
    // The order inside is fixed: the look has to be ready before text() copies it into the layer,
    // and layerEdit comes after text() so that it can override what text() set.
    auto add = [&](std::vector<Run> runs, ShowTextAlign align, ShowGraphicMotion motion, void (*lookEdit)(ShowTextLook&),
                   void (*layerEdit)(ShowGraphic&), bool keepsBox, Point position, Point anchor, std::optional<Rect> box) {
        ShowTextLook look;
        lookEdit(look);
        auto graphic = text(runs, look, motion, align);
        layerEdit(graphic);
        // Replaces the starting box from text(). It runs after layerEdit, so a norm set there
        // would be lost whenever a box is given.
        if (box) graphic.norm = *box;
        // Layer is filled by position, and its order (graphic, position, keepsBox, anchor) differs
        // from the order of add's parameters.
        out.push_back({std::move(graphic), position, keepsBox, anchor});
    };
    switch (design) {
    // The usual two-line name card: one layer with a 46 and a 26 size run, so the layer's fontSize
    // is 46 and its colour FFFFFF. One look covers both lines because a look belongs to the layer,
    // not to a span.
    case ShowTitleTemplate::lowerThird:
        add({{{"tpl.name"}, 46, "FFFFFF"}, {{"tpl.role"}, 26, "93C5FD"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0F172A"; l.boxOpacity = 0.9; l.corner = 10; l.padding = 22; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.08}, Point {0, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::glassName:
        add({{{"tpl.name"}, 46, "FFFFFF"}, {{"tpl.role"}, 26, "E2E8F0"}}, ShowTextAlign::left, ShowGraphicMotion::slide,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "FFFFFF"; l.blur = 30; l.boxOpacity = 0.14; l.corner = 20; l.padding = 24; l.border = 1.5; l.borderHex = "CBD5E1"; l.boxShadow = 0.35; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.08}, Point {0, 0}, std::nullopt);
        break;
    // Pairs y 0.94 with anchor y 1, where lowerThird pairs y 0.08 with anchor y 0. The anchor goes
    // with the edge the design sits near, so change the two together.
    case ShowTitleTemplate::live:
        add({{{"● ", "tpl.liveText"}, 30, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "DC2626"; l.boxOpacity = 1; l.corner = 400; l.padding = 14; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.04, 0.94}, Point {0, 1}, std::nullopt);
        break;
    // Two boxes that share one strip: the label covers x from 0 to 0.18 and the scrolling text
    // from 0.18 to 1, both 0.075 high. Change the 0.18 in both Rects, and the 0.82 with it, or a
    // gap or overlap appears.
    case ShowTitleTemplate::news:
        add({{{"tpl.newsText"}, 30, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "B91C1C"; l.boxOpacity = 0.95; l.corner = 0; l.padding = 10; },
            [](ShowGraphic& g) { (void)g; g.flow = ShowTextFlow::ltr; g.flowSpeed = 120; }, true, Point {0, 0}, Point {0, 0}, Rect {0.18, 0, 0.82, 0.075});
        // This layer does not scroll, so hugText would accept it and shrink it to its word,
        // breaking the join with the strip. keepsBox is true for that reason, and it lives in
        // Layer, where hugText cannot see it.
        add({{{"tpl.breaking"}, 28, "111827"}}, ShowTextAlign::center, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "FACC15"; l.boxOpacity = 1; l.corner = 0; l.padding = 14; },
            [](ShowGraphic& g) { (void)g;  }, true, Point {0, 0}, Point {0, 0}, Rect {0, 0, 0.18, 0.075});
        break;
    // Centred both ways: position and anchor are both (0.5, 0.5).
    case ShowTitleTemplate::title:
        add({{{"tpl.titleText"}, 72, "FFFFFF"}, {{"tpl.subtitleText"}, 34, "C7D2FE"}}, ShowTextAlign::center, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "1D4ED8"; l.box2Hex = "7C3AED"; l.angle = 0; l.boxOpacity = 0.92; l.corner = 24; l.padding = 34; l.boxShadow = 0.5; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.5}, Point {0.5, 0.5}, std::nullopt);
        break;
    case ShowTitleTemplate::quote:
        add({{{"tpl.quoteText"}, 44, "FFFFFF"}, {{"tpl.speaker"}, 26, "CBD5E1"}}, ShowTextAlign::center, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "0B1020"; l.blur = 24; l.boxOpacity = 0.35; l.corner = 18; l.padding = 28; l.border = 1; l.borderHex = "94A3B8"; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.1}, Point {0.5, 0}, std::nullopt);
        break;
    // Mirrors the left-hand designs: x 0.96 with anchor x 1 leaves the same 0.04 margin that live
    // has with x 0.04 and anchor x 0.
    case ShowTitleTemplate::social:
        add({{{"tpl.handle"}, 30, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::right,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "111827"; l.boxOpacity = 0.85; l.corner = 400; l.padding = 16; l.border = 2; l.borderHex = "38BDF8"; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.96, 0.08}, Point {1, 0}, std::nullopt);
        break;
    // The small label comes first, so the layer's colour is FDE047 from the label while its
    // fontSize is 36 from the line below it.
    case ShowTitleTemplate::topic:
        add({{{"tpl.topicLabel"}, 20, "FDE047"}, {{"tpl.topicText"}, 36, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::drop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0B1020"; l.boxOpacity = 0.8; l.corner = 12; l.padding = 20; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.96, 0.94}, Point {1, 1}, std::nullopt);
        break;
    // Three layers, because the bar, the name and the role differ in look or motion. The bar runs
    // from x 0.05 to 0.056 and both texts start at 0.066, so moving the design means moving the
    // bar's Rect and the two Points together.
    case ShowTitleTemplate::accentBar:
        // The bar is a text layer holding one space, drawn by its solid box. The space keeps
        // hugText away, as it skips blank titles. fitText has no such test and would widen the bar
        // to at least 24 pixels, more than the 11.5 that 0.006 gives on a 1920 pixel canvas.
        add({{{" "}, 12, "0EA5E9"}}, ShowTextAlign::left, ShowGraphicMotion::wipe,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0EA5E9"; l.boxOpacity = 1; l.corner = 3; l.padding = 0; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.06}, Point {0, 0}, Rect {0.05, 0.055, 0.006, 0.105});
        add({{{"tpl.name"}, 48, "0B1020"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.066, 0.125}, Point {0, 0}, std::nullopt);
        // motionDelay is set on the role alone, so it enters after the name, although the two
        // share a motion and an x position.
        add({{{"tpl.role"}, 28, "E2E8F0"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.08; }, false, Point {0.066, 0.055}, Point {0, 0}, std::nullopt);
        break;
    // Two cards need two layers, as a layer has one box. They share x 0.05 and are 0.1 apart in y,
    // so a larger font or padding on the lower one can close the gap.
    case ShowTitleTemplate::splitCard:
        add({{{"tpl.name"}, 44, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0B1020"; l.boxOpacity = 0.95; l.corner = 12; l.padding = 18; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.06}, Point {0, 0}, std::nullopt);
        add({{{"tpl.role"}, 26, "0B1020"}}, ShowTextAlign::left, ShowGraphicMotion::right,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "0EA5E9"; l.box2Hex = "2563EB"; l.angle = 0; l.boxOpacity = 1; l.corner = 12; l.padding = 18; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.1; }, false, Point {0.05, 0.16}, Point {0, 0}, std::nullopt);
        break;
    // Name, separator and role are parts of a single run, so they share one line, one size and one
    // colour. Styling the role by itself would take a second run, which text() puts on a new line.
    case ShowTitleTemplate::bannerBottom:
        add({{{"tpl.name", "   ·   ", "tpl.role"}, 34, "FFFFFF"}}, ShowTextAlign::center, ShowGraphicMotion::slide,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "111827"; l.box2Hex = "1F2937"; l.angle = 0; l.boxOpacity = 0.94; l.corner = 0; l.padding = 20; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0, 0}, Point {0, 0}, Rect {0, 0, 1, 0.085});
        break;
    case ShowTitleTemplate::pillName:
        add({{{"tpl.name"}, 40, "0F172A"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "F8FAFC"; l.boxOpacity = 0.97; l.corner = 400; l.padding = 18; l.border = 2; l.borderHex = "0EA5E9"; l.boxShadow = 0.35; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.06}, Point {0.5, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::cornerTag:
        add({{{"tpl.topicLabel"}, 22, "F59E0B"}, {{"tpl.topicText"}, 30, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::drop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "111827"; l.boxOpacity = 0.9; l.corner = 6; l.padding = 14; l.border = 2; l.borderHex = "F59E0B"; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.04, 0.94}, Point {0, 1}, std::nullopt);
        break;
    // "01" has no "tpl." prefix, so it is the same in all languages. Three runs give three spans,
    // the first two ending in a line break, and a fontSize of 84 from the number.
    case ShowTitleTemplate::chapterCard:
        add({{{"01"}, 84, "38BDF8"}, {{"tpl.titleText"}, 52, "FFFFFF"}, {{"tpl.subtitleText"}, 26, "94A3B8"}}, ShowTextAlign::center, ShowGraphicMotion::cascade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0B1020"; l.boxOpacity = 0.9; l.corner = 16; l.padding = 30; l.boxShadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.08, 0.5}, Point {0, 0.5}, std::nullopt);
        break;
    // The figure is sample text copied as it stands. This is the one gradient design here with
    // angle 90; the others set 0.
    case ShowTitleTemplate::statsCard:
        add({{{"12.4K"}, 56, "ECFDF5"}, {{"tpl.topicText"}, 24, "A7F3D0"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "064E3B"; l.box2Hex = "047857"; l.angle = 90; l.boxOpacity = 0.95; l.corner = 14; l.padding = 22; l.border = 1.5; l.borderHex = "34D399"; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.96, 0.94}, Point {1, 1}, std::nullopt);
        break;
    case ShowTitleTemplate::locationTag:
        add({{{"⌖ ", "tpl.location"}, 26, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "0B1020"; l.blur = 26; l.boxOpacity = 0.4; l.corner = 400; l.padding = 16; l.border = 1; l.borderHex = "E2E8F0"; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.04, 0.06}, Point {0, 0}, std::nullopt);
        break;
    // The look edit sets the shadow and nothing else, so whether there is a box, and which,
    // follows the default ShowTextLook.
    case ShowTitleTemplate::creditCard:
        add({{{"tpl.name"}, 30, "FFFFFF"}, {{"tpl.role"}, 22, "E2E8F0"}}, ShowTextAlign::center, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.7; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.04}, Point {0.5, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::scheduleCard:
        add({{{"tpl.schedule"}, 26, "0F172A"}, {{"tpl.topicText"}, 34, "334155"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "F8FAFC"; l.boxOpacity = 0.97; l.corner = 10; l.padding = 20; l.boxShadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.04, 0.94}, Point {0, 1}, std::nullopt);
        break;
    // The full-width strip ends exactly at the edge: 0.925 + 0.075 = 1. If fitText raises its
    // height to 0.1, 0.925 + 0.1 passes 1 and y moves back to 0.9, so it still ends there. hugText
    // skips it because flow is set.
    case ShowTitleTemplate::tickerTop:
        add({{{"tpl.newsText"}, 28, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "1D4ED8"; l.boxOpacity = 0.95; l.corner = 0; l.padding = 10; },
            [](ShowGraphic& g) { (void)g; g.flow = ShowTextFlow::ltr; g.flowSpeed = 110; }, true, Point {0, 0}, Point {0, 0}, Rect {0, 0.925, 1, 0.075});
        break;
    case ShowTitleTemplate::neonName:
        // The layer edit replaces the colour that text() took from the run, so the layer has
        // 22D3EE while its span keeps FFFFFF. fill2Hex supplies the second colour of the gradient
        // fill.
        add({{{"tpl.name"}, 44, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "0B1020"; l.blur = 30; l.boxOpacity = 0.5; l.corner = 400; l.padding = 22; l.border = 2; l.borderHex = "22D3EE"; l.boxShadow = 0.6; l.fill = ShowTextFill::gradient; l.fill2Hex = "E879F9"; l.angle = 0; },
            [](ShowGraphic& g) { (void)g; g.colorHex = "22D3EE"; }, false, Point {0.5, 0.075}, Point {0.5, 0}, std::nullopt);
        add({{{"tpl.role"}, 24, "94A3B8"}}, ShowTextAlign::left, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l;  },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.12; }, false, Point {0.5, 0.05}, Point {0.5, 0}, std::nullopt);
        break;
    // Same build as accentBar, with the bar lying flat: it covers y from 0.055 to 0.063, and the
    // role starts just past it at 0.065. At 0.008 high it is below the 0.05 minimum in fitText,
    // which would make it over six times as high.
    case ShowTitleTemplate::minimalLine:
        add({{{" "}, 10, "38BDF8"}}, ShowTextAlign::left, ShowGraphicMotion::wipe,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "38BDF8"; l.boxOpacity = 1; l.corner = 2; l.padding = 0; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.06}, Point {0, 0}, Rect {0.05, 0.055, 0.11, 0.008});
        add({{{"tpl.name"}, 52, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.7; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.125}, Point {0, 0}, std::nullopt);
        add({{{"tpl.role"}, 24, "E2E8F0"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.7; },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.08; }, false, Point {0.05, 0.065}, Point {0, 0}, std::nullopt);
        break;
    // The two blocks swap colours: the role's text takes the name's box colour D9F99D, and its box
    // the name's text colour 111827. Change them in pairs to keep the match.
    case ShowTitleTemplate::boldBlock:
        add({{{"tpl.name"}, 48, "111827"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "D9F99D"; l.boxOpacity = 1; l.corner = 4; l.padding = 20; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.11}, Point {0, 0}, std::nullopt);
        add({{{"tpl.role"}, 24, "D9F99D"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "111827"; l.boxOpacity = 0.95; l.corner = 4; l.padding = 16; },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.1; }, false, Point {0.05, 0.045}, Point {0, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::gradientPill:
        add({{{"tpl.name"}, 42, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "F472B6"; l.box2Hex = "FB923C"; l.angle = 0; l.boxOpacity = 1; l.corner = 400; l.padding = 20; l.boxShadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.085}, Point {0, 0}, std::nullopt);
        break;
    // The label mixes a copied symbol with a translated word in one run. Being the first run, it
    // also gives the layer its colour, which equals the border colour F59E0B.
    case ShowTitleTemplate::podcast:
        add({{{"🎙  ", "tpl.podcastLabel"}, 20, "F59E0B"}, {{"tpl.name"}, 42, "FFFFFF"}, {{"tpl.role"}, 22, "A1A1AA"}}, ShowTextAlign::left, ShowGraphicMotion::cascade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "18181B"; l.boxOpacity = 0.94; l.corner = 16; l.padding = 22; l.border = 1; l.borderHex = "F59E0B"; l.boxShadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.075}, Point {0, 0}, std::nullopt);
        break;
    // Five parts in one run form a single line and a single span. The parts made of spaces are
    // copied unchanged and keep the score apart from the team names.
    case ShowTitleTemplate::scoreboard:
        add({{{"tpl.teamA", "    ", "tpl.score", "    ", "tpl.teamB"}, 34, "FFFFFF"}}, ShowTextAlign::center, ShowGraphicMotion::slide,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0F172A"; l.boxOpacity = 0.95; l.corner = 8; l.padding = 18; l.border = 1.5; l.borderHex = "22D3EE"; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.06}, Point {0.5, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::sponsorTag:
        add({{{"tpl.sponsor"}, 16, "CBD5E1"}, {{"tpl.brand"}, 26, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "0B1020"; l.blur = 20; l.boxOpacity = 0.35; l.corner = 12; l.padding = 14; l.border = 1; l.borderHex = "E2E8F0"; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.96, 0.06}, Point {1, 0}, std::nullopt);
        break;
    // The largest run is in the middle, so the layer's fontSize is 34 from the track line, while
    // its colour DDD6FE comes from the small label above it.
    case ShowTitleTemplate::nowPlaying:
        add({{{"▶  ", "tpl.nowPlayingLabel"}, 16, "DDD6FE"}, {{"tpl.track"}, 34, "FFFFFF"}, {{"tpl.artist"}, 20, "C4B5FD"}}, ShowTextAlign::left, ShowGraphicMotion::slide,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "4C1D95"; l.box2Hex = "7C3AED"; l.angle = 0; l.boxOpacity = 0.95; l.corner = 14; l.padding = 20; l.border = 1.5; l.borderHex = "C4B5FD"; l.boxShadow = 0.45; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.075}, Point {0, 0}, std::nullopt);
        break;
    case ShowTitleTemplate::cinematic:
        add({{{"tpl.titleText"}, 64, "FFFFFF"}, {{"tpl.subtitleText"}, 22, "E2E8F0"}}, ShowTextAlign::center, ShowGraphicMotion::fade,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.8; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.5, 0.5}, Point {0.5, 0.5}, std::nullopt);
        break;
    // Both boxes start at x 0.04. They overlap in y from 0.8 to 0.865, so the order of the two add
    // calls, text first and label second, matters to any code that draws the list in order.
    case ShowTitleTemplate::breakingSide:
        add({{{"tpl.newsText"}, 28, "111827"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "F8FAFC"; l.boxOpacity = 0.97; l.corner = 2; l.padding = 16; l.boxShadow = 0.4; },
            [](ShowGraphic& g) { (void)g;  }, true, Point {0, 0}, Point {0, 0}, Rect {0.04, 0.8, 0.6, 0.075});
        add({{{"tpl.breaking"}, 20, "FFFFFF"}}, ShowTextAlign::center, ShowGraphicMotion::wipe,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "DC2626"; l.boxOpacity = 1; l.corner = 2; l.padding = 10; },
            [](ShowGraphic& g) { (void)g;  }, true, Point {0, 0}, Point {0, 0}, Rect {0.04, 0.79, 0.12, 0.075});
        break;
    // The label needs its own layer to have a gradient box of its own while the title below it
    // gets a look with just a shadow. The label is at y 0.2 and the title block at 0.06, so a
    // title that wraps to more lines grows into that space.
    case ShowTitleTemplate::kicker:
        add({{{"● ", "tpl.topicLabel"}, 18, "FFFFFF"}}, ShowTextAlign::left, ShowGraphicMotion::pop,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::gradient; l.boxHex = "EC4899"; l.box2Hex = "8B5CF6"; l.angle = 0; l.boxOpacity = 1; l.corner = 400; l.padding = 12; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.2}, Point {0, 0}, std::nullopt);
        add({{{"tpl.titleText"}, 54, "FFFFFF"}, {{"tpl.subtitleText"}, 24, "E2E8F0"}}, ShowTextAlign::left, ShowGraphicMotion::left,
            [](ShowTextLook& l) { (void)l; l.shadow = 0.75; },
            [](ShowGraphic& g) { (void)g;  g.motionDelay = 0.08; }, false, Point {0.05, 0.06}, Point {0, 0}, std::nullopt);
        break;
    // The box is glass with the single colour 1E1B4B; the edit sets neither a second box colour
    // nor a gradient fill.
    case ShowTitleTemplate::glassGradient:
        add({{{"tpl.name"}, 46, "FFFFFF"}, {{"tpl.role"}, 24, "C7D2FE"}}, ShowTextAlign::left, ShowGraphicMotion::slide,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::glass; l.boxHex = "1E1B4B"; l.blur = 34; l.boxOpacity = 0.5; l.corner = 22; l.padding = 26; l.border = 1.5; l.borderHex = "A5B4FC"; l.boxShadow = 0.5; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.085}, Point {0, 0}, std::nullopt);
        break;
    // D4AF37 appears twice, as the name's colour and as the border's, and the layer's own colour
    // takes it from the first run.
    case ShowTitleTemplate::luxury:
        add({{{"tpl.name"}, 46, "D4AF37"}, {{"tpl.role"}, 22, "E5E5E5"}}, ShowTextAlign::left, ShowGraphicMotion::cascade,
            [](ShowTextLook& l) { (void)l; l.box = ShowTextBox::solid; l.boxHex = "0A0A0A"; l.boxOpacity = 0.96; l.corner = 6; l.padding = 24; l.border = 2; l.borderHex = "D4AF37"; l.boxShadow = 0.55; },
            [](ShowGraphic& g) { (void)g;  }, false, Point {0.05, 0.085}, Point {0, 0}, std::nullopt);
        break;
    }
    // The switch has no default, so a design without a case comes back as an empty list; callers
    // that read the first layer have to check for that.
    return out;
}

} // namespace korvessa::ShowTitleTemplates
