// The theme reader, its defaults and the colour lookups.

#include "PackageBuilder.hpp"

#include "Sorrelin/Core/Theme.hpp"

#include <gtest/gtest.h>

using namespace sorrelin;
using namespace sorrelin::test;

TEST(Theme, FileSlotsOverDefaults) {
    const QByteArray xml = themeXml(QStringLiteral("<a:dk1><a:sysClr val=\"windowText\" lastClr=\"1E1E1E\"/></a:dk1>"
                                                   "<a:lt1><a:sysClr val=\"window\"/></a:lt1>"
                                                   "<a:accent3><a:srgbClr val=\"ABCDEF\"/></a:accent3>"),
                                    QStringLiteral("<a:majorFont><a:latin typeface=\"Georgia\"/></a:majorFont>"));
    auto theme = ThemeParser().parseTheme(xml);
    ASSERT_TRUE(theme);
    const auto& scheme = theme->colorScheme;
    EXPECT_EQ(scheme.dark1.type, ThemeColor::ColorType::system(QStringLiteral("windowText"), QStringLiteral("1E1E1E")));
    EXPECT_EQ(scheme.dark1.hexValue(), QStringLiteral("1E1E1E"));
    EXPECT_EQ(scheme.light1.hexValue(), QStringLiteral("000000"));
    EXPECT_EQ(scheme.accent3.hexValue(), QStringLiteral("ABCDEF"));
    EXPECT_EQ(scheme.accent1.hexValue(), QStringLiteral("4F81BD"));
    EXPECT_EQ(scheme.followedHyperlink.hexValue(), QStringLiteral("800080"));
    EXPECT_EQ(theme->fontScheme.majorFont.latin, QStringLiteral("Georgia"));
    EXPECT_EQ(theme->fontScheme.minorFont.latin, QStringLiteral("Calibri"));
    EXPECT_EQ(scheme.name, QStringLiteral("Test Colours"));
    EXPECT_EQ(theme->name, QStringLiteral("Test Colours"));
}

TEST(Theme, NamesDifferBetweenTheTwoReaders) {
    const QByteArray named = QByteArray(
        "<a:theme xmlns:a=\"x\" name=\"T\"><a:themeElements><a:clrScheme name=\"C\"/><a:fontScheme name=\"F\"/>"
        "</a:themeElements></a:theme>");
    auto first = ThemeParser().parseTheme(named);
    auto second = ThemeParser().parseThemeV2(named);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::make_tuple(first->name, first->colorScheme.name, first->fontScheme.name, first->formatScheme.name),
              std::make_tuple(QString("C"), QString("C"), QString("F"), QString("Default")));
    EXPECT_EQ(std::make_tuple(second->name, second->colorScheme.name, second->fontScheme.name, second->formatScheme.name),
              std::make_tuple(QString("T"), QString("C"), QString("Office"), QString("Office")));

    auto unnamed = ThemeParser().parseTheme("<a:theme><a:clrScheme/><a:fontScheme/></a:theme>");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, QStringLiteral("ColorScheme"));
    EXPECT_EQ(unnamed->fontScheme.name, QStringLiteral("FontScheme"));

    // Another prefix for the drawing namespace is not read by either reader.
    const QByteArray other = "<d:theme xmlns:d=\"x\"><d:clrScheme name=\"C\"><d:accent1><d:srgbClr val=\"FF0000\"/>"
                             "</d:accent1></d:clrScheme></d:theme>";
    for (auto theme : {ThemeParser().parseTheme(other), ThemeParser().parseThemeV2(other)}) {
        ASSERT_TRUE(theme);
        EXPECT_EQ(theme->colorScheme.accent1.hexValue(), QStringLiteral("4F81BD"));
    }

    auto broken = ThemeParser().parseTheme("<a:theme><a:clrScheme>");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().description(), QStringLiteral("Invalid XML in file: theme"));
}

TEST(Theme, ColourLookupAndDeviceColours) {
    auto theme = ThemeParser().parseTheme(themeXml(QStringLiteral("<a:folHlink><a:srgbClr val=\"FF8000\"/></a:folHlink>")));
    ASSERT_TRUE(theme);
    for (const char* name : {"folHlink", "FOLHLINK", "followedHyperlink"}) {
        auto color = theme->colorScheme.color(QString::fromLatin1(name));
        ASSERT_TRUE(color) << name;
        EXPECT_EQ(color->hexValue(), QStringLiteral("FF8000"));
    }
    EXPECT_FALSE(theme->colorScheme.color(QStringLiteral("tx1")));
    EXPECT_FALSE(theme->colorScheme.color(QString()));

    const ThemeColor orange{ThemeColor::ColorType::rgb(QStringLiteral("FF8000"))};
    EXPECT_EQ(orange.cgColor(), QColor(255, 128, 0));
    EXPECT_EQ((ThemeColor{ThemeColor::ColorType::rgb(QStringLiteral("#FF8000"))}.cgColor()), QColor(0, 0, 0));
    EXPECT_EQ((ThemeColor{ThemeColor::ColorType::rgb(QStringLiteral("GG0000"))}.cgColor()), QColor(0, 0, 0));
    EXPECT_EQ(orange.withTint(0).rgb(), orange.cgColor().rgb());
    EXPECT_EQ(orange.withTint(100000).rgb(), QColor(255, 255, 255).rgb());
    EXPECT_EQ(orange.withShade(100000).rgb(), orange.cgColor().rgb());
    EXPECT_EQ(orange.withShade(0).rgb(), QColor(0, 0, 0).rgb());
    EXPECT_EQ(orange.withShade(0).alphaF(), 1.0f);
}
