// Motion backgrounds drawn small and at their own rate: the program canvas and the views'
// renderer against the full-size drawing of the same background.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "CanvasTestSupport.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "Support/Eventually.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

constexpr int W = 480, H = 270;

// Builds the fixed background the tests share: the same three colours and 0.7 intensity for each
// preset, so two drawings differ only by preset, opacity, time or size unless a test changes a
// field itself.
ShowMotionDraw preset(int n, float opacity = 1) {
    ShowMotionDraw draw;
    draw.preset = static_cast<std::uint8_t>(n);
    draw.c1 = ShowMotionDraw::rgb("0B1020");
    draw.c2 = ShowMotionDraw::rgb("1F6FEB");
    draw.c3 = ShowMotionDraw::rgb("B23A6B");
    draw.intensity = 0.7f;
    draw.opacity = opacity;
    return draw;
}

// Mean absolute difference per channel (0 ... 255) and the largest difference of the mean
// colours, of two pictures over black (premultiplied).
struct Difference {
    // `mean` adds up differences without their sign, so it catches wrong shapes and edges;
    // `colour` compares channel averages, where errors of opposite sign cancel, so it catches a
    // tint or a brightness shift.
    double mean = 0, colour = 0;
};
// Both pictures must be at least W by H, since each of those pixels is read. If red is 3 higher
// everywhere, `mean` is 3 / 3 channels = 1 and `colour` is 3; if red is 3 higher on half the
// pixels and 3 lower on the rest, `mean` is still 1 but `colour` is 0.
Difference compare(const QImage& ours, const QImage& full) {
    double sum = 0, a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb p = ours.pixel(x, y), q = full.pixel(x, y);
            const int mine[3] = {qRed(p), qGreen(p), qBlue(p)}, theirs[3] = {qRed(q), qGreen(q), qBlue(q)};
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(mine[c] - theirs[c]);
                a[c] += mine[c];
                b[c] += theirs[c];
            }
        }
    const double n = double(W) * H;
    Difference d {sum / (3 * n), 0};
    for (int c = 0; c < 3; ++c) d.colour = std::max(d.colour, std::abs(a[c] - b[c]) / n);
    return d;
}

