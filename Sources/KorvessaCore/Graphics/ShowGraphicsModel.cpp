/*
 * Turns stored graphics values into what drawing and editing need: countdown phases and digits,
 * styled word runs, character ranges, comparison stamps and display names. Layer text lives in two
 * forms, the title string and a list of spans; make() derives the spans from the title, and
 * syncSpans() rebuilds them from the current title while carrying over the styles of older spans.
 * syncSpans() leaves line breaks at the ends of words, and spanRange() allows for them when it
 * counts positions. For countdowns, phase() turns elapsed time into the seconds left that line()
 * formats. Among the model's methods only syncSpans() changes its object.
 */
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <QString>
#include <QTextBoundaryFinder>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

namespace korvessa {
namespace {

// The value must be finite and fit 64 bits. Stamps multiply a field first to choose how fine a
// step survives the cast.
std::int64_t towardZero(double value) { return static_cast<std::int64_t>(value); }  // toward zero

// Returns the text after the last dot in lower case, without the dot: "clips/Intro.MOV" gives
// "mov". A dot before the last slash belongs to a folder, so "a.b/clip" gives an empty string.
std::string lowerExtension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos && slash > dot) return {};
    std::string ext(name.substr(dot + 1));
    // tolower needs a non-negative value, hence the unsigned char parameter for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Arguments must match the pattern's types exactly; the callers pass long long for %lld. Four such
// numbers with three colons take at most 83 characters, so the buffer holds them, and snprintf
// would cut anything longer.
template <class... Args> std::string printed(const char* pattern, Args... args) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

} // namespace

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    auto string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    // The finder starts at position 0, so each successful step closes one cluster; a letter
    // followed by a combining accent adds 1, not 2.
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

std::vector<std::string> whitespaceWords(std::string_view text) {
    std::vector<std::string> words;
    auto string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString word;
    for (QChar c : string) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words.push_back(word.toStdString());
            word.clear();
        } else {
            word += c;
        }
    }
    // A word that runs to the end of the text has no whitespace after it to push it, so it is
    // added here.
    if (!word.isEmpty()) words.push_back(word.toStdString());
    return words;
}

// MARK: text look

ShowTextLook ShowTextLook::scaled(double factor) const {
    // Written as a negated comparison so that a NaN factor also returns the look unchanged instead
    // of spreading into every length.
    if (!(std::abs(factor - 1) > 0.0001)) return *this;
    auto look = *this;
    look.corner *= factor;
    look.padding *= factor;
    look.outline *= factor;
    look.blur *= factor;
    look.border *= factor;
    return look;
}

std::string ShowTextLook::stamp() const {
    std::string s;
    s += rawValue(fill);
    s += fill2Hex;
    s += std::to_string(towardZero(angle));
    s += rawValue(box);
    s += boxHex;
    s += box2Hex;
    s += std::to_string(towardZero(boxOpacity * 100));
    s += std::to_string(towardZero(corner));
    s += std::to_string(towardZero(padding));
    // Doubling before the fraction is dropped keeps half steps apart: an outline of 1.5 gives 3
    // and one of 1 gives 2.
    s += std::to_string(towardZero(outline * 2));
    s += outlineHex;
    s += std::to_string(towardZero(shadow * 100));
    s += "|";
    s += std::to_string(towardZero(border * 2));
    s += borderHex;
    s += std::to_string(towardZero(boxShadow * 100));
    return s;
}

// MARK: countdown

ShowCountdown::Phase ShowCountdown::phase(double elapsed) const {
    double e = std::max(elapsed, 0.0);
    // A length of at least one second also keeps the fmod divisor below above zero.
    double d = std::max(seconds, 1.0);
    if (run == ShowCountdownRun::continuous) {
        double left = d - e;
        // A continuous run stops at zero and stays there; hideAtZero decides whether that zero is
        // still shown.
        if (left <= 0) return {0, !hideAtZero};
        return {left, true};
    }
    // The other mode repeats a cycle of countdown plus rest and does not consult hideAtZero. With
    // 10 seconds and a rest of 5, elapsed 27 falls at 12 in the cycle and is hidden, while elapsed
    // 32 falls at 2 and shows 8 left. With no rest, t stays below d, so it restarts at once.
    double t = std::fmod(e, std::max(rest, 0.0) + d);
    if (t >= d) return {0, false};
    return {d - t, true};
}

