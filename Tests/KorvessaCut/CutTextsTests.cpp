#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/FFmpegService.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace korvessa;

namespace {

void useLanguage(const char* code) { UserDefaults::standard().set("korvessa.language", std::string(code)); }

// The conversions a text consumes, in order ("%%" consumes none; "%.1f" is an 'f').
std::vector<char> placeholders(std::string_view text) {
    std::vector<char> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t next = i + 1;
        if (text[next] == '.')
            for (++next; next < text.size() && text[next] >= '0' && text[next] <= '9';) ++next;
        if (next >= text.size()) break;
        if (text[next] != '%') out.push_back(text[next]);
        i = next;
    }
    return out;
}

// A language's own count form of an English text ("cut.summary.ranges.few" in Arabic).
bool countFormOnly(std::string_view key) {
    if (L10n::entry(AppLanguage::en, key)) return false;
    for (std::string_view category : {".zero", ".one", ".two", ".few", ".many"})
        if (key.size() > category.size() && key.ends_with(category) &&
            L10n::entry(AppLanguage::en, key.substr(0, key.size() - category.size())))
            return true;
    return false;
}

// The cut editor's keys in a language's table, in table order, without the count forms only
// that language's plural rules ask for.
std::vector<std::string_view> cutKeys(AppLanguage language) {
    std::vector<std::string_view> out;
    for (std::string_view key : L10n::keys(language))
        if (key.starts_with("cut.") && !countFormOnly(key)) out.push_back(key);
    return out;
}

} // namespace

TEST(CutTexts, EveryLanguageHoldsTheSameKeysWithTheSamePlaceholders) {
    const auto english = cutKeys(AppLanguage::en);
    ASSERT_EQ(english.size(), 144u);
    const std::set<std::string_view> englishSet(english.begin(), english.end());
    ASSERT_EQ(englishSet.size(), english.size()) << "a key stands twice";

    int withPlaceholders = 0;
    for (std::string_view key : english) {
        const auto wanted = placeholders(*L10n::entry(AppLanguage::en, key));
        for (char c : wanted) EXPECT_TRUE(c == '@' || c == 'd' || c == 'f') << key;
        if (!wanted.empty()) ++withPlaceholders;
        for (AppLanguage language : AppLanguage::allCases()) {
            const auto own = L10n::entry(language, key);
            ASSERT_TRUE(own) << language.rawValue() << ": " << key;
            EXPECT_FALSE(own->empty()) << language.rawValue() << ": " << key;
            EXPECT_EQ(placeholders(*own), wanted) << language.rawValue() << ": " << key;
        }
    }
    EXPECT_EQ(withPlaceholders, 39);
    for (AppLanguage language : AppLanguage::allCases()) {
        const auto own = cutKeys(language);
        EXPECT_EQ(std::set<std::string_view>(own.begin(), own.end()), englishSet) << language.rawValue();
        EXPECT_EQ(own.size(), english.size()) << language.rawValue();
        EXPECT_EQ(*L10n::entry(language, "cut.drop.body"), "MOV · MP4 · M4V · MKV · AVI");
    }
    // Translations are translations: a language that copies most English texts is unfinished.
    for (AppLanguage language : {AppLanguage::tr, AppLanguage::fr, AppLanguage::es, AppLanguage::ar}) {
        int same = 0;
        for (std::string_view key : english)
            if (*L10n::entry(language, key) == *L10n::entry(AppLanguage::en, key)) ++same;
        EXPECT_LT(same, 12) << language.rawValue();
    }
}

