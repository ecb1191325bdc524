#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>


using namespace korvessa;

namespace {

void useLanguage(const char* code) { UserDefaults::standard().set("korvessa.language", code); }

} // namespace

TEST(L10n, LooksUpWithEveryFallback) {
    useLanguage("de");
    EXPECT_EQ(L10n::t("settings.language"), "Sprache");
    useLanguage("ar");
    EXPECT_EQ(L10n::t("common.cancel"), "إلغاء");
    useLanguage("xx");  // unknown stored language reads as English
    EXPECT_EQ(L10n::t("settings.language"), "Language");
    useLanguage("");
    EXPECT_EQ(L10n::t("common.ok"), "OK");

    // A key no language holds is its own text, with or without arguments.
    for (const char* code : {"en", "tr", "de"}) {
        useLanguage(code);
        EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
        EXPECT_EQ(L10n::t("no.such.key", 3, "x"), "no.such.key");
    }

    // Held only in Turkish: Turkish text there, the key everywhere else.
    const auto turkish = L10n::entry(AppLanguage::tr, "saved.cutter.missing");
    ASSERT_TRUE(turkish);
    EXPECT_FALSE(L10n::entry(AppLanguage::en, "saved.cutter.missing"));
    for (AppLanguage language : AppLanguage::allCases()) {
        const std::string expected = language == AppLanguage::tr ? std::string(*turkish) : "saved.cutter.missing";
        EXPECT_EQ(L10n::text(language, "saved.cutter.missing"), expected) << language.rawValue();
    }
}

TEST(L10n, KeysMissingInALanguageShowInEnglish) {
    // Every English key resolves in every language: its own text or the English one.
    for (AppLanguage language : AppLanguage::allCases()) {
        for (std::string_view key : L10n::keys(AppLanguage::en)) {
            const auto own = L10n::entry(language, key);
            EXPECT_EQ(L10n::text(language, key), own ? *own : *L10n::entry(AppLanguage::en, key));
        }
    }
}

TEST(L10n, FormatsArgumentsInTheLanguageOrderAndLocale) {
    useLanguage("en");
    EXPECT_EQ(L10n::t("layouts.sources", "2 cameras", "1 screen"), "Open now: 2 cameras, 1 screen");
    EXPECT_EQ(L10n::t("album.countOf", "3", "10"), "3 of 10 items");
    useLanguage("tr");
    // The Turkish text names the total first.
    EXPECT_EQ(L10n::t("album.countOf", "3", "10"), "10 öğeden 3");
    EXPECT_EQ(L10n::t("source.camera.n", 4), "Kamera 4");
}