std::string ShowCountdown::line(double left) const {
    double x = std::max(left, 0.0);
    // NaN passes through max unchanged, so this check catches it along with infinity before the
    // integer cast.
    if (!std::isfinite(x)) x = 0;
    // Part seconds are floored, so 59.9 reads as 59.
    auto s = static_cast<long long>(std::floor(x));
    long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, secs = s % 60;
    switch (format) {
    case ShowCountdownFormat::clock:
        // Clock grows with the time left: 65 gives "01:05", 3661 gives "1:01:01" and 90061 gives
        // "1:01:01:01".
        if (s >= 86400) return printed("%lld:%02lld:%02lld:%02lld", days, hours, minutes, secs);
        if (s >= 3600) return printed("%lld:%02lld:%02lld", s / 3600, minutes, secs);
        return printed("%02lld:%02lld", minutes, secs);
    case ShowCountdownFormat::days: return printed("%02lld:%02lld:%02lld:%02lld", days, hours, minutes, secs);
    // Hours are not wrapped at 24 here, so 90000 seconds gives "25:00:00"; the minutes format
    // likewise turns 3700 into "61:40".
    case ShowCountdownFormat::hms: return printed("%02lld:%02lld:%02lld", s / 3600, minutes, secs);
    case ShowCountdownFormat::minutes: return printed("%02lld:%02lld", s / 60, secs);
    case ShowCountdownFormat::minutesTenths: {
        // Works in whole tenths so that the seconds and the tenth come from one floored number:
        // 65.47 becomes 654, which prints as "01:05.4".
        auto t = static_cast<long long>(std::floor(x * 10));
        return printed("%02lld:%02lld.%lld", t / 600, t / 10 - 60 * (t / 600), t % 10);
    }
    case ShowCountdownFormat::seconds: return std::to_string(s);
    case ShowCountdownFormat::tenths: return NumberText::fixed(x, 1);
    }
    return {};
}

std::string ShowCountdown::stamp() const {
    return std::string(rawValue(format)) + "|" + std::string(rawValue(run)) + "|" + NumberText::shortest(seconds) + "|" +
           NumberText::shortest(rest) + "|" + (hideAtZero ? "true" : "false");
}

std::vector<std::int64_t> ShowCountdown::parts(std::span<const ShowCountdownUnit> units) const {
    double rounded = std::round(seconds);
    // Zero, negative and non-finite lengths all count as 0, which yields a zero for each unit.
    auto total = rounded > 0 && std::isfinite(rounded) ? static_cast<std::int64_t>(rounded) : std::int64_t {0};
    std::vector<std::int64_t> out;
    for (auto unit : units) {
        std::int64_t length = unit == ShowCountdownUnit::days      ? 86400
                              : unit == ShowCountdownUnit::hours   ? 3600
                              : unit == ShowCountdownUnit::minutes ? 60
                                                                   : 1;
        // Each unit takes what it can and passes on the remainder, so units must run from longest
        // to shortest. 93784 seconds as days, hours, minutes and seconds gives 1, 2, 3, 4; without
        // days the hours become 26. A remainder smaller than the last unit is dropped.
        out.push_back(total / length);
        total %= length;
    }
    return out;
}

std::optional<ShowCountdownUnit> countdownUnit(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ShowCountdownUnit>(raw);
}

// MARK: layer

std::vector<ShowTextSpan> ShowGraphic::spansFrom(std::string_view text, const std::string& fontName, double fontSize,
                                                 const std::string& colorHex) {
    std::vector<ShowTextSpan> spans;
    for (auto& word : whitespaceWords(text)) spans.push_back({std::move(word), fontName, fontSize, colorHex});
    return spans;
}

ShowGraphic ShowGraphic::make(std::string id, ShowGraphicKind kind, ShowWidgetKind widget, std::string title) {
    ShowGraphic layer;
    layer.id = std::move(id);
    layer.kind = kind;
    layer.widget = widget;
    layer.title = std::move(title);
    // Reads layer.title because the parameter has already been moved from; the style is the
    // layer's own defaults.
    layer.spans = spansFrom(layer.title, layer.fontName, layer.fontSize, layer.colorHex);
    return layer;
}

// Decided by the asset's extension alone, and only for image layers; the file itself is not
// opened.
bool ShowGraphic::isVideo() const {
    if (kind != ShowGraphicKind::image) return false;
    auto ext = lowerExtension(assetID);
    return ext == "mov" || ext == "mp4" || ext == "m4v";
}

