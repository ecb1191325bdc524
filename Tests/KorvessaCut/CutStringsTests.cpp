/*
 * Checks the text tables behind CutStrings in two ways: directly per language through keys, entry
 * and text, and through t, which follows the language stored in UserDefaults. The first test takes
 * the English table as the reference and holds every other language to its keys and placeholders.
 * The other two store a language code first and then compare finished texts, so their results
 * depend on the last code set.
 */
#include "KorvessaCut/CutStrings.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace korvessa;

namespace {

// The stored code outlives the test that sets it, so a test that calls t has to choose its
// language first.
void useLanguage(const char* code) { UserDefaults::standard().set("korvessa.language", std::string(code)); }

// The conversions a text consumes, in order ("%%" consumes none).
std::vector<char> placeholders(std::string_view text) {
    std::vector<char> out;
    // Comparing i + 1 with the size keeps text[i + 1] in range: a lone "%" at the end is ignored,
    // and an empty text never enters the loop.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        const char next = text[i + 1];
        if (next != '%') out.push_back(next);
        // Steps over the character just read. Without it the second "%" of "%%d" would pair with
        // the "d" and count as a conversion.
        ++i;
    }
    return out;
}

} // namespace

TEST(CutStrings, EveryLanguageHoldsTheSameKeysWithTheSamePlaceholders) {
    const auto english = CutStrings::keys(AppLanguage::en);
    // Exact count, to be changed together with the table whenever a key is added or removed.
    ASSERT_EQ(english.size(), 132u);
    const std::set<std::string_view> englishSet(english.begin(), english.end());
    ASSERT_EQ(englishSet.size(), english.size()) << "a key stands twice";

    int withPlaceholders = 0;
    for (std::string_view key : english) {
        const auto wanted = placeholders(*CutStrings::entry(AppLanguage::en, key));
        // Only plain "%@" and "%d" pass; a numbered form such as "%1$@" would be recorded as '1'
        // and fail here.
        for (char c : wanted) EXPECT_TRUE(c == '@' || c == 'd') << key;
        if (!wanted.empty()) ++withPlaceholders;
        for (AppLanguage language : AppLanguage::allCases()) {
            const auto own = CutStrings::entry(language, key);
            // Must stop the test on a missing key, because the next checks dereference the entry.
            ASSERT_TRUE(own) << language.rawValue() << ": " << key;
            EXPECT_FALSE(own->empty()) << language.rawValue() << ": " << key;
            EXPECT_EQ(placeholders(*own), wanted) << language.rawValue() << ": " << key;
        }
    }
    EXPECT_EQ(withPlaceholders, 27);
    for (AppLanguage language : AppLanguage::allCases()) {
        const auto own = CutStrings::keys(language);
        EXPECT_EQ(std::set<std::string_view>(own.begin(), own.end()), englishSet) << language.rawValue();
        // The set comparison above hides duplicates; the equal size rules them out.
        EXPECT_EQ(own.size(), english.size()) << language.rawValue();
        EXPECT_EQ(*CutStrings::entry(language, "drop.body"), "MOV · MP4 · M4V · MKV · AVI");
    }
    // Translations are translations: a language that copies most English texts is unfinished.
    for (AppLanguage language : {AppLanguage::tr, AppLanguage::fr, AppLanguage::es, AppLanguage::ar}) {
        int same = 0;
        for (std::string_view key : english)
            if (*CutStrings::entry(language, key) == *CutStrings::entry(AppLanguage::en, key)) ++same;
        // At most 11 texts may match the English ones; "drop.body", identical in every language,
        // already takes one of them.
        EXPECT_LT(same, 12) << language.rawValue();
    }
}

TEST(CutStrings, FileNameSuffixesFollowTheLanguageWithoutRestart) {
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
        // Each pass switches the language within the same process, so t must pick up the new code
        // on its next call; the unknown "xx" is expected to give the English words.
        useLanguage(c.code);
        EXPECT_EQ(CutStrings::t("export.rest.suffix"), c.rest) << c.code;
        EXPECT_EQ(CutStrings::t("export.cut.suffix"), c.cut) << c.code;
    }
    UserDefaults::standard().remove("korvessa.language");
    EXPECT_EQ(CutStrings::t("export.cut.suffix"), "cut");
}

TEST(CutStrings, LooksUpAndFormatsWithTheFallbacks) {
    useLanguage("en");
    EXPECT_EQ(CutStrings::t("summary.ranges"), "%d ranges");  // no arguments, no formatting
    EXPECT_EQ(CutStrings::t("summary.ranges", 3), "3 ranges");
    EXPECT_EQ(CutStrings::t("status.edit.time.merged", "A", "B", "C", 2), "Edit · A → B · C · 2 overlaps merged");
    EXPECT_EQ(CutStrings::t("ranges.subtitle", 2, "00:00:03:00"), "2 ranges · 00:00:03:00 removed");

    // A key nobody holds is its own text, with or without arguments.
    EXPECT_EQ(CutStrings::t("no.such.key"), "no.such.key");
    EXPECT_EQ(CutStrings::t("no.such.key", 4), "no.such.key");

    // Arguments land in order in every language, numbers in the language's own digits.
    useLanguage("de");
    EXPECT_EQ(CutStrings::t("status.edit.time.merged", "A", "B", "C", 2),
              "Bearbeiten · A → B · C · 2 Überschneidungen zusammengeführt");
    useLanguage("ar");
    EXPECT_EQ(CutStrings::t("progress.copy", 3), "جارٍ نسخ الجزء ٣…");
    for (AppLanguage language : AppLanguage::allCases()) {
        // The language is passed in, so the stored "ar" plays no part. The guillemets keep the
        // search from hitting an ordinary a, b or c inside a translated word.
        const std::string text = CutStrings::text(language, "status.edit.time.merged", std::vector<FormatArg>{"«a»", "«b»", "«c»", 7});
        const auto a = text.find("«a»"), b = text.find("«b»"), c = text.find("«c»");
        ASSERT_NE(a, std::string::npos) << language.rawValue();
        EXPECT_LT(a, b) << language.rawValue();
        EXPECT_LT(b, c) << language.rawValue();
    }
}
