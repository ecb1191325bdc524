// The built-in title designs.
#include <gtest/gtest.h>

#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "Platform/SymbolImages.hpp"
#include "Support/QtApplication.hpp"

#include <QIcon>
#include <QImage>

using namespace korvessa;

TEST(TitleTemplates, DesignsLayersAndTexts) {
    auto all = allCases<ShowTitleTemplate>();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(rawValue(all.front()), "lowerThird");
    EXPECT_EQ(rawValue(all.back()), "luxury");
    for (auto design : all) EXPECT_EQ(fromRawValue<ShowTitleTemplate>(rawValue(design)), design);
    EXPECT_FALSE(fromRawValue<ShowTitleTemplate>("LowerThird"));
    EXPECT_FALSE(fromRawValue<ShowTitleTemplate>(""));
    EXPECT_EQ(ShowTitleTemplates::symbol(ShowTitleTemplate::luxury), "crown.fill");

    for (auto design : all) {
        auto n = ShowTitleTemplates::layers(design).size();
        auto name = rawValue(design);
        std::size_t expected = (name == "accentBar" || name == "minimalLine") ? 3
                               : (name == "news" || name == "splitCard" || name == "neonName" || name == "boldBlock" ||
                                  name == "breakingSide" || name == "kicker")
                                   ? 2
                                   : 1;
        EXPECT_EQ(n, expected) << name;
    }
    auto first = ShowTitleTemplates::layers(ShowTitleTemplate::lowerThird);
    auto second = ShowTitleTemplates::layers(ShowTitleTemplate::lowerThird);
    EXPECT_NE(first[0].graphic.id, second[0].graphic.id);
    second[0].graphic.id = first[0].graphic.id;
    EXPECT_EQ(first[0].graphic, second[0].graphic);
    const auto& band = first[0].graphic;
    EXPECT_EQ(band.fontSize, 46);
    EXPECT_EQ(band.colorHex, "FFFFFF");
    EXPECT_EQ(std::count(band.title.begin(), band.title.end(), '\n'), 1);
    EXPECT_EQ(band.spans.size(), 2u);
    EXPECT_EQ(band.spans[1].colorHex, "93C5FD");
    EXPECT_EQ(band.textLook.box, ShowTextBox::solid);

    auto news = ShowTitleTemplates::layers(ShowTitleTemplate::news);
    EXPECT_TRUE(news[0].keepsBox);
    EXPECT_EQ(news[0].graphic.norm, (Rect {0.18, 0, 0.82, 0.075}));
    EXPECT_EQ(news[0].graphic.flow, ShowTextFlow::ltr);
    EXPECT_EQ(news[0].graphic.flowSpeed, 120);
    EXPECT_EQ(news[1].graphic.norm, (Rect {0, 0, 0.18, 0.075}));
    EXPECT_EQ(ShowTitleTemplates::layers(ShowTitleTemplate::tickerTop)[0].graphic.norm, (Rect {0, 0.925, 1, 0.075}));
    auto live = ShowTitleTemplates::layers(ShowTitleTemplate::live)[0].graphic;
    EXPECT_TRUE(live.title.starts_with("\u25CF "));
    auto neon = ShowTitleTemplates::layers(ShowTitleTemplate::neonName);
    EXPECT_EQ(neon[0].graphic.colorHex, "22D3EE");
    EXPECT_EQ(neon[0].graphic.spans[0].colorHex, "FFFFFF");
    EXPECT_EQ(neon[1].graphic.motionDelay, 0.12);
}

// The templates menu shows every design with its symbol: each one has an image that draws.
TEST(TitleTemplates, EveryDesignsSymbolHasAnImage) {
    test::ensureApplication();
    for (auto design : allCases<ShowTitleTemplate>()) {
        const QString symbol = QString::fromUtf8(ShowTitleTemplates::symbol(design).data(),
                                                 int(ShowTitleTemplates::symbol(design).size()));
        SCOPED_TRACE(symbol.toStdString());
        const QIcon icon = SymbolImages::icon(symbol);
        ASSERT_FALSE(icon.isNull());
        const QImage ink = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        for (int y = 0; y < ink.height(); ++y)
            for (int x = 0; x < ink.width(); ++x) drawn += qAlpha(ink.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 8);
    }
}
