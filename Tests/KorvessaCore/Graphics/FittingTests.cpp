// Text fitting and layer utilities, with text measured by a stand-in of fixed line metrics
// (the renderer's text layout is plugged in by the application).
#include <gtest/gtest.h>

#include "KorvessaCore/Graphics/ShowTextFitting.hpp"

using namespace korvessa;

namespace {

// 20 pixels per character, 50 pixels per line, wrapping at the width; a text without spaces is
// one word and does not wrap.
Size fixedMeasure(const ShowGraphic& layer, double width) {
    double chars = static_cast<double>(layer.title.size());
    if (chars == 0 || width <= 0) return {0, 0};
    if (layer.title.find(' ') == std::string::npos) return {chars * 20, 50};
    double perLine = std::max(1.0, std::floor(width / 20));
    double lines = std::ceil(chars / perLine);
    return {std::min(chars, perLine) * 20, lines * 50};
}

struct Measured : ::testing::Test {
    void SetUp() override { ShowTextFitting::setMeasure(fixedMeasure); }
    void TearDown() override { ShowTextFitting::setMeasure({}); }
};

} // namespace

TEST_F(Measured, FitTextGrowsButNeverShrinks) {
    const Size canvas {1920, 1080};
    auto picture = ShowGraphic::make("p", ShowGraphicKind::image, ShowWidgetKind::lowerThird, "ignored");
    auto before = picture.norm;
    ShowTextFitting::fitText(picture, canvas);
    EXPECT_EQ(picture.norm, before);

    auto empty = ShowGraphic::make("e", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "");
    before = empty.norm;
    ShowTextFitting::fitText(empty, canvas);
    EXPECT_EQ(empty.norm, before);

    // One line too wide for a narrow box near the right edge: wider, moved left.
    auto line = ShowGraphic::make("l", ShowGraphicKind::text, ShowWidgetKind::lowerThird, std::string(40, 'x'));
    line.norm = {0.9, 0.1, 0.2, 0.14};
    ShowTextFitting::fitText(line, canvas);
    EXPECT_GT(line.norm.width, 0.2);
    EXPECT_LE(line.norm.x + line.norm.width, 1.0 + 1e-12);

    // A scrolling widget may grow in height, never in width.
    auto ticker = ShowGraphic::make("t", ShowGraphicKind::widget, ShowWidgetKind::ticker, "a " + std::string(300, 'x'));
    ticker.flow = ShowTextFlow::rtl;
    ticker.norm = {0, 0.5, 0.1, 0.01};
    ShowTextFitting::fitText(ticker, canvas);
    EXPECT_EQ(ticker.norm.width, 0.1);
    EXPECT_GT(ticker.norm.height, 0.01);

    // Taller than the canvas: the full height at y 0.
    auto tall = ShowGraphic::make("big", ShowGraphicKind::text, ShowWidgetKind::lowerThird, std::string(4000, ' ') + "x");
    tall.norm = {0, 0.5, 0.2, 0.1};
    ShowTextFitting::fitText(tall, canvas);
    EXPECT_EQ(tall.norm.height, 1);
    EXPECT_EQ(tall.norm.y, 0);
}

TEST(TextFitting, ScalingAndTitles) {
    auto layer = ShowGraphic::make("a", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hi");
    layer.spans = {{"Hi", "", 100, "FFFFFF"}};
    auto big = layer;
    ShowTextFitting::scaleFonts(big, 10);
    EXPECT_EQ(big.fontSize, 384);
    EXPECT_EQ(big.spans[0].fontSize, 400);
    auto small = layer;
    ShowTextFitting::scaleFonts(small, 0.01);
    EXPECT_EQ(small.fontSize, 8);

    layer.norm = {0.8, 0.1, 0.3, 0.2};
    auto wide = layer;
    ShowTextFitting::scaleBox(wide, 2);
    EXPECT_NEAR(wide.norm.width, 0.6, 1e-12);
    EXPECT_NEAR(wide.norm.x, 0.4, 1e-12);
    auto tiny = layer;
    ShowTextFitting::scaleBox(tiny, 0.01);
    EXPECT_NEAR(tiny.norm.width, 0.06, 1e-12);
    EXPECT_NEAR(tiny.norm.height, 0.04, 1e-12);
    EXPECT_NEAR(tiny.norm.midX(), layer.norm.midX(), 1e-12);

    auto named = ShowGraphic::make("n", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "\nLower third\nSecond");
    named.name = "   ";
    EXPECT_EQ(ShowTextFitting::layerTitle(named), "Lower third");
    named.name = " Mine ";
    EXPECT_EQ(ShowTextFitting::layerTitle(named), "Mine");
    // A line ends at any newline character of Unicode.
    for (const char* end : {"\n", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
        auto unnamed = ShowGraphic::make("u", ShowGraphicKind::text, ShowWidgetKind::lowerThird, std::string(end) + "Lower third" + end + "Second");
        EXPECT_EQ(ShowTextFitting::layerTitle(unnamed), "Lower third") << unnamed.title;
    }

    // Spaces of every script are white space: a name or a line of only those is blank.
    auto spaced = ShowGraphic::make("w", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "\u3000\u00A0\nLower third\u3000\nSecond");
    spaced.name = "\u3000\u2003";
    EXPECT_EQ(ShowTextFitting::layerTitle(spaced), "Lower third");
    spaced.name = "\u00A0Mine\u3000";
    EXPECT_EQ(ShowTextFitting::layerTitle(spaced), "Mine");

    auto hug = ShowGraphic::make("h", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "x");
    hug.flow = ShowTextFlow::ltr;
    auto before = hug.norm;
    ShowTextFitting::hugText(hug, {1920, 1080});
    EXPECT_EQ(hug.norm, before);
    hug.flow = ShowTextFlow::none;
    ShowTextFitting::hugText(hug, {1, 1080});
    EXPECT_EQ(hug.norm, before);
}

TEST_F(Measured, HugTextKeepsCentreAndLimits) {
    auto hug = ShowGraphic::make("h", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "x");
    hug.norm = {0.97, 0.5, 0.02, 0.02};
    ShowTextFitting::hugText(hug, {1920, 1080});
    EXPECT_GE(hug.norm.width, 0.04);
    EXPECT_GE(hug.norm.height, 0.03);
    EXPECT_LE(hug.norm.x + hug.norm.width, 1.0 + 1e-12);
}