// Layers of other kinds give an empty stamp, even if their image fields are set.
std::string ShowGraphic::imageStamp() const {
    if (kind != ShowGraphicKind::image) return {};
    std::string s = NumberText::shortest(crop.minX()) + "," + NumberText::shortest(crop.minY()) + "," +
                    NumberText::shortest(crop.width) + "," + NumberText::shortest(crop.height) + "|";
    s += std::string(rawValue(mask)) + std::to_string(towardZero(corner)) + "|";
    s += std::to_string(towardZero(border * 2)) + borderHex + "|";
    s += std::to_string(towardZero(dropShadow * 100)) + "|";
    s += std::string(rawValue(key)) + std::to_string(towardZero(keyStrength * 50));
    return s;
}

// Location and length count grapheme clusters, not bytes. For the spans "Hello", "big\n" and
// "world", index 2 starts at 10: 5 for the first word, 1 for the joining space, 4 for "big" with
// its break, and no space after the break.
std::optional<ShowGraphic::Range> ShowGraphic::spanRange(std::ptrdiff_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= spans.size()) return std::nullopt;
    // Counted as the renderer joins the runs: a space only between two that carry none there.
    std::size_t location = 0;
    std::string previous;
    for (std::ptrdiff_t i = 0; i <= index; ++i) {
        const std::string& text = spans[static_cast<std::size_t>(i)].text;
        if (!previous.empty() && !text.empty() && !std::isspace(static_cast<unsigned char>(previous.back())) &&
            !std::isspace(static_cast<unsigned char>(text.front())))
            ++location;
        if (i == index) {
            // A word that ends its line is the word, without the break it carries.
            const auto end = text.find_last_not_of(" \t\r\n\v\f");
            return Range {location, end == std::string::npos ? 0 : graphemeCount(std::string_view(text).substr(0, end + 1))};
        }
        location += graphemeCount(text);
        // Empty runs are skipped here, so "a", "", "b" still gets a single joining space.
        if (!text.empty()) previous = text;
    }
    return std::nullopt;
}