class MotionBudget : public ::testing::Test {
protected:
    // A skip here also keeps the test's body from running, so the tests can use the canvas and the
    // shared renderer without checking for them again.
    void SetUp() override {
        if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        if (!ShowMotionRenderer::shared().isAvailable()) GTEST_SKIP() << "no OpenGL 4.5 for views";
    }
    // Draws one frame holding only the background and returns the raw bytes of its plane, so
    // callers can test two frames for exact equality. Without a time the background is drawn at
    // the live one.
    std::vector<std::uint8_t> picture(const ShowMotionDraw& draw, std::optional<float> time) {
        EXPECT_TRUE(canvas.begin(W, H, false));
        canvas.drawMotion(draw, {0, 0, W, H}, W, H, time);
        const FrameResult f = endFrame(canvas, W, H);
        // This QImage constructor only wraps the frame's memory, and the frame goes away on
        // return, so `last` needs a deep copy.
        last = QImage(f.output.plane(0).data(), W, H, static_cast<qsizetype>(f.output.bytesPerRow(0)),
                      QImage::Format_ARGB32_Premultiplied)
                   .copy();
        return std::vector<std::uint8_t>(f.output.plane(0).begin(), f.output.plane(0).end());
    }
    // Polls in real time for up to a minute and returns false if the program never becomes ready;
    // callers assert on it before they draw and compare.
    bool waitForProgram(const ShowMotionDraw& draw) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < until;) {
            if (canvas.isMotionReady(draw)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    GPUCanvas canvas;
    QImage last;  // the last output
};

TEST_F(MotionBudget, EveryPresetDrawnSmallLooksLikeTheFullDrawing) {
    // A time on every preset's own-rate grid, so both draw the same moment.
    const float time = 12.0f;
    // Presets 0 to 12 run at full opacity; the extra round 13 is preset 0 again at opacity 0.6, so
    // a translucent background is compared as well.
    for (int n = 0; n <= 13; ++n) {
        const ShowMotionDraw draw = n == 13 ? preset(0, 0.6f) : preset(n);
        SCOPED_TRACE("preset " + std::to_string(draw.preset) + " opacity " + std::to_string(draw.opacity));
        // A divisor of 1 would mean a full-size drawing, and the comparison below would then prove
        // nothing about the reduced one.
        EXPECT_GT(ShowMotionShader::plan(draw).divisor, 1);
        ASSERT_TRUE(waitForProgram(draw));
        picture(draw, time + 1.0f);  // another moment first, so the kept picture is not the one compared
        picture(draw, time);
        const auto full = ShowMotionRenderer::shared().render(draw, {W, H}, double(W) / H, time);
        ASSERT_TRUE(full);
        const Difference d = compare(last, *full);
        EXPECT_LT(d.mean, 3.0);
        EXPECT_LT(d.colour, 1.0);
    }
}

TEST_F(MotionBudget, EveryPresetOverAPictureHidesItAtFullOpacityAndShowsItThroughBelow) {
    // What is under a background shows through by exactly what its opacity leaves: nothing at
    // full opacity (drawn without the blend), the rest below it.
    const float time = 12.0f;
    const QImage red = solidImage(4, 4, Qt::red);
    for (const float opacity : {1.0f, 0.6f})
        for (int n = 0; n <= 12; ++n) {
            const ShowMotionDraw draw = preset(n, opacity);
            SCOPED_TRACE("preset " + std::to_string(n) + " opacity " + std::to_string(opacity));
            ASSERT_TRUE(waitForProgram(draw));
            picture(draw, time + 1.0f);
            picture(draw, time);
            // The reference for this preset and opacity, taken before the same moment is drawn
            // over red.
            const QImage overBlack = last;
            ASSERT_TRUE(canvas.begin(W, H, false));
            canvas.draw(red, {0, 0, 1, 1}, {0, 0, W, H}, W, H);
            canvas.drawMotion(draw, {0, 0, W, H}, W, H, time);
            const FrameResult f = endFrame(canvas, W, H);
            const QImage overRed(f.output.plane(0).data(), W, H, static_cast<qsizetype>(f.output.bytesPerRow(0)),
                                 QImage::Format_ARGB32_Premultiplied);
            // The red that should show through: 0 at opacity 1, about 102 at 0.6.
            const double through = 255.0 * (1 - opacity);
            double off = 0;
            for (int y = 0; y < H; y += 3)
                for (int x = 0; x < W; x += 3) {
                    const QRgb p = overRed.pixel(x, y), q = overBlack.pixel(x, y);
                    // Red should be the value over black plus that share, capped at 255; the
                    // picture below has no green or blue, so those two should not change.
                    off += std::abs(qRed(p) - std::min(255.0, qRed(q) + through)) + std::abs(qGreen(p) - qGreen(q)) +
                           std::abs(qBlue(p) - qBlue(q));
                }
            // Every third pixel both ways gives 160 x 90 samples of three channels, so this is the
            // mean error per channel.
            EXPECT_LT(off / (3.0 * (W / 3) * (H / 3)), 1.5);
        }
}

TEST_F(MotionBudget, APictureIsKeptForItsPeriodAndTimeMovesOn) {
    const ShowMotionDraw draw = preset(7);
    // The plan's rate is in pictures a second. At a rate of 10, for example, the period is 0.1 s:
    // 30.04 still falls in the period that began at 30, and 30.15 falls in the next.
    const float period = 1.0f / ShowMotionShader::plan(draw).rate;
    ASSERT_TRUE(waitForProgram(draw));
    const auto first = picture(draw, 30.0f);
    EXPECT_TRUE(picture(draw, 30.0f + 0.4f * period) == first) << "within its period the picture is kept";
    EXPECT_TRUE(picture(draw, 30.0f + 1.5f * period) != first) << "the next period draws the next moment";
    ShowMotionDraw brighter = draw;
    brighter.c2 = ShowMotionDraw::rgb("FFD000");
    // Back at the first moment, so the new colour is what sets this picture apart from `first`.
    EXPECT_TRUE(picture(brighter, 30.0f) != first) << "a changed background is drawn at once";
    // At the live time the background keeps moving.
    const auto live = picture(draw, std::nullopt);
    // Two live frames can fall within one period and be equal, so this draws again until one
    // differs.
    EXPECT_TRUE(eventually([&] { return picture(draw, std::nullopt) != live; }, std::chrono::seconds(20),
                           Waiting {std::chrono::milliseconds(50)}));
}

// A view that keeps what it is given.
struct View : MotionTarget {
    QSize size;
    QImage shown;
    int given = 0;
    std::optional<QSize> nextDrawableSize() override { return size; }
    void presentDrawable(QImage picture) override {
        shown = std::move(picture);
        ++given;
    }
};

TEST_F(MotionBudget, ViewsGetTheSameReducedDrawingAtTheirOwnSize) {
    // Still at any time: no movement at intensity 0 in the soft gradient.
    ShowMotionDraw draw = preset(0);
    draw.intensity = 0;
    View view;
    view.size = QSize(W, H);
    // The renderer gets a bare pointer to the view, and the count is checked as soon as the call
    // returns: the picture has to arrive during the call, and only once.
    ShowMotionRenderer::shared().present({{draw, &view, double(W) / H}});
    ASSERT_EQ(view.given, 1);
    // Checked before comparing, because `compare` reads W by H pixels whatever the picture's size.
    ASSERT_EQ(view.shown.size(), QSize(W, H));
    // `present` was given no time, so time 0 matches it only because this background stands still.
    const auto full = ShowMotionRenderer::shared().render(draw, {W, H}, double(W) / H, 0);
    ASSERT_TRUE(full);
    const Difference d = compare(view.shown, *full);
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.colour, 1.0);

}

} // namespace