TEST(CutTexts, FileNameSuffixesFollowTheLanguageWithoutRestart) {
    const struct {
        const char* code;
        const char* rest;
        const char* cut;
    } cases[] = {
        {"en", "rest", "cut"},   {"tr", "kalan", "kesim"}, {"de", "rest", "schnitt"},
        {"fr", "reste", "coupe"}, {"es", "resto", "corte"}, {"ar", "متبقي", "قص"},
        {"xx", "rest", "cut"},   {"", "rest", "cut"},
    };
    for (const auto& c : cases) {
        useLanguage(c.code);
        EXPECT_EQ(L10n::t("cut.export.rest.suffix"), c.rest) << c.code;
        EXPECT_EQ(L10n::t("cut.export.cut.suffix"), c.cut) << c.code;
    }
    UserDefaults::standard().remove("korvessa.language");
    EXPECT_EQ(L10n::t("cut.export.cut.suffix"), "cut");
}

TEST(CutTexts, LooksUpAndFormatsWithTheFallbacks) {
    useLanguage("en");
    EXPECT_EQ(L10n::t("cut.summary.ranges"), "%d ranges");  // no arguments, no formatting
    EXPECT_EQ(L10n::t("cut.summary.ranges", 3), "3 ranges");
    EXPECT_EQ(L10n::t("cut.status.edit.time.merged", "A", "B", "C", 2), "Edit · A → B · C · 2 overlaps merged");
    EXPECT_EQ(L10n::t("cut.ranges.subtitle", 2, "00:00:03:00"), "2 ranges · 00:00:03:00 removed");

    // A key nobody holds is its own text, with or without arguments.
    EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
    EXPECT_EQ(L10n::t("no.such.key", 4), "no.such.key");

    // Arguments land in order in every language, numbers in the language's own digits.
    useLanguage("de");
    EXPECT_EQ(L10n::t("cut.status.edit.time.merged", "A", "B", "C", 2),
              "Bearbeiten · A → B · C · 2 Überschneidungen zusammengeführt");
    useLanguage("ar");
    EXPECT_EQ(L10n::t("cut.progress.copy", 3), "جارٍ نسخ الجزء ٣…");
    for (AppLanguage language : AppLanguage::allCases()) {
        const std::string text = L10n::text(language, "cut.status.edit.time.merged", std::vector<FormatArg>{"«a»", "«b»", "«c»", 7});
        const auto a = text.find("«a»"), b = text.find("«b»"), c = text.find("«c»");
        ASSERT_NE(a, std::string::npos) << language.rawValue();
        EXPECT_LT(a, b) << language.rawValue();
        EXPECT_LT(b, c) << language.rawValue();
    }
}

TEST(CutTexts, ToolErrorsCarryTheirKeyAndAreWordedWhenShown) {
    useLanguage("en");
    const FFmpegError codec = FFmpegError::failed("cut.error.codec", {"vp9"});
    const FFmpegError code = FFmpegError::failed("cut.error.tool", {"ffmpeg", 3}, "Invalid argument");
    const FFmpegError told = FFmpegError::reported("No such filter: nope");
    EXPECT_EQ(codec.key(), "cut.error.codec");
    EXPECT_STREQ(codec.what(), "cut.error.codec vp9");
    // A tool's own words go to the log, never to the user.
    EXPECT_STREQ(code.what(), "cut.error.tool ffmpeg, 3: Invalid argument");
    EXPECT_EQ(code.message(), "ffmpeg stopped with an error (code 3); its message is in the system log.");
    // Worded in the language of the moment it is shown, not the one it was made in.
    useLanguage("de");
    EXPECT_EQ(codec.message(), "Dieser Codec kann noch nicht bildgenau geschnitten werden (vp9).");
    EXPECT_EQ(FFmpegError::cancelled().message(), "Abgebrochen.");
    // The tool's own words stand as they are, in every language.
    EXPECT_TRUE(told.key().empty());
    EXPECT_EQ(told.message(), "No such filter: nope");
    EXPECT_EQ(told.kind(), FFmpegError::Kind::failed);
    EXPECT_EQ(FFmpegError::missingBinary().kind(), FFmpegError::Kind::missingBinary);
    UserDefaults::standard().remove("korvessa.language");
}
