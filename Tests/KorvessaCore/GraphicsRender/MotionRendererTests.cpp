#include <gtest/gtest.h>

#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"

using namespace korvessa;

TEST(ShowMotionDraw, HexColours) {
    using C = std::array<float, 3>;
    const C black {0, 0, 0};
    for (const char* text : {"", "#", "XYZ", "1FFFFFFFF", "12 34"}) EXPECT_EQ(ShowMotionDraw::rgb(text), black) << text;
    EXPECT_EQ(ShowMotionDraw::rgb("+FF0000"), (C {1, 0, 0}));
    EXPECT_EQ(ShowMotionDraw::rgb("##00FF00##"), (C {0, 1, 0}));
    EXPECT_EQ(ShowMotionDraw::rgb("1F6FEB"), ShowMotionDraw::rgb("#1F6FEB"));
    EXPECT_EQ(ShowMotionDraw::rgb("F80"), (C {0, 15 / 255.0f, 128 / 255.0f}));
    EXPECT_EQ(ShowMotionDraw::rgb("AA0000FF"), (C {0, 0, 1}));
}

TEST(ShowMotionShader, Params) {
    ShowMotionDraw draw;
    draw.preset = 7;
    draw.c2 = {0.5f, 0.25f, 1};
    draw.reactsToAudio = false;
    ShowMotionShader::setLevel(1.0f);
    auto p = ShowMotionShader::params(draw, 0, 3.5f);
    EXPECT_FLOAT_EQ(p.aspect, 0.1f);
    EXPECT_EQ(p.pulse, 0);
    EXPECT_EQ(p.preset, 7);
    EXPECT_EQ(p.c2, (std::array<float, 4> {0.5f, 0.25f, 1, 1}));
    EXPECT_FLOAT_EQ(p.time, 3.5f);
    EXPECT_FLOAT_EQ(ShowMotionShader::params(draw, 16.0 / 9, 0).aspect, 16.0f / 9);
    // The level rises at once after a pause and falls by 40 % of the distance in a quarter second.
    ShowMotionShader::pulse();
    ShowMotionShader::setLevel(1.0f);
    draw.reactsToAudio = true;
    EXPECT_GE(ShowMotionShader::params(draw, 1, 0).pulse, 0);
    ShowMotionShader::setLevel(std::nullopt);
    EXPECT_LE(ShowMotionShader::pulse(), 1);
}

class MotionRendering : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ShowMotionRenderer::shared().isAvailable()) GTEST_SKIP() << "no OpenGL 4.5";
    }
};

TEST_F(MotionRendering, SoftGradientRunsFromColourOneToColourTwo) {
    ShowMotionDraw draw;
    draw.c1 = ShowMotionDraw::rgb("FF0000");
    draw.c2 = ShowMotionDraw::rgb("0000FF");
    draw.intensity = 0;
    auto picture = ShowMotionRenderer::shared().render(draw, {160, 90}, 16.0 / 9, 0);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), QSize(160, 90));
    // The gradient runs about upward: colour 1 at the bottom, colour 2 at the top.
    const QColor top = picture->pixelColor(80, 2), bottom = picture->pixelColor(80, 87);
    EXPECT_GT(top.blue(), 200);
    EXPECT_LT(top.red(), 60);
    EXPECT_GT(bottom.red(), 200);
    EXPECT_LT(bottom.blue(), 60);
    EXPECT_EQ(top.alpha(), 255);
}

TEST_F(MotionRendering, OpacityGivesPremultipliedPictures) {
    ShowMotionDraw draw;
    draw.c1 = draw.c2 = ShowMotionDraw::rgb("FFFFFF");
    draw.opacity = 0.5f;
    auto picture = ShowMotionRenderer::shared().render(draw, {32, 32}, 1, 0);
    ASSERT_TRUE(picture);
    const QRgb pixel = picture->pixel(16, 16);
    EXPECT_NEAR(qAlpha(pixel), 128, 2);
    EXPECT_NEAR(qRed(picture->convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(16, 16)), 128, 2);
    draw.opacity = 0;
    EXPECT_EQ(qAlpha(ShowMotionRenderer::shared().render(draw, {8, 8}, 1, 0)->pixel(4, 4)), 0);
    // A user background has no pipeline here: transparent.
    draw.opacity = 1;
    draw.customShader = "mine.glsl";
    EXPECT_EQ(qAlpha(ShowMotionRenderer::shared().render(draw, {8, 8}, 1, 0)->pixel(4, 4)), 0);
}

TEST_F(MotionRendering, EveryPresetDrawsAndMoves) {
    ShowMotionDraw draw;
    draw.c1 = ShowMotionDraw::rgb("0B1020");
    draw.c2 = ShowMotionDraw::rgb("7C3AED");
    draw.c3 = ShowMotionDraw::rgb("22D3EE");
    std::vector<QImage> stills;
    for (int preset = 0; preset <= 12; ++preset) {
        draw.preset = static_cast<std::uint8_t>(preset);
        auto early = ShowMotionRenderer::shared().render(draw, {96, 54}, 16.0 / 9, 10);
        auto later = ShowMotionRenderer::shared().render(draw, {96, 54}, 16.0 / 9, 70);
        ASSERT_TRUE(early && later) << preset;
        EXPECT_EQ(qAlpha(early->pixel(48, 27)), 255) << preset;
        EXPECT_NE(*early, *later) << "preset " << preset << " does not move";
        for (const auto& other : stills) EXPECT_NE(*early, other) << "preset " << preset << " repeats another";
        stills.push_back(*early);
    }
    // Numbers past the last preset draw the first one (with the vignette of numbers 5 and up).
    draw.preset = 40;
    auto fallback = ShowMotionRenderer::shared().render(draw, {96, 54}, 16.0 / 9, 10);
    draw.preset = 0;
    auto first = ShowMotionRenderer::shared().render(draw, {96, 54}, 16.0 / 9, 10);
    EXPECT_LT(qRed(fallback->pixel(1, 1)) + qBlue(fallback->pixel(1, 1)), qRed(first->pixel(1, 1)) + qBlue(first->pixel(1, 1)) + 1);
}

namespace {
struct FixedTarget : MotionTarget {
    std::optional<QSize> size;
    QImage received;
    int presented = 0;
    std::optional<QSize> nextDrawableSize() override { return size; }
    void presentDrawable(QImage picture) override {
        received = std::move(picture);
        ++presented;
    }
};
} // namespace

TEST_F(MotionRendering, PresentSkipsTargetsWithoutADrawable) {
    FixedTarget a, b;
    a.size = QSize(40, 20);
    ShowMotionRenderer::shared().present({{ShowMotionDraw {}, &a, 2}, {ShowMotionDraw {}, &b, 1}});
    EXPECT_EQ(a.presented, 1);
    EXPECT_EQ(a.received.size(), QSize(40, 20));
    EXPECT_EQ(b.presented, 0);
    ShowMotionRenderer::shared().present({});
    EXPECT_EQ(a.presented, 1);
}
