// The graphics values: document reading and writing, countdown, easing, reveals, masks,
// presets and palettes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

using namespace korvessa;
using Json = ShowGraphicsCodec::Json;

namespace {

// Serialises a default-constructed set, so the tests below start from whatever the writer emits
// for defaults and then change one thing. A rejection can then be put down to that change, as long
// as writer and reader agree on the defaults.
Json minimalSet() {
    ShowSetGraphics set;
    auto json = ShowGraphicsCodec::write(set);
    return json;
}

// The top level of a document maps set names to sets. The name "scene" given here is the one the
// rejection checks expect to get back.
std::string document(const Json& set) {
    Json doc = Json::object();
    doc["scene"] = set;
    return doc.dump();
}

} // namespace

TEST(GraphicsDocument, MinimalLayerReadsEveryDefault) {
    // Only the id and the widget are given, so the values checked below are the reader's own
    // fallbacks. Changing one of them changes how a stored layer without that key is read.
    auto layer = ShowGraphicsCodec::readLayer(Json {{"id", "a"}, {"widget", "clock"}});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->kind, ShowGraphicKind::widget);
    EXPECT_EQ(layer->widget, ShowWidgetKind::clock);
    EXPECT_TRUE(layer->visible);
    EXPECT_EQ(layer->z, 0);
    EXPECT_EQ(layer->animation, ShowGraphicMotion::fade);
    EXPECT_EQ(layer->norm, (Rect {0.04, 0.06, 0.42, 0.14}));
    EXPECT_EQ(layer->fontSize, 48);
    EXPECT_EQ(layer->colorHex, "FFFFFF");
    EXPECT_EQ(layer->barHex, "1E3A5F");
    EXPECT_EQ(layer->overlayFit, ShowFitMode::fit);
    EXPECT_EQ(layer->opacity, 1);
    EXPECT_EQ(layer->motionSeconds, 0.5);
    EXPECT_TRUE(layer->textLag);
    EXPECT_EQ(layer->emphasisEvery, 6);
    EXPECT_EQ(layer->keyStrength, 0.5);
    EXPECT_EQ(layer->corner, 24);
    EXPECT_EQ(layer->crop, (Rect {0, 0, 1, 1}));
    EXPECT_EQ(layer->textLook, ShowTextLook {});
    // An absent countdown stays absent and is not filled with a default one. The exit motion, in
    // contrast, has an answer without its key: fade, the same as the entry motion here.
    EXPECT_FALSE(layer->countdown);
    EXPECT_TRUE(layer->spans.empty());
    EXPECT_EQ(layer->exitMotion(), ShowGraphicMotion::fade);
}

