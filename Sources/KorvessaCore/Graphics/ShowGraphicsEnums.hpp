/*
 * Defines the named choices that the graphics model is built from, each as a one-byte enum paired
 * with an EnumNames table of its stored spellings. Each table lists its names in the order of its
 * enumerators, so the two must be edited together: inserting or moving one side alone would pair
 * values with the wrong names. The array sizes are written by hand; a name too many fails to
 * compile, while a size raised without a name leaves an empty string at the end. Renaming a string
 * changes what stored documents must contain, whereas an enumerator can be renamed freely as long
 * as its string stays.
 */
#pragma once
// The closed choices of the graphics model, stored in the graphics document by their names.
// Fit, blend and mask are shared with the compositor and live beside its draw types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KorvessaCore/Picture/ShowGraphicsDraw.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/ShowImageMask.hpp"

namespace korvessa {

enum class ShowGraphicKind : std::uint8_t { text, image, widget };
template <> struct EnumNames<ShowGraphicKind> {
    static constexpr std::array<std::string_view, 3> names {"text", "image", "widget"};
};

// Clock, date, dateTime, countdown and ticker change with time, so a visible layer with one of
// them keeps the program frame live. A new kind that changes by itself has to join that group as
// well, or its picture is reused until something else alters the frame.
enum class ShowWidgetKind : std::uint8_t { lowerThird, nameTag, logoBug, clock, date, dateTime, countdown, ticker, titleCard, social, qr };
template <> struct EnumNames<ShowWidgetKind> {
    static constexpr std::array<std::string_view, 11> names {"lowerThird", "nameTag", "logoBug", "clock", "date", "dateTime",
                                                             "countdown", "ticker", "titleCard", "social", "qr"};
};

// With none as its entrance, a layer does not hold the frame unsettled while it enters; with none
// as its exit motion, it disappears at once instead of joining the leaving layers.
enum class ShowGraphicMotion : std::uint8_t {
    none, fade, slide, drop, left, right, wipe, pop, zoom, bounce, rise, flip, glide, settle, elastic, unfold, blur,
    flicker, typewriter, words, cascade, build, scan, block
};
template <> struct EnumNames<ShowGraphicMotion> {
    static constexpr std::array<std::string_view, 24> names {
        "none",  "fade",   "slide",  "drop",  "left",    "right",   "wipe",       "pop",   "zoom",    "bounce", "rise", "flip",
        "glide", "settle", "elastic", "unfold", "blur", "flicker", "typewriter", "words", "cascade", "build",  "scan", "block"};
};

enum class ShowEase : std::uint8_t { smooth, spring, linear, inOut };
template <> struct EnumNames<ShowEase> {
    static constexpr std::array<std::string_view, 4> names {"smooth", "spring", "linear", "inOut"};
};

enum class ShowEmphasis : std::uint8_t { none, pulse, floating, sheen, ring, breathe, glow };
// The enumerator is floating because float is a C++ keyword; the stored name is still "float", the
// one spelling here that differs from its enumerator.
template <> struct EnumNames<ShowEmphasis> {
    static constexpr std::array<std::string_view, 7> names {"none", "pulse", "float", "sheen", "ring", "breathe", "glow"};
};

enum class ShowKeyMode : std::uint8_t { none, green, blue, black, white };
template <> struct EnumNames<ShowKeyMode> {
    static constexpr std::array<std::string_view, 5> names {"none", "green", "blue", "black", "white"};
};

enum class ShowTextAlign : std::uint8_t { left, center, right };
template <> struct EnumNames<ShowTextAlign> {
    static constexpr std::array<std::string_view, 3> names {"left", "center", "right"};
};

// Any flow other than none keeps a visible layer's frame live, since its text moves without an
// edit.
enum class ShowTextFlow : std::uint8_t { none, ltr, rtl };
template <> struct EnumNames<ShowTextFlow> {
    static constexpr std::array<std::string_view, 3> names {"none", "ltr", "rtl"};
};

enum class ShowTextFill : std::uint8_t { solid, gradient };
template <> struct EnumNames<ShowTextFill> {
    static constexpr std::array<std::string_view, 2> names {"solid", "gradient"};
};

enum class ShowTextBox : std::uint8_t { none, solid, gradient, glass };
template <> struct EnumNames<ShowTextBox> {
    static constexpr std::array<std::string_view, 4> names {"none", "solid", "gradient", "glass"};
};

// The position in this list matters as well as the name: motionDraw passes the enumerator's number
// to the renderer as the preset, so reordering changes which number each preset sends.
enum class ShowMotionPreset : std::uint8_t {
    softGradient, slowDrift, starCruise, nightGlow, calmWash, bokeh, lightRays, flowLines, dust, aurora, hexGrid, mesh, deepField
};
template <> struct EnumNames<ShowMotionPreset> {
    static constexpr std::array<std::string_view, 13> names {"softGradient", "slowDrift", "starCruise", "nightGlow", "calmWash",
                                                             "bokeh",        "lightRays", "flowLines",  "dust",      "aurora",
                                                             "hexGrid",      "mesh",      "deepField"};
};

// Image and loopVideo are cropped to the content, solid and gradient are painted into a cached
// picture, and motion travels as draw parameters with no picture. Loop video and motion make every
// frame live.
enum class ShowBackgroundKind : std::uint8_t { none, solid, gradient, image, loopVideo, motion };
template <> struct EnumNames<ShowBackgroundKind> {
    static constexpr std::array<std::string_view, 6> names {"none", "solid", "gradient", "image", "loopVideo", "motion"};
};

enum class ShowBrandStyle : std::uint8_t { none, watermark, pattern };
template <> struct EnumNames<ShowBrandStyle> {
    static constexpr std::array<std::string_view, 3> names {"none", "watermark", "pattern"};
};

enum class ShowCountdownFormat : std::uint8_t { clock, days, hms, minutes, minutesTenths, seconds, tenths };
template <> struct EnumNames<ShowCountdownFormat> {
    static constexpr std::array<std::string_view, 7> names {"clock", "days", "hms", "minutes", "minutesTenths", "seconds", "tenths"};
};

enum class ShowCountdownRun : std::uint8_t { continuous, intermittent };
template <> struct EnumNames<ShowCountdownRun> {
    static constexpr std::array<std::string_view, 2> names {"continuous", "intermittent"};
};

enum class ShowPackageEnd : std::uint8_t { next, hold };
template <> struct EnumNames<ShowPackageEnd> {
    static constexpr std::array<std::string_view, 2> names {"next", "hold"};
};

enum class ShowPackageRole : std::uint8_t { opening, closing };
template <> struct EnumNames<ShowPackageRole> {
    static constexpr std::array<std::string_view, 2> names {"opening", "closing"};
};

// Units the editor enters a countdown length in; numbered, never stored in the document.
enum class ShowCountdownUnit : std::uint8_t { days, hours, minutes, seconds };
// The result is optional, so a caller must be ready for a number that yields no unit.
std::optional<ShowCountdownUnit> countdownUnit(int rawValue);

// Localised titles.
std::string title(ShowWidgetKind kind);
std::string title(ShowImageMask mask);
std::string title(ShowMotionPreset preset);
std::string title(ShowCountdownUnit unit);

} // namespace korvessa
