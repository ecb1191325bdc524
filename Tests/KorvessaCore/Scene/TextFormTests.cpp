#include <gtest/gtest.h>

#include "KorvessaCore/Scene/FieldEscape.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"

using namespace korvessa;

TEST(NumberText, ShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{0, "0.0"}, {1, "1.0"}, {0.1, "0.1"}, {0.00001, "1e-05"}, {0.0001, "0.0001"},
                          {1.5e-7, "1.5e-07"}, {16.0 / 9, "1.7777777777777777"}, {0.8, "0.8"}, {123, "123.0"},
                          {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {-0.5, "-0.5"}, {0.09999999999999998, "0.09999999999999998"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText::shortest(c.value), c.text);
        EXPECT_EQ(NumberText::parse(NumberText::shortest(c.value)), c.value) << c.text;
    }
    EXPECT_EQ(NumberText::fixed(0.03, 4), "0.0300");
    EXPECT_EQ(NumberText::fixed(-0.5, 4), "-0.5000");
    EXPECT_EQ(NumberText::fixed(1.2, 3), "1.200");
    // Past what fixed digits can hold the value survives as an exponent, never as "0".
    EXPECT_EQ(NumberText::parse(NumberText::fixed(3.25e141, 4)), 3.25e141);
    EXPECT_EQ(NumberText::fixed(3.25e141, 4), NumberText::fixed(*NumberText::parse(NumberText::fixed(3.25e141, 4)), 4));
}

TEST(NumberText, ReadsDecimalTextOnly) {
    EXPECT_EQ(NumberText::parse("1"), 1);
    EXPECT_EQ(NumberText::parse("+0.25"), 0.25);
    EXPECT_EQ(NumberText::parse("1e-3"), 0.001);
    EXPECT_EQ(NumberText::parse("-.5"), -0.5);
    for (const char* bad : {"", " 1", "1 ", "x", "1,5", "+-1", "inf", "nan", "-inf", "0x10", "1e999"})
        EXPECT_FALSE(NumberText::parse(bad)) << bad;
    EXPECT_EQ(NumberText::parseInt("-2"), -2);
    EXPECT_EQ(NumberText::parseInt("+7"), 7);
    for (const char* bad : {"", "1.0", "2 ", "99999999999", "+-1"}) EXPECT_FALSE(NumberText::parseInt(bad)) << bad;
}

TEST(FieldEscape, RoundTripsAndLeavesPlainTextAlone) {
    const auto specials = FieldEscape::listSeparators;
    const char* texts[] = {"", "cam1", "a+b", "x=y;z", "50%", "%", "%%", "%25", "%2B", "%%1F", "a\x1F" "b\n", "%2", "%ZZ", "@|"};
    for (const char* text : texts) EXPECT_EQ(FieldEscape::unescape(FieldEscape::escape(text, specials), specials), text) << text;
    EXPECT_EQ(FieldEscape::escape("cam1", specials), "cam1");
    EXPECT_EQ(FieldEscape::escape("50%", specials), "50%");
    EXPECT_EQ(FieldEscape::escape("a+b", specials), "a%2Bb");
    EXPECT_EQ(FieldEscape::escape("%2B", specials), "%252B");
    // Only the separators of the record in hand are escaped.
    EXPECT_EQ(FieldEscape::escape("a+b\x1E", FieldEscape::recordSeparators), "a+b%1E");
    // Earlier text without codes reads as it was written.
    EXPECT_EQ(FieldEscape::unescape("100% sure", specials), "100% sure");
    EXPECT_EQ(FieldEscape::unescape("%41", specials), "%41");
}

TEST(TextTrim, WhiteSpaceAndLineBreaks) {
    EXPECT_EQ(trimmedWhitespace("  Studio \n"), "Studio");
    EXPECT_EQ(trimmedWhitespace("\u00A0\u3000Host\u2028"), "Host");
    EXPECT_EQ(trimmedWhitespace(" a b "), "a b");
    EXPECT_EQ(trimmedWhitespace("\t\r\n"), "");
    EXPECT_EQ(trimmedWhitespace("Çağrı"), "Çağrı");
}