TEST(GraphicsDocument, RejectsBadValuesAndWholeSets) {
    // The text in what serves the failure messages only; the layer and the code are what is
    // tested.
    struct Case {
        const char* what;
        Json layer;
        ShowGraphicsError::Code code;
    };
    // Each row carries a single flaw, so the expected code is unambiguous. A widget is required
    // even when the kind is text, and names are matched with their case, so "Text" is unknown. A
    // null id counts as an absent key and not as a wrong type, while z given as 1.5 is a number
    // and therefore out of range. The last row shows that a countdown, once present, must be
    // complete: it lacks only rest.
    const Case cases[] = {
        {"no widget", Json {{"id", "a"}, {"kind", "text"}}, ShowGraphicsError::Code::missingKey},
        {"capital kind", Json {{"id", "a"}, {"widget", "clock"}, {"kind", "Text"}}, ShowGraphicsError::Code::unknownName},
        {"unknown mask", Json {{"id", "a"}, {"widget", "clock"}, {"mask", "oval"}}, ShowGraphicsError::Code::unknownName},
        {"fractional z", Json {{"id", "a"}, {"widget", "clock"}, {"z", 1.5}}, ShowGraphicsError::Code::outOfRange},
        {"text as number", Json {{"id", "a"}, {"widget", "clock"}, {"fontSize", "48"}}, ShowGraphicsError::Code::wrongType},
        {"null id", Json {{"id", nullptr}, {"widget", "clock"}}, ShowGraphicsError::Code::missingKey},
        {"countdown without rest",
         Json {{"id", "a"}, {"widget", "countdown"}, {"countdown", {{"seconds", 10}, {"format", "clock"}, {"run", "continuous"}, {"hideAtZero", false}}}},
         ShowGraphicsError::Code::missingKey},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a code left by one row cannot satisfy the next.
        ShowGraphicsError error;
        EXPECT_FALSE(ShowGraphicsCodec::readLayer(c.layer, &error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        // The same layer is now placed in an otherwise good set. One bad overlay costs the whole
        // set: nothing of it is returned, and it is listed once under its name. The size is
        // asserted before the first entry is read.
        auto set = minimalSet();
        set["overlays"].push_back(c.layer);
        auto read = ShowGraphicsCodec::readDocument(document(set));
        EXPECT_TRUE(read.sets.empty()) << c.what;
        ASSERT_EQ(read.rejected.size(), 1u) << c.what;
        EXPECT_EQ(read.rejected[0].first, "scene");
    }
    // Whole-document shapes and required set keys.
    EXPECT_TRUE(ShowGraphicsCodec::readDocument("{}").isClean());
    // An object without sets is valid and empty. An array parses as JSON but has the wrong shape,
    // while a lone brace does not parse; the two give different codes on the document itself,
    // apart from the list of rejected sets.
    EXPECT_TRUE(ShowGraphicsCodec::readDocument("{}").sets.empty());
    EXPECT_EQ(ShowGraphicsCodec::readDocument("[]").error->code, ShowGraphicsError::Code::wrongShape);
    EXPECT_EQ(ShowGraphicsCodec::readDocument("{").error->code, ShowGraphicsError::Code::notJSON);
    // The writer emits savedColors even when nothing is saved, and the reader insists on it, so
    // the key cannot be dropped as a shorthand for an empty list.
    auto noColors = minimalSet();
    noColors.erase("savedColors");
    EXPECT_FALSE(ShowGraphicsCodec::readDocument(document(noColors)).isClean());
    auto noDuration = minimalSet();
    // The requirement reaches into nested objects too: a stinger without its duration makes the
    // document unclean.
    noDuration["stingerIn"].erase("duration");
    EXPECT_FALSE(ShowGraphicsCodec::readDocument(document(noDuration)).isClean());
    auto badTweak = minimalSet();
    // A tweak that holds cx alone is refused, although a tweak may leave a value unset, as the
    // round trip in the next test does.
    badTweak["plateLayouts"] = Json {{"box|main|name", {{"cx", 0.5}}}};
    EXPECT_FALSE(ShowGraphicsCodec::readDocument(document(badTweak)).isClean());
}

TEST(GraphicsDocument, OptionalKeysAndDefaultsRoundTrip) {
    auto json = minimalSet();
    // Unset optional parts are left out altogether; a key holding null would still count as
    // contained.
    EXPECT_FALSE(json.contains("package"));
    EXPECT_FALSE(json.contains("transition"));
    EXPECT_FALSE(json.contains("plateLayouts"));
    // An unknown key does not stop the read, but it is not carried along either, so reading and
    // writing a document again drops it.
    json["unknown"] = 3;
    json["background"].erase("intensity");
    json["background"].erase("fit");
    auto set = ShowGraphicsCodec::readSet(json);
    ASSERT_TRUE(set);
    // Two different defaults on purpose of this check: a background read without the key gets
    // 0.35, while one constructed in code starts at 0.25. Merging them would change the look of
    // documents that omit the intensity.
    EXPECT_EQ(set->background.intensity, 0.35);
    EXPECT_EQ(ShowBackground {}.intensity, 0.25);
    EXPECT_EQ(set->background.fit, ShowFitMode::fill);
    EXPECT_FALSE(ShowGraphicsCodec::write(*set).contains("unknown"));

    auto package = ShowGraphicsCodec::readPackage(Json::object());
    ASSERT_TRUE(package);
    EXPECT_EQ(package->role, ShowPackageRole::opening);
    EXPECT_EQ(package->end, ShowPackageEnd::next);
    // Being ready and having content are separate questions. An empty package is neither; a
    // duration of 8 alone makes it ready, while it still has no content.
    EXPECT_FALSE(package->hasContent());
    EXPECT_FALSE(package->isReady());
    package->duration = 8;
    EXPECT_TRUE(package->isReady());
    EXPECT_FALSE(package->hasContent());

    auto transition = ShowGraphicsCodec::readTransition(Json {{"onExit", true}});
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->colorHex, "1F6FEB");
    EXPECT_EQ(transition->seconds, 1);
    EXPECT_TRUE(transition->style.isNone());
    // The style is read leniently, unlike the names in a layer: a number, a null and the word
    // "none" all mean no transition and do not fail the read.
    for (Json style : {Json(3), Json(nullptr), Json("none")})
        EXPECT_TRUE(ShowGraphicsCodec::readTransition(Json {{"style", style}})->style.isNone());
    // The short name "wipe" is translated while reading, so code that compares ids sees the full
    // one.
    EXPECT_EQ(ShowGraphicsCodec::readTransition(Json {{"style", "wipe"}})->style.id, "gl_directionalwipe");
    EXPECT_EQ(ShowGraphicsCodec::write(ShowTransition {})["style"], "");

    // A full layer reads back equal, countdown and exit animation written only when present.
    auto layer = ShowGraphic::make("t1", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hello  there\nworld");
    // The values differ from the defaults read in the first test, so a field that was dropped on
    // the way would come back as its default and break the equality below.
    layer.countdown = ShowCountdown {};
    layer.exitAnimation = ShowGraphicMotion::none;
    layer.z = -4;
    layer.rotation = 12.5;
    ShowSetGraphics full;
    full.overlays = {layer};
    // This package and the transition after it are filled by position, so these lines depend on
    // the order in which the members are declared.
    full.package = ShowPackage {"intro.mov", 0, ShowPackageEnd::hold, "next", ShowPackageRole::closing, 0.5, "pad", 0.7};
    full.transition = ShowTransition {ShowTransitionStyle("custom:Glow__abc123.metal"), "FF0000", 2, "pad2", true};
    full.savedColors = {"FF0000"};
    // The middle value is left unset and must come back unset; a zero in its place would make the
    // sets unequal.
    full.plateLayouts = std::map<std::string, PartTweak> {{"b|main|name", PartTweak {0.2, std::nullopt, 1.5}}};
    auto text = ShowGraphicsCodec::writeDocument({{"s", full}});
    ASSERT_TRUE(text);
    auto again = ShowGraphicsCodec::readDocument(*text);
    ASSERT_TRUE(again.isClean());
    EXPECT_EQ(again.sets.at("s"), full);
    // An exit animation of none is a choice and is written out. Leaving the key off means
    // something else, since exitMotion() then supplies a motion, as the first test shows.
    EXPECT_EQ(ShowGraphicsCodec::write(again.sets.at("s").overlays[0])["exitAnimation"], "none");
    layer.countdown.reset();
    layer.exitAnimation.reset();
    auto bare = ShowGraphicsCodec::write(layer);
    EXPECT_FALSE(bare.contains("countdown"));
    EXPECT_FALSE(bare.contains("exitAnimation"));
    // With both optional keys gone, 44 keys remain. A new key that is written unconditionally
    // changes this number. That id comes first shows that keys keep the order in which they are
    // written; sorted by name, one such as fontSize would precede it.
    EXPECT_EQ(bare.size(), 44u);
    EXPECT_EQ(bare.begin().key(), "id");
}

TEST(GraphicsDocument, NonFiniteNumbersNeverReachTheText) {
    ShowSetGraphics set;
    // JSON has no notation for NaN or infinity, so the writer has to refuse such a value. The
    // refusal covers the whole document, and the code tells the caller why.
    set.background.opacity = std::numeric_limits<double>::quiet_NaN();
    ShowGraphicsError error;
    EXPECT_FALSE(ShowGraphicsCodec::writeDocument({{"s", set}}, &error));
    EXPECT_EQ(error.code, ShowGraphicsError::Code::notFinite);
    // The first bad value is put right so that the infinity, deeper down in an overlay's
    // rectangle, is the only cause of the second refusal.
    set.background.opacity = 1;
    set.overlays.push_back(ShowGraphic::make("a", ShowGraphicKind::text, ShowWidgetKind::clock));
    set.overlays[0].norm.width = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ShowGraphicsCodec::writeDocument({{"s", set}}));
}

TEST(GraphicsLayer, SpansRangesStampsAndVideo) {
    ShowGraphic layer = ShowGraphic::make("a", ShowGraphicKind::text, ShowWidgetKind::lowerThird);
    layer.title = "one  two\nthree";
    layer.fontName = "Noto Sans";
    layer.fontSize = 30;
    layer.colorHex = "ABCDEF";
    // Words and given runs are paired by position, not by their text: "one" takes the style of run
    // "x". The second run is not taken over, and its size of 4 gives way to the layer's 30. The
    // third word has no run and uses the layer's style too. The double space in the title yields
    // no empty run.
    layer.syncSpans(std::vector<ShowTextSpan> {{"x", "Serif", 60, "FF0000"}, {"y", "", 4, ""}});
    ASSERT_EQ(layer.spans.size(), 3u);
    EXPECT_EQ(layer.spans[0], (ShowTextSpan {"one", "Serif", 60, "FF0000"}));
    // The word that ends its line keeps the break, so the title's lines stay.
    EXPECT_EQ(layer.spans[1], (ShowTextSpan {"two\n", "Noto Sans", 30, "ABCDEF"}));
    EXPECT_EQ(layer.spans[2], (ShowTextSpan {"three", "Noto Sans", 30, "ABCDEF"}));
    // A title of nothing but white space has no words, so the old runs are cleared and do not
    // linger.
    layer.title = " \n ";
    layer.syncSpans();
    EXPECT_TRUE(layer.spans.empty());

    // Ranges count characters, not bytes. The accented word is 5 characters, and one joining space
    // puts the second run at 6; counted in UTF-8 bytes it would start at 7.
    layer.spans = {{"héllo", "", 20, "FFFFFF"}, {"abc", "", 20, "FFFFFF"}};
    EXPECT_EQ(layer.spanRange(1), (ShowGraphic::Range {6, 3}));
    // Runs that end their line join without a space, as the renderer and the editor join them.
    layer.spans = {{"Full Name\n", "", 46, "FFFFFF"}, {"Title", "", 26, "93C5FD"}};
    // "Full Name" is 9 characters, its line break not included in the range. The break still takes
    // up a place in the joined text, so the next run starts at 10.
    EXPECT_EQ(layer.spanRange(0), (ShowGraphic::Range {0, 9}));
    EXPECT_EQ(layer.spanRange(1), (ShowGraphic::Range {10, 5}));
    // An index past the end or below zero gives no range.
    EXPECT_FALSE(layer.spanRange(2));
    EXPECT_FALSE(layer.spanRange(-1));

    EXPECT_EQ(layer.imageStamp(), "");
    layer.assetID = "clip.mp4";
    // A video file name is not enough: the layer must also be of the image kind. The extension is
    // compared without regard to case, and a name without one is no video.
    EXPECT_FALSE(layer.isVideo());
    layer.kind = ShowGraphicKind::image;
    EXPECT_TRUE(layer.isVideo());
    layer.assetID = "CLIP.MOV";
    EXPECT_TRUE(layer.isVideo());
    layer.assetID = "clip";
    EXPECT_FALSE(layer.isVideo());
    // The exact string is compared, so the order of the parts and the number format, 1.0 and not
    // 1, belong to the expected result.
    EXPECT_EQ(layer.imageStamp(), "0.0,0.0,1.0,1.0|none24|0FFFFFF|0|none25");
}

// A title design's runs are its lines: text typed over it takes the style of the line it is on,
// word by word, whatever its length; the lines the typing keeps stay lines.
TEST(GraphicsLayer, TypedTitlesKeepTheirLinesStyles) {
    // The break at the end of the first run is what marks the two runs as separate lines, one of
    // size 72 and one of 34.
    const std::vector<ShowTextSpan> design {{"Chapter Title\n", "", 72, "FFFFFF"}, {"Subtitle", "", 34, "C7D2FE"}};
    struct Case {
        const char* title;
        std::vector<ShowTextSpan> spans;
    };
    // In the first row six words sit on one line and all take 72; pairing by position would have
    // given "OWN" the 34 of the second run. In the second row the break stays on "Live" and the
    // words after it switch to 34. In the third, a carriage return with a line feed counts as one
    // break, and line three, which the design lacks, falls back to the layer's own style.
    const Case cases[] = {
        {"T2 OWN TEXT: Evening News Live",
         {{"T2", "", 72, "FFFFFF"}, {"OWN", "", 72, "FFFFFF"}, {"TEXT:", "", 72, "FFFFFF"}, {"Evening", "", 72, "FFFFFF"},
          {"News", "", 72, "FFFFFF"}, {"Live", "", 72, "FFFFFF"}}},
        {"Evening News Live\nWith our own reporters",
         {{"Evening", "", 72, "FFFFFF"}, {"News", "", 72, "FFFFFF"}, {"Live\n", "", 72, "FFFFFF"}, {"With", "", 34, "C7D2FE"},
          {"our", "", 34, "C7D2FE"}, {"own", "", 34, "C7D2FE"}, {"reporters", "", 34, "C7D2FE"}}},
        {"One\r\nTwo\nThree", {{"One\n", "", 72, "FFFFFF"}, {"Two\n", "", 34, "C7D2FE"}, {"Three", "", 50, "00FF00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ShowGraphic layer = ShowGraphic::make("t", ShowGraphicKind::text, ShowWidgetKind::titleCard);
        // Size and colour differ from both design lines, so a word that fell back to the layer can
        // be told from one that took a line's style.
        layer.fontSize = 50;
        layer.colorHex = "00FF00";
        layer.spans = design;
        layer.title = c.title;
        // Called without runs, the sync takes its styles from the spans the layer already holds,
        // so the design must be in place before this call replaces it.
        layer.syncSpans();
        EXPECT_EQ(layer.spans, c.spans);
    }
}

TEST(GraphicsCountdown, PhasesLinesAndStamps) {
    ShowCountdown c;
    c.seconds = 10;
    // Elapsed time is clamped at both ends: 12 seconds into a count of 10 leaves 0, and -3 leaves
    // the full 10. hideAtZero affects only whether the zero is visible.
    EXPECT_EQ(c.phase(12), (ShowCountdown::Phase {0, true}));
    c.hideAtZero = true;
    EXPECT_EQ(c.phase(12), (ShowCountdown::Phase {0, false}));
    EXPECT_EQ(c.phase(-3), (ShowCountdown::Phase {10, true}));
    c.run = ShowCountdownRun::intermittent;
    c.rest = 5;
    // A round lasts 10 + 5 = 15 seconds. At 23 the second round is 8 seconds in, which leaves 2.
    // At 27 it is 12 seconds in, inside the rest, so nothing is left and the zero is hidden.
    EXPECT_EQ(c.phase(23), (ShowCountdown::Phase {2, true}));
    EXPECT_EQ(c.phase(27), (ShowCountdown::Phase {0, false}));
    ShowCountdown short_;
    short_.seconds = 0.2;
    // A count of 0.2 seconds starts with 1 left, not with a fraction.
    EXPECT_EQ(short_.phase(0).left, 1);

    struct Line {
        ShowCountdownFormat format;
        double left;
        const char* text;
    };
    // The value 90061 is one day, one hour, one minute and one second, so each unit shows up. The
    // clock format gains hours and days as needed, whereas minutes lets 7200 seconds read 120:00
    // and hms lets the hours reach 25. Whole seconds are cut off, 59.9 giving 00:59, but tenths
    // rounds 61.27 to 61.3. Negative time reads as zero in the format's own padding.
    const Line lines[] = {
        {ShowCountdownFormat::clock, 59.9, "00:59"},       {ShowCountdownFormat::clock, 3600, "1:00:00"},
        {ShowCountdownFormat::clock, 90061, "1:01:01:01"}, {ShowCountdownFormat::minutes, 7200, "120:00"},
        {ShowCountdownFormat::minutesTenths, 61.25, "01:01.2"}, {ShowCountdownFormat::tenths, 61.27, "61.3"},
        {ShowCountdownFormat::days, 90061, "01:01:01:01"}, {ShowCountdownFormat::hms, 90061, "25:01:01"},
        {ShowCountdownFormat::seconds, 42.9, "42"},        {ShowCountdownFormat::clock, -5, "00:00"},
        {ShowCountdownFormat::days, -5, "00:00:00:00"},    {ShowCountdownFormat::hms, -5, "00:00:00"},
        {ShowCountdownFormat::minutes, -5, "00:00"},       {ShowCountdownFormat::minutesTenths, -5, "00:00.0"},
        {ShowCountdownFormat::seconds, -5, "0"},           {ShowCountdownFormat::tenths, -5, "0.0"},
    };
    for (const auto& l : lines) {
        ShowCountdown cd;
        cd.format = l.format;
        EXPECT_EQ(cd.line(l.left), l.text) << rawValue(l.format) << " " << l.left;
    }
    EXPECT_EQ(ShowCountdown {}.stamp(), "clock|continuous|300.0|0.0|false");

    ShowCountdown parts;
    parts.seconds = 90061;
    using U = ShowCountdownUnit;
    const U all[] = {U::days, U::hours, U::minutes, U::seconds};
    const U ms[] = {U::minutes, U::seconds};
    // The largest unit asked for takes up whatever the units left out would have held: 90061
    // seconds without days and hours are 1501 minutes and 1 second.
    EXPECT_EQ(parts.parts(all), (std::vector<std::int64_t> {1, 1, 1, 1}));
    EXPECT_EQ(parts.parts(ms), (std::vector<std::int64_t> {1501, 1}));
    // Here a fraction rounds up, so 59.5 becomes 60 seconds, or 1 minute and 0 seconds. line()
    // cuts off instead, so the two can differ by a second for the same time.
    parts.seconds = 59.5;
    EXPECT_EQ(parts.parts(ms), (std::vector<std::int64_t> {1, 0}));
    parts.seconds = -3;
    EXPECT_EQ(parts.parts(ms), (std::vector<std::int64_t> {0, 0}));
    // The unit index is checked, and 4 is past the last one.
    EXPECT_FALSE(countdownUnit(4));
}

TEST(GraphicsMotion, EasingRevealsMasksAndTitles) {
    // Progress outside 0 to 1 is clamped before use. The start is exact, while the end is compared
    // with a tolerance because a curve's formula may not land precisely on 1.
    for (auto ease : allCases<ShowEase>()) {
        EXPECT_EQ(easeValue(ease, -0.5), 0) << rawValue(ease);
        EXPECT_NEAR(easeValue(ease, 2), 1, 1e-12) << rawValue(ease);
    }
    // Spring overshoots: at 0.8 it is already above 1. Code that uses an eased value cannot assume
    // that it stays within 0 to 1.
    EXPECT_NEAR(easeValue(ShowEase::spring, 0.8), 1.0272, 0.001);

    // By words, half of two words is one, which shows the 2 characters of "ab". Any small progress
    // already shows the first word, and 0.9 of two words rounds up to both. Text with no words is
    // shown whole. By letters, half of five is 2.5 and becomes 3.
    EXPECT_EQ((ShowTextReveal {0.5, true, false}.shown("ab cd")), 2u);
    EXPECT_EQ((ShowTextReveal {0.001, true, false}.shown("ab cd")), 2u);
    EXPECT_EQ((ShowTextReveal {0.9, true, false}.shown("ab cd")), 5u);
    EXPECT_EQ((ShowTextReveal {0.5, true, false}.shown("    ")), 4u);
    EXPECT_EQ((ShowTextReveal {0.5, false, false}.shown("abcde")), 3u);
    // Equal progress gives different stamps when the flags differ, so the two kinds of reveal are
    // not mistaken for each other.
    EXPECT_EQ((ShowTextReveal {0.5, false, true}.stamp()), "30s");
    EXPECT_EQ((ShowTextReveal {0.5, true, false}.stamp()), "30w");

    Rect cell {0, 0, 200, 100};
    CellMaskStyle style;
    style.scale = 1;
    // The circle takes the short side, 100, as its diameter and is centred across the width, hence
    // x = 50.
    EXPECT_EQ(styledOutline(ShowImageMask::circle, cell, style), (Rect {50, 0, 100, 100}));
    style.scale = 0.1;
    // A scale of 0.1 would make a circle of 10; the result of 20 shows a floor of 0.2 on the
    // scale.
    EXPECT_EQ(styledOutline(ShowImageMask::circle, cell, style), (Rect {90, 40, 20, 20}));
    style.scale = 1;
    style.aspect = 1;
    // An aspect of 1 makes the ellipse square within the short side, so here it gets the circle's
    // outline.
    EXPECT_EQ(styledOutline(ShowImageMask::ellipse, cell, style), (Rect {50, 0, 100, 100}));
    style.corner = 0.8;
    // The radius stops at 50, half the short side and the most a corner can take there. The circle
    // ignores the corner setting.
    EXPECT_EQ(styledCorner(ShowImageMask::rounded, cell, style), 50);
    EXPECT_EQ(styledCorner(ShowImageMask::circle, cell, style), 0);

    // User transitions are the operator's shader files.
    EXPECT_EQ(ShowTransitionStyle("custom:Neon Sweep__2.glsl").title(), "\u2726 Neon Sweep");
    // The prefix, the extension and a trailing part such as "__2" are removed for display. Only
    // the ending counts: with .bak at the end, the .glsl before it stays in the title.
    EXPECT_EQ(ShowTransitionStyle("custom:Glow.glsl").title(), "\u2726 Glow");
    EXPECT_EQ(ShowTransitionStyle("custom:Glow.glsl.bak").title(), "\u2726 Glow.glsl.bak");
    // An id that is not known is shown as it is. The optional callback can supply a title, which
    // is how a localised name gets in.
    EXPECT_EQ(ShowTransitionStyle("gl_unknown").title(), "gl_unknown");
    EXPECT_EQ(ShowTransitionStyle("iris").title([](const std::string&) { return std::optional<std::string>("Iris"); }), "Iris");
}

TEST(GraphicsMotion, BackgroundTitlesInEveryLanguage) {
    // Both loops below run over this table, so a preset is covered only through its row here.
    const std::pair<ShowMotionPreset, const char*> english[] = {
        {ShowMotionPreset::softGradient, "Soft gradient"}, {ShowMotionPreset::slowDrift, "Slow drift"},
        {ShowMotionPreset::starCruise, "Star cruise"},     {ShowMotionPreset::nightGlow, "Night glow"},
        {ShowMotionPreset::calmWash, "Calm wash"},         {ShowMotionPreset::bokeh, "Bokeh lights"},
        {ShowMotionPreset::lightRays, "Light rays"},       {ShowMotionPreset::flowLines, "Flow lines"},
        {ShowMotionPreset::dust, "Floating dust"},         {ShowMotionPreset::aurora, "Aurora"},
        {ShowMotionPreset::hexGrid, "Hex pulse"},          {ShowMotionPreset::mesh, "Mesh gradient"},
        {ShowMotionPreset::deepField, "Deep field (Hubble)"}};
    for (const auto& [preset, text] : english) {
        const std::string key = "motion." + std::string(rawValue(preset));
        EXPECT_EQ(L10n::text(AppLanguage::en, key), text);
        // Every language has its own title for each background, and no two alike.
        for (AppLanguage language : AppLanguage::allCases()) {
            const std::string own = L10n::text(language, key);
            // A result equal to the key is treated as no title at all, just like an empty one.
            EXPECT_FALSE(own.empty() || own == key) << language.rawValue() << " " << key;
            for (const auto& [other, unused] : english) {
                if (other == preset) continue;
                EXPECT_NE(own, L10n::text(language, "motion." + std::string(rawValue(other)))) << language.rawValue();
            }
        }
    }
}

// The quick styles in menu order with their English titles; every language titles each one,
// and no two alike.
TEST(GraphicsPresets, TheQuickStylesAreTitledInMenuOrder) {
    // The position in this list is the style's raw value, so a style inserted in the middle shifts
    // those after it.
    const std::vector<std::pair<std::string, std::string>> english {
        {"clean", "Clean"},           {"lowerBar", "Lower-third bar"}, {"pill", "Pill tag"},         {"headline", "Headline"},
        {"neon", "Neon"},             {"outlined", "Outlined"},        {"glass", "Glass"},           {"sunset", "Sunset"},
        {"ribbon", "Ribbon"},         {"badgeLight", "Light badge"},   {"badgeDark", "Dark badge"},  {"whiteCard", "White card"},
        {"tagOutline", "Outline tag"}, {"splitTone", "Split tone"},    {"ocean", "Ocean"},           {"crimson", "Crimson"},
        {"velvet", "Velvet"},         {"studio", "Studio glass"},      {"mono", "Mono bar"},         {"editorial", "Editorial"},
        {"aurora", "Aurora"},         {"mint", "Mint"},                {"amber", "Amber"},           {"gold", "Gold"},
        {"royal", "Royal"},           {"coral", "Coral"},              {"slate", "Slate"},           {"mocha", "Mocha"},
        {"cyber", "Cyber"},           {"roseGold", "Rose gold"}};
    // Asserted first because the loop indexes the list by raw value. Comparing only with earlier
    // entries, j < i, covers each pair once.
    ASSERT_EQ(english.size(), std::size_t(ShowTextPresets::count));
    for (int i = 0; i < ShowTextPresets::count; ++i) {
        const auto preset = ShowTextPresets::fromRawValue(i);
        ASSERT_TRUE(preset);
        EXPECT_EQ(ShowTextPresets::key(*preset), english[std::size_t(i)].first);
        const std::string key = "graphics.preset." + english[std::size_t(i)].first;
        EXPECT_EQ(L10n::text(AppLanguage::en, key), english[std::size_t(i)].second);
        for (AppLanguage language : AppLanguage::allCases())
            for (int j = 0; j < i; ++j)
                EXPECT_NE(L10n::text(language, key), L10n::text(language, "graphics.preset." + english[std::size_t(j)].first))
                    << language.rawValue() << " " << key;
    }
}

// The motion and picture inspector's lists, each in its cases' order with the English titles
// the inspector shows; in every language no two entries of a list read alike.
TEST(GraphicsPresets, TheMotionAndPictureListsAreTitledInCaseOrder) {
    struct List {
        std::string prefix;
        std::vector<std::string> cases, english;
    };
    // Takes the case list of any of the enums and returns the raw names, which form the second
    // half of the keys.
    const auto names = [](auto values) {
        std::vector<std::string> out;
        for (auto v : values) out.emplace_back(rawValue(v));
        return out;
    };
    // Titles are matched to cases by position, so a new case needs its title at the same place.
    // The prefix "motion." is also used for the background presets above, so both kinds of name
    // share one set of keys. Titles must differ only within a list: "None" stands in two of them.
    const std::vector<List> lists {
        {"motion.", names(allCases<ShowGraphicMotion>()),
         {"None", "Fade", "Slide up", "Slide down", "From left", "From right", "Wipe", "Pop", "Zoom in", "Bounce", "Rise from edge",
          "Flip", "Glide", "Settle", "Elastic", "Unfold", "Focus in", "Flicker", "Typewriter", "Word by word", "Letter wave",
          "Build up", "Scan line", "Colour block"}},
        {"ease.", names(allCases<ShowEase>()), {"Smooth", "Spring", "Linear", "Ease in-out"}},
        {"emphasis.", names(allCases<ShowEmphasis>()), {"None", "Pulse", "Float", "Shine", "Ring", "Breathe", "Glow"}},
        {"blend.", names(allCases<ShowBlendMode>()), {"Normal", "Screen (lighten)", "Add (light)", "Multiply (darken)"}},
        {"mask.", names(allCases<ShowImageMask>()),
         {"No mask", "Rounded corners", "Circle", "Ellipse", "Diamond", "Squircle", "Hexagon", "Star", "Heart"}},
        {"key.", names(allCases<ShowKeyMode>()), {"Off", "Green screen", "Blue screen", "Black background", "White background"}},
    };
    for (const List& list : lists) {
        // Stops at a list whose enum has gained or lost a case, before the titles are indexed.
        ASSERT_EQ(list.cases.size(), list.english.size()) << list.prefix;
        for (std::size_t i = 0; i < list.cases.size(); ++i) {
            const std::string key = list.prefix + list.cases[i];
            EXPECT_EQ(L10n::text(AppLanguage::en, key), list.english[i]);
            for (AppLanguage language : AppLanguage::allCases())
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_NE(L10n::text(language, key), L10n::text(language, list.prefix + list.cases[j])) << language.rawValue() << " " << key;
        }
    }
    // The background inspector's check box of the motion's reaction to the voice.
    EXPECT_EQ(L10n::text(AppLanguage::en, "graphics.reactAudio"), "React to voice");
}

// The background palettes in list order with the English titles the gallery shows; every
// language titles each one, and no two alike.
TEST(GraphicsPresets, ThePalettesAreTitledInListOrder) {
    // The names are the keys and need not resemble the titles: "rose" reads "Rose gold".
    const std::vector<std::pair<std::string, std::string>> english {
        {"midnight", "Midnight"}, {"ocean", "Ocean"},         {"sunset", "Sunset"},   {"forest", "Forest"},
        {"aurora", "Aurora"},     {"lavender", "Lavender"},   {"ember", "Ember"},     {"corporate", "Corporate"},
        {"rose", "Rose gold"},    {"pastel", "Pastel"},       {"neon", "Neon"},       {"graphite", "Graphite"},
        {"gold", "Gold"},         {"mint", "Mint"},           {"arctic", "Arctic"},   {"sakura", "Sakura"},
        {"citrus", "Citrus"}};
    const auto& all = ShowPalette::all();
    ASSERT_EQ(all.size(), english.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].name, english[i].first);
        const std::string key = "palette." + english[i].first;
        EXPECT_EQ(L10n::text(AppLanguage::en, key), english[i].second);
        for (AppLanguage language : AppLanguage::allCases()) {
            const std::string own = L10n::text(language, key);
            EXPECT_FALSE(own.empty() || own == key) << language.rawValue() << " " << key;
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(own, L10n::text(language, "palette." + english[j].first)) << language.rawValue() << " " << key;
        }
    }
}

TEST(GraphicsPresets, ApplySwatchesAndPalettes) {
    auto layer = ShowGraphic::make("a", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Big news");
    layer.textLook.box = ShowTextBox::glass;
    layer.fontName = "Serif";
    // The run exists already because make() was given a title. Its size and the font are set by
    // hand to show what a style leaves alone.
    layer.spans[0].fontSize = 70;
    // Applying a style replaces the look and the colour, so the glass box goes, but the font and
    // the run's size of 70 stay.
    ShowTextPresets::apply(ShowTextPreset::clean, layer);
    EXPECT_EQ(layer.textLook.box, ShowTextBox::none);
    EXPECT_EQ(layer.textLook.shadow, 0.55);
    EXPECT_EQ(layer.colorHex, "FFFFFF");
    EXPECT_EQ(layer.fontName, "Serif");
    EXPECT_EQ(layer.spans[0].fontSize, 70);
    ShowTextPresets::apply(ShowTextPreset::cyber, layer);
    // Runs carry their own colour, so a style has to recolour them as well as the layer.
    for (const auto& span : layer.spans) EXPECT_EQ(span.colorHex, "39FF14");

    EXPECT_TRUE(ShowTextPresets::boxSwatch(ShowTextPreset::clean).empty());
    EXPECT_TRUE(ShowTextPresets::boxSwatch(ShowTextPreset::neon).empty());
    EXPECT_TRUE(ShowTextPresets::boxSwatch(ShowTextPreset::outlined).empty());
    // The swatch has one entry for a plain box and two for this style; the styles above without a
    // box give none.
    EXPECT_EQ(ShowTextPresets::boxSwatch(ShowTextPreset::headline), (std::vector<std::string> {"1D4ED8", "7C3AED"}));
    EXPECT_EQ(ShowTextPresets::boxSwatch(ShowTextPreset::glass), (std::vector<std::string> {"FFFFFF"}));
    EXPECT_EQ(ShowTextPresets::boxSwatch(ShowTextPreset::badgeDark), (std::vector<std::string> {"111827"}));
    // With 30 styles, raw values run from 0 to 29.
    EXPECT_FALSE(ShowTextPresets::fromRawValue(30));
    EXPECT_EQ(ShowTextPresets::key(*ShowTextPresets::fromRawValue(29)), "roseGold");

    ASSERT_EQ(ShowPalette::all().size(), 17u);
    ShowBackground background;
    // The default background belongs to no palette, so none would appear as chosen.
    for (const auto& palette : ShowPalette::all()) EXPECT_FALSE(palette.matches(background)) << palette.name;
    background.colorHex = "0b1020";
    background.color2Hex = "1a2b55";
    background.color3Hex = "3b2a6b";
    EXPECT_TRUE(ShowPalette::all()[0].matches(background));
    // The same three colours in another order are no match, so position matters.
    std::swap(background.colorHex, background.color3Hex);
    EXPECT_FALSE(ShowPalette::all()[0].matches(background));

    ShowTextLook look;
    // A factor this close to 1 returns the look unchanged, which the exact comparison relies on.
    EXPECT_EQ(look.scaled(1.00005), look);
    auto doubled = look.scaled(2);
    // Lengths double, corner from 14 to 28, but the opacity is a proportion and stays.
    EXPECT_EQ(doubled.corner, 28);
    EXPECT_EQ(doubled.padding, 36);
    EXPECT_EQ(doubled.blur, 56);
    EXPECT_EQ(doubled.boxOpacity, look.boxOpacity);
}