TEST(LocalisedFormat, Placeholders) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        AppLanguage language;
        const char* expected;
    };
    const Case cases[] = {
        {"%d × %d grid", {3, 2}, AppLanguage::en, "3 × 2 grid"},
        {"%.1f s", {2.25}, AppLanguage::en, "2.2 s"},
        {"%.1f s", {2.5}, AppLanguage::de, "2,5 s"},
        {"%.1f s", {2.5}, AppLanguage::tr, "2,5 s"},
        {"%.1f", {12.5}, AppLanguage::ar, "١٢٫٥"},
        {"%d", {2024}, AppLanguage::ar, "٢٠٢٤"},
        {"%d%%", {50}, AppLanguage::en, "50%"},
        {"%2$@ / %1$@", {"a", "b"}, AppLanguage::en, "b / a"},
        {"%1$@ %1$@", {"echo"}, AppLanguage::en, "echo echo"},
        {"%ld items, %lu left", {7L, 3UL}, AppLanguage::en, "7 items, 3 left"},
        {"%@ and %@", {"only one"}, AppLanguage::en, "only one and %@"},  // no argument: kept
        {"%d points", {"many"}, AppLanguage::en, "many points"},          // text where a number belongs
        {"%5.2f|%-4d|%03d", {3.14159, 7, 5}, AppLanguage::en, " 3.14|7   |005"},
        {"%@", {1.5}, AppLanguage::fr, "1,5"},
        {"100%% sure %q", {1}, AppLanguage::en, "100% sure %q"},          // not a placeholder
        {"trailing %", {1}, AppLanguage::en, "trailing %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localisedFormat(c.format, c.args, c.language), c.expected) << c.format;
}

TEST(L10n, AlternativesAreJoinedTheLanguagesWay) {
    const struct {
        AppLanguage language;
        std::vector<std::string> items;
        std::string expected;
    } cases[] = {
        {AppLanguage::en, {"English"}, "English"},
        {AppLanguage::en, {"English", "German", "French"}, "English, German, or French"},
        {AppLanguage::de, {"Englisch", "Deutsch"}, "Englisch oder Deutsch"},
        {AppLanguage::tr, {"İngilizce", "Almanca"}, "İngilizce veya Almanca"},
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::alternatives(c.language, c.items), c.expected) << c.language.rawValue();
}

TEST(L10n, TextWithoutArgumentsKeepsPercentSigns) {
    // "100%" shown without arguments is not a format: returned exactly as written.
    useLanguage("en");
    for (std::string_view key : L10n::keys(AppLanguage::en)) {
        const auto raw = *L10n::entry(AppLanguage::en, key);
        EXPECT_EQ(L10n::t(key), raw);
    }
    EXPECT_EQ(localisedFormat("100%", {}, AppLanguage::en), "100%");
}

namespace {

// A count's form of an English text ("key.few" beside "key"): a language holds the forms its
// plural rules use, so these differ from language to language.
bool pluralForm(std::string_view key) {
    for (std::string_view category : {".zero", ".one", ".two", ".few", ".many"}) {
        if (key.size() <= category.size() || !key.ends_with(category)) continue;
        if (L10n::entry(AppLanguage::en, key.substr(0, key.size() - category.size()))) return true;
    }
    return false;
}

std::vector<std::string_view> sortedKeys(AppLanguage language) {
    std::vector<std::string_view> list;
    for (std::string_view key : L10n::keys(language))
        if (!pluralForm(key)) list.push_back(key);
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

TEST(L10n, TableCoverage) {
    // The original table (1626 English texts) only grows: every later text is added to all six
    // languages, so Turkish stays one ahead of English and the four translations stay equal
    // (counting the texts themselves, not the count forms of each language).
    const std::size_t english = sortedKeys(AppLanguage::en).size();
    EXPECT_GE(english, 1628u);
    EXPECT_EQ(sortedKeys(AppLanguage::tr).size(), english + 1);
    const std::size_t translated = sortedKeys(AppLanguage::de).size();
    EXPECT_GE(translated, 1344u);
    for (AppLanguage language : {AppLanguage::fr, AppLanguage::es, AppLanguage::ar})
        EXPECT_EQ(sortedKeys(language).size(), translated) << language.rawValue();
    // Turkish holds every English key.
    for (std::string_view key : L10n::keys(AppLanguage::en)) EXPECT_TRUE(L10n::entry(AppLanguage::tr, key)) << key;
    // Translations only hold English keys and count forms of them, except one Turkish-only key.
    for (AppLanguage language : AppLanguage::allCases()) {
        for (std::string_view key : L10n::keys(language)) {
            if (language == AppLanguage::tr && key == "saved.cutter.missing") continue;
            EXPECT_TRUE(L10n::entry(AppLanguage::en, key) || pluralForm(key)) << language.rawValue() << " " << key;
        }
    }
    // German, French, Spanish and Arabic hold the same keys.
    for (AppLanguage language : {AppLanguage::fr, AppLanguage::es, AppLanguage::ar})
        EXPECT_EQ(sortedKeys(language), sortedKeys(AppLanguage::de)) << language.rawValue();
}

// Counts pick the form of the language's plural rules, and the general text where a language
// has no form of its own for that count.
TEST(L10n, CountsTakeTheLanguagesPluralForm) {
    const struct { AppLanguage language; double count; const char* text; } cases[] = {
        {AppLanguage::en, 1, "1 camera"},     {AppLanguage::en, 0, "0 cameras"},   {AppLanguage::en, 2, "2 cameras"},
        {AppLanguage::de, 1, "1 Kamera"},     {AppLanguage::de, 4, "4 Kameras"},   {AppLanguage::fr, 0, "0 caméra"},
        {AppLanguage::fr, 2, "2 caméras"},    {AppLanguage::es, 1, "1 cámara"},    {AppLanguage::tr, 3, "3 kamera"},
        {AppLanguage::ar, 2, "كاميرتان"},     {AppLanguage::ar, 0, "لا كاميرات"}, {AppLanguage::ar, 5, "٥ كاميرات"},
        {AppLanguage::ar, 11, "١١ كاميرا"},
    };
    for (const auto& c : cases) {
        const std::string key = L10n::counted(c.language, "layouts.sources.cameras", c.count);
        const FormatArg args[] = {FormatArg(static_cast<int>(c.count))};
        EXPECT_EQ(L10n::text(c.language, key, args), c.text) << c.language.rawValue() << " " << c.count;
    }
    EXPECT_EQ(L10n::counted(AppLanguage::en, "no.such.key", 1), "no.such.key");
}

// Texts the interface shows from menus, tooltips, status lines and error paths: each language
// holds its own, none falls back to English.
TEST(L10n, InterfaceTextsAreInEveryLanguage) {
    const char* keys[] = {
        "menu.edit.findInDocument", "menu.edit.findNext", "menu.edit.findPrevious", "mixer.overlay.mute",
        "mixer.volume.tip", "mixer.meter.tip", "deck.rail.title", "tabs.air.state.on", "tabs.air.state.off",
        "graphics.overlays.hidden", "graphics.overlays.shown", "graphics.stinger.played", "source.screen.notFound",
        "source.screen.notOpened", "camera.install.installing", "camera.install.updating", "camera.install.done",
        "camera.install.relisting", "camera.install.failed", "camera.install.noService", "camera.install.unitUnreadable",
        "camera.install.folderName", "camera.install.unitUnwritable", "camera.install.serviceManager",
        "camera.install.notStarted", "camera.install.stopped", "camera.install.noAnswer", "stream.error.address",
        "stream.error.notStarted", "stream.error.encoder", "stream.error.audio", "stream.error.notAccepted",
        "stream.error.disconnected", "stream.error.key", "stream.error.resolve", "stream.error.reach",
        "stream.error.secure", "error.record.notStarted", "error.record.folder", "iso.failed", "dual.record.failed",
        "dual.stream.ended", "multistream.failed",
    };
    for (AppLanguage language : AppLanguage::allCases())
        for (const char* key : keys) EXPECT_TRUE(L10n::entry(language, key)) << language.rawValue() << " " << key;
}

TEST(L10n, ErrorTextComesFromTheCodeNeverTheDetail) {
    useLanguage("de");
    EXPECT_EQ(L10n::errorText("camera.noService"), "Der Dienst der virtuellen Kamera läuft nicht.");
    EXPECT_EQ(L10n::errorText("no.such.code"), "Etwas ist schiefgegangen.");
    useLanguage("en");
    EXPECT_EQ(L10n::errorText("camera.closed"), "The virtual camera service closed the connection.");
}

TEST(L10n, NumbersAreWrittenTheLanguagesWay) {
    const struct {
        AppLanguage language;
        const char* grouped;   // 12345.25 with one decimal
        const char* trimmed;   // 45.0 with at most one decimal
        const char* positive;  // +6.02 with one decimal and a sign
        const char* share;     // 0.5 as a percentage
    } cases[] = {
        {AppLanguage::en, "12,345.2", "45", "+6.0", "50%"},
        {AppLanguage::de, "12.345,2", "45", "+6,0", "50\u00A0%"},
        {AppLanguage::fr, "12\u202F345,2", "45", "+6,0", "50\u00A0%"},
        {AppLanguage::es, "12.345,2", "45", "+6,0", "50\u00A0%"},
        {AppLanguage::tr, "12.345,2", "45", "+6,0", "%50"},
        {AppLanguage::ar, "١٢٬٣٤٥٫٢", "٤٥", "\u061C+٦٫٠", "٥٠٪\u061C"},
    };
    for (const auto& c : cases) {
        const char* code = c.language.rawValue().data();
        EXPECT_EQ(L10n::number(c.language, 12345.25, 1), c.grouped) << code;
        EXPECT_EQ(L10n::number(c.language, 45.0, 0, 1), c.trimmed) << code;
        EXPECT_EQ(L10n::signedNumber(c.language, 6.02, 1), c.positive) << code;
        EXPECT_EQ(L10n::percent(c.language, 0.5), c.share) << code;
        // What rounds to zero has no sign.
        EXPECT_EQ(L10n::signedNumber(c.language, -0.01, 1), L10n::number(c.language, 0.0, 1)) << code;
        // Printf-style texts take the same separator and digits as the formatter.
        EXPECT_EQ(localisedFormat("%.1f", std::vector<FormatArg> {2.5}, c.language), L10n::number(c.language, 2.5, 1)) << code;
    }
}

namespace {

// The counted texts of the interface, each shown through L10n::counted.
constexpr const char* countedKeys[] = {
    "layouts.sources.cameras", "layouts.sources.screens", "cut.summary.ranges", "units.bytes", "replay.seconds",
    "comments.seconds", "hotkeys.replay", "shader.timeout", "album.count", "album.indexing", "album.photos", "album.videos",
    "album.countOf", "iso.saved",
    "studio.applyAll.done", "graphics.applyAll.done", "graphics.applyAll.body", "graphics.document.damaged",
    "settings.backup.dropped", "cut.status.added.merged", "cut.status.edit.time.merged", "captions.screen.max",
    "scenes.analyze.done", "stream.status.ended",
};

std::string countedText(AppLanguage language, std::string_view key, int count) {
    const std::string form = L10n::counted(language, key, count);
    // Texts with "%@" take the count as written, the others as an integer.
    const bool asText = L10n::text(AppLanguage::en, key).find("%@") == 0 || std::string_view(key).starts_with("album.") ||
                        key == "units.bytes";
    const std::vector<FormatArg> args {asText ? FormatArg(L10n::number(language, count)) : FormatArg(count), FormatArg("x")};
    return L10n::text(language, form, args);
}

// The text with the language's digits of `count` replaced by "#", so forms can be compared.
std::string shape(AppLanguage language, std::string text, int count) {
    const std::string digits = L10n::number(language, count);
    for (std::size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) text.replace(at, digits.size(), "#");
    return text;
}

} // namespace

// A count shows the noun form its language's rules ask for: never "1 cameras" or "1 Kameras".
TEST(L10n, CountedTextsFollowEachLanguagesPluralRules) {
    const int counts[] = {0, 1, 2, 5, 21};
    for (const char* key : countedKeys) {
        for (AppLanguage language : AppLanguage::allCases()) {
            const char* code = language.rawValue().data();
            std::map<int, std::string> shapes;
            for (int n : counts) {
                // Each count's form is the language's own text, not an English fallback.
                EXPECT_TRUE(L10n::entry(language, L10n::counted(language, key, n))) << code << " " << key << " " << n;
                shapes[n] = shape(language, countedText(language, key, n), n);
            }
            switch (language) {
            case AppLanguage::en:
            case AppLanguage::de:
            case AppLanguage::es:
                // One is singular; zero, two, five and twenty-one are plural.
                EXPECT_NE(shapes[1], shapes[5]) << code << " " << key;
                for (int n : {0, 2, 21}) EXPECT_EQ(shapes[n], shapes[5]) << code << " " << key << " " << n;
                break;
            case AppLanguage::fr:
                // Zero takes the singular in French.
                EXPECT_NE(shapes[1], shapes[5]) << code << " " << key;
                EXPECT_EQ(shapes[0], shapes[1]) << code << " " << key;
                for (int n : {2, 21}) EXPECT_EQ(shapes[n], shapes[5]) << code << " " << key << " " << n;
                break;
            case AppLanguage::tr:
                // A noun after a number stays singular.
                for (int n : {0, 1, 2, 21}) EXPECT_EQ(shapes[n], shapes[5]) << code << " " << key << " " << n;
                break;
            case AppLanguage::ar:
                // Two is dual, three to ten take the plural, eleven to ninety-nine the singular.
                EXPECT_NE(shapes[2], shapes[5]) << key;
                EXPECT_NE(shapes[5], shapes[21]) << key;
                break;
            }
        }
    }
    // The plural table over the counts, for one text in full.
    const struct { AppLanguage language; const char* texts[5]; } seconds[] = {
        {AppLanguage::en, {"0 seconds", "1 second", "2 seconds", "5 seconds", "21 seconds"}},
        {AppLanguage::de, {"0 Sekunden", "1 Sekunde", "2 Sekunden", "5 Sekunden", "21 Sekunden"}},
        {AppLanguage::fr, {"0 seconde", "1 seconde", "2 secondes", "5 secondes", "21 secondes"}},
        {AppLanguage::es, {"0 segundos", "1 segundo", "2 segundos", "5 segundos", "21 segundos"}},
        {AppLanguage::tr, {"0 saniye", "1 saniye", "2 saniye", "5 saniye", "21 saniye"}},
        {AppLanguage::ar, {"٠ ثانية", "١ ثانية", "ثانيتان", "٥ ثوانٍ", "٢١ ثانية"}},
    };
    for (const auto& row : seconds)
        for (std::size_t i = 0; i < std::size(counts); ++i)
            EXPECT_EQ(countedText(row.language, "replay.seconds", counts[i]), row.texts[i]) << row.language.rawValue() << " " << counts[i];
}

// German speaks to the user as "du" throughout. A capitalised "Sie" is only allowed where it
// opens a sentence about a thing, which the singular verb after it shows ("Sie ist leer").
TEST(L10n, GermanAddressesTheUserAsDu) {
    const std::regex formal(R"((^|[^A-Za-z])(Sie|Ihr|Ihre|Ihrer|Ihren|Ihrem|Ihres|Ihnen|Euch|Euer)(?![A-Za-z]))");
    const std::regex thirdPerson(R"(^ (ist|wird|hat|konnte|kann|behält|bleibt|war|muss|soll|enthält|zeigt|läuft)\b)");
    int looked = 0;
    for (std::string_view key : L10n::keys(AppLanguage::de)) {
        const std::string text(*L10n::entry(AppLanguage::de, key));
        for (auto it = std::sregex_iterator(text.begin(), text.end(), formal); it != std::sregex_iterator(); ++it) {
            const auto& match = *it;
            const std::size_t start = static_cast<std::size_t>(match.position(2));
            std::string before = text.substr(0, start);
            while (!before.empty() && before.back() == ' ') before.pop_back();
            const bool opensSentence = before.empty() || before.ends_with(".") || before.ends_with(":") || before.ends_with("!") ||
                                       before.ends_with("?") || before.ends_with("\n") || before.ends_with("—");
            const std::string after = text.substr(start + static_cast<std::size_t>(match.length(2)));
            const bool aboutAThing = match.str(2) == "Sie" && opensSentence && std::regex_search(after, thirdPerson);
            EXPECT_TRUE(aboutAThing) << key << ": " << text;
            ++looked;
        }
    }
    EXPECT_GT(looked, 0);  // the third-person uses are still there, so the pattern does read them
    EXPECT_EQ(L10n::text(AppLanguage::de, "settings.portrait.test.you"), "Du");
}
