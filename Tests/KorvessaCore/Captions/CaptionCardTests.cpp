// The caption card's plate, margins, placement and cache, drawn with the system font.

#include "KorvessaCore/Captions/CaptionCard.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>


using namespace korvessa;

namespace {

// The plate's black at 62 %: premultiplied BGRA bytes (0, 0, 0, 158).
bool isPlate(QRgb pixel) {
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0 && std::abs(qAlpha(pixel) - 158) <= 1;
}

// The first and last rows and columns that hold text (bright pixels).
QRect textBox(const QImage& image) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 100) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

TEST(CaptionCard, PlacementMarginsCornerAndPlate) {
    test::ensureApplication();
    struct Case {
        int width, height, scale;
        int bottom;    // the card's bottom edge above the picture's bottom
        double unit;   // picture height / 1080
        double size;   // text size
    };
    const Case cases[] = {{1920, 1080, 1, 76, 1.0, 52}, {1280, 720, 0, 50, 2.0 / 3, 40 * 2.0 / 3}};
    for (const Case& c : cases) {
        const auto card = CaptionCard::card(c.width, c.height, std::string("Hello there"), {}, c.scale);
        ASSERT_TRUE(card) << c.width;
        const QImage& image = card->image;
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(card->rect.size(), image.size());
        EXPECT_EQ(c.height - (card->rect.y() + card->rect.height()), c.bottom) << c.width;
        EXPECT_LE(std::abs(card->rect.x() + card->rect.width() / 2.0 - c.width / 2.0), 1.0);
        // The plate: 62 % black inside, a transparent corner pixel (radius 14u).
        EXPECT_TRUE(isPlate(image.pixel(2, image.height() / 2))) << std::hex << image.pixel(2, image.height() / 2);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_TRUE(isPlate(image.pixel(static_cast<int>(14 * c.unit), static_cast<int>(14 * c.unit))));
        // Margins: 28u either side and 14u above and below the laid-out text.
        const QRect text = textBox(image);
        EXPECT_GE(text.left(), std::floor(28 * c.unit) - 1);
        EXPECT_GE(image.width() - 1 - text.right(), std::floor(28 * c.unit) - 1);
        EXPECT_LE(text.left(), 28 * c.unit + 8) << "the first glyph's side bearing at most";
        EXPECT_GE(text.top(), 14 * c.unit);
        // The text's height near the font size: semibold text at the table's size.
        EXPECT_NEAR(text.height(), c.size * 0.72, c.size * 0.25) << "cap height to descender of 'Hello there'";
    }
}

TEST(CaptionCard, LinesWrapFadeAndCache) {
    test::ensureApplication();
    EXPECT_FALSE(CaptionCard::card(1920, 2, std::string("x"), {}, 1));
    EXPECT_FALSE(CaptionCard::card(1920, 1080, std::nullopt, {}, 1));

    const auto alone = CaptionCard::card(1920, 1080, std::string("Hola"), {}, 1);
    const auto withTwo = CaptionCard::card(1920, 1080, std::string("Hola"), {"Hello", "Merhaba"}, 1);
    const auto onlyOne = CaptionCard::card(1920, 1080, std::nullopt, {"Hola"}, 1);
    ASSERT_TRUE(alone && withTwo && onlyOne);
    EXPECT_GT(withTwo->image.height(), alone->image.height() * 2);
    EXPECT_EQ(onlyOne->image.size(), alone->image.size()) << "a single translation is drawn as the spoken line alone";
    // The spoken line above translations is 70 % white: its brightest pixel is dimmer.
    int brightest = 0;
    const QRect top = textBox(withTwo->image);
    for (int y = top.top(); y < top.top() + 20; ++y)
        for (int x = 0; x < withTwo->image.width(); ++x) brightest = std::max(brightest, qRed(withTwo->image.pixel(x, y)));
    EXPECT_LT(brightest, 235);
    EXPECT_GT(brightest, 150);

    // A long line wraps within 78 % of the width and stays centred.
    std::string longLine;
    for (int i = 0; i < 40; ++i) longLine += "caption ";
    const auto wrapped = CaptionCard::card(1280, 720, longLine, {}, 2);
    ASSERT_TRUE(wrapped);
    EXPECT_LE(wrapped->rect.width(), 0.78 * 1280 + 2 * 28 * 720 / 1080.0 + 1);
    EXPECT_GT(wrapped->rect.height(), 3 * 66 * 720 / 1080.0);
    EXPECT_EQ(720 - wrapped->rect.bottom() - 1, 50);

    // Out-of-range scales clamp; the same input gives the same picture from the cache.
    const auto big = CaptionCard::card(1920, 1080, std::string("Hola"), {}, 5);
    const auto large = CaptionCard::card(1920, 1080, std::string("Hola"), {}, 2);
    EXPECT_EQ(big->image.size(), large->image.size());
    EXPECT_EQ(CaptionCard::card(1920, 1080, std::string("Hola"), {}, -1)->image.size(),
              CaptionCard::card(1920, 1080, std::string("Hola"), {}, 0)->image.size());
    const auto again = CaptionCard::card(1920, 1080, std::string("Hola"), {}, 0);
    EXPECT_EQ(again->image.cacheKey(), CaptionCard::card(1920, 1080, std::string("Hola"), {}, 0)->image.cacheKey());
}