namespace {

// Each of these also counts as whitespace for QChar, so LinedWords::read() has already ended the
// word when it tests for a break.
bool breaksLine(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Words of one or more pieces of text read in a row, each with the number of line breaks
// between it and the word before (a CR LF pair is one; breaks before the first word count none).
class LinedWords {
public:
    struct Word {
        std::string text;
        int breaksBefore = 0;
        // Index of the read() call that supplied the word; syncSpans() uses it to find the source
        // span.
        std::size_t piece = 0;
    };
    void read(std::string_view text) {
        const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        QString word;
        // Runs one step past the last character so that the final word is stored by the same
        // branch; end must be tested before string[i] is read.
        for (qsizetype i = 0; i <= string.size(); ++i) {
            const bool end = i == string.size();
            if (!end && !string[i].isSpace()) {
                word += string[i];
                continue;
            }
            if (!word.isEmpty()) {
                words.push_back({word.toStdString(), words.empty() ? 0 : pending_, pieces_});
                pending_ = 0;
                word.clear();
            }
            if (!end && breaksLine(string[i]) && !(string[i] == u'\n' && i > 0 && string[i - 1] == u'\r')) ++pending_;
        }
        // Counted even for a piece without words, so the index keeps matching the caller's list.
        ++pieces_;
    }
    std::vector<Word> words;

private:
    // Survives between read() calls, so a break that ends one piece counts for the first word of
    // the next.
    int pending_ = 0;
    std::size_t pieces_ = 0;
};

} // namespace

void ShowGraphic::syncSpans(const std::optional<std::vector<ShowTextSpan>>& old) {
    // A copy that must outlive oldLines, which holds pointers into it.
    const auto source = old ? *old : spans;
    // The old runs word by word, each word in its run's style, line by line where the runs
    // carry their line breaks (title designs and typed runs do).
    LinedWords before;
    for (const ShowTextSpan& span : source) before.read(span.text);
    std::vector<std::vector<const ShowTextSpan*>> oldLines(1);
    for (const auto& word : before.words) {
        // Two breaks in a row add an empty line, so line numbers agree with those counted in the
        // title.
        for (int i = 0; i < word.breaksBefore; ++i) oldLines.emplace_back();
        oldLines.back().push_back(&source[word.piece]);
    }
    // True only when a break lies between two words, since a break after the last word is not
    // recorded.
    const bool lined = oldLines.size() > 1;
    LinedWords after;
    after.read(title);
    // A word takes the style of the old word at its place: the same word of the same line (of
    // the whole text when the old runs mark no lines). Words typed past the old ones of their
    // line go on in its last word's style; a line the old runs did not have takes the layer's.
    // A word that ends its line keeps the break, so the lines stay where the title has them.
    std::vector<ShowTextSpan> next;
    std::size_t line = 0, place = 0;
    for (std::size_t i = 0; i < after.words.size(); ++i) {
        const auto& word = after.words[i];
        if (word.breaksBefore > 0) {
            line += static_cast<std::size_t>(word.breaksBefore);
            place = 0;
            // next cannot be empty here, because the first word has no breaks before it. Whatever
            // the break character was, it is stored as a newline.
            next.back().text += std::string(static_cast<std::size_t>(word.breaksBefore), '\n');
        }
        const std::vector<const ShowTextSpan*>* row = lined ? (line < oldLines.size() ? &oldLines[line] : nullptr) : &oldLines.front();
        const std::size_t at = lined ? place : i;
        // If the old lines are "Breaking News" and "Live", the title line "Breaking Big News"
        // takes the styles of Breaking, News and News. With unlined old runs the index i runs on
        // across the title's lines instead.
        const ShowTextSpan* from = row && !row->empty() ? (*row)[std::min(at, row->size() - 1)] : nullptr;
        ShowTextSpan span {word.text, fontName, fontSize, colorHex};
        if (from) {
            if (!from->fontName.empty()) span.fontName = from->fontName;
            // Old sizes below 8 are ignored in favour of the layer's size, as empty font names and
            // colours are.
            if (!(from->fontSize < 8)) span.fontSize = from->fontSize;
            if (!from->colorHex.empty()) span.colorHex = from->colorHex;
        }
        next.push_back(std::move(span));
        ++place;
    }
    // A title without words leaves the layer with no spans.
    spans = std::move(next);
}

// MARK: transition style

std::string ShowTransitionStyle::migrate(std::string_view text) {
    // None of the results is itself a name mapped here, so migrating twice gives the same id as
    // migrating once.
    if (text == "none") return {};
    if (text == "wipe") return "gl_directionalwipe";
    if (text == "circle") return "iris";
    if (text == "ink") return "liquid";
    if (text == "flare") return "lightLeak";
    if (text == "mosaic") return "pixelate";
    return std::string(text);
}

std::string ShowTransitionStyle::title(const std::function<std::optional<std::string>(const std::string&)>& catalogTitle) const {
    if (id.empty()) return L10n::t("graphics.transition.video");
    if (isCustom()) {
        // Drops a seven-character prefix, so isCustom() must hold only for ids at least that long.
        // After it, "ripple__a1.glsl" becomes "ripple"; only the last double underscore cuts, so
        // "soft__wave__2" keeps "soft__wave".
        std::string name = id.substr(7);
        if (name.ends_with(".glsl")) name.resize(name.size() - 5);
        if (auto cut = name.rfind("__"); cut != std::string::npos) name.resize(cut);
        return "\u2726 " + name;
    }
    // An empty std::function throws when called, so it is tested first; an id the catalogue does
    // not know is shown as it is.
    if (catalogTitle)
        if (auto found = catalogTitle(id)) return *found;
    return id;
}

// MARK: titles

std::string title(ShowWidgetKind kind) { return L10n::t("widget." + std::string(rawValue(kind))); }
// Raw values form part of the localisation keys, so changing one needs a matching key in the
// translations.
std::string title(ShowImageMask mask) { return L10n::t("mask." + std::string(rawValue(mask))); }
std::string title(ShowMotionPreset preset) { return L10n::t("motion." + std::string(rawValue(preset))); }
std::string title(ShowCountdownUnit unit) {
    // Indexed by the enum's numeric value, so the keys must stay in that order; countdownUnit()
    // admits the same range, 0 to 3.
    static constexpr const char* keys[] = {"countdown.unit.days", "countdown.unit.hours", "countdown.unit.minutes",
                                           "countdown.unit.seconds"};
    return L10n::t(keys[static_cast<int>(unit)]);
}

} // namespace korvessa
