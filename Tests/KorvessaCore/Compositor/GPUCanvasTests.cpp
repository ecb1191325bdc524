// The program canvas on llvmpipe: frames, pipelines, sources, masks, NV12 both ways, effects.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <QPainter>

#include <sys/resource.h>
#include <unistd.h>

#include "CanvasTestSupport.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "Platform/GL/GLTurn.hpp"
#include "Support/Eventually.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

constexpr int W = 320, H = 180;
const Rect kFull {0, 0, 1, 1};

class GPUCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    }
    void TearDown() override {
        GPUCanvas::transitionSource = nullptr;
    }
    // One frame: `draw` paints between begin and end.
    FrameResult frame(const std::function<void()>& draw, int width = W, int height = H, bool hold = false) {
        EXPECT_TRUE(canvas.begin(width, height, hold));
        if (draw) draw();
        return endFrame(canvas, width, height);
    }
    GPUCanvas canvas;
};

TEST_F(GPUCanvasTest, EmptyFrameIsOpaqueBlackAndRowsRunTopFirst) {
    auto f = frame([&] { canvas.draw(solidImage(4, 4, Qt::red), kFull, {0, 0, W, H / 2.0}, W, H); });
    ASSERT_TRUE(f.output);
    EXPECT_EQ(f.output.width(), W);
    EXPECT_EQ(f.output.bytesPerRow(0) % 256, 0u);
    EXPECT_GE(f.output.sharedFd(), 0) << "output pictures are shareable with the camera service";
    EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 255, 0, 0));
    EXPECT_TRUE(near(pixelUp(f.output, 10, H - 10), 0, 0, 0));
    EXPECT_EQ(pixelUp(f.output, 10, H - 10).a, 255);
}

// A studio that quits during the warm-up abandons it; the canvas still draws.
TEST(GPUCanvasWarmUpAbandoned, TheCanvasStillDrawsEveryKindOfPicture) {
    GPUCanvas canvas;
    canvas.abandonWarmUp();
    if (auto prepared = canvas.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ASSERT_TRUE(canvas.begin(W, H, false));
    canvas.draw(solidBGRA(64, 36, 255, 0, 0), kFull, {0, 0, W / 2.0, H}, W, H, 0);
    canvas.draw(solidNV12(64, 36, 235, 128, 128), kFull, {W / 2.0, 0, W / 2.0, H}, W, H, 0);
    const FrameResult f = endFrame(canvas, W, H);
    ASSERT_TRUE(f.output);
    EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 255, 0, 0));
    EXPECT_TRUE(near(pixelUp(f.output, W - 10, 10), 255, 255, 255));
}

TEST_F(GPUCanvasTest, EndWithoutBeginFinishesAtOnceWithNothing) {
    bool called = false;
    canvas.end(W, H, [&](PixelBuffer output, PixelBuffer preview, PixelBuffer record) {
        called = true;
        EXPECT_FALSE(output || preview || record);
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(canvas.begin(1, 1, false));
}

// BT.709 limited range, as the record kernel computes it.
struct YCbCr {
    double y, cb, cr;
};
YCbCr bt709(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double cb = -0.114572 * r - 0.385428 * g + 0.5 * b, cr = 0.5 * r - 0.454153 * g - 0.045847 * b;
    return {y * 219 + 16, cb * 224 + 128, cr * 224 + 128};
}

TEST_F(GPUCanvasTest, RecordPictureIsBT709VideoRangeNV12) {
    canvas.setRecording(true, W, H);
    // Left: white; middle: black; right: a ramp of colours, one per column pair.
    QImage picture(W, H, QImage::Format_ARGB32_Premultiplied);
    auto ramp = [](int x) { return QColor(x % 256, (x * 7) % 256, 255 - x % 256); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            picture.setPixelColor(x, y, x < 100 ? QColor(Qt::white) : x < 200 ? QColor(Qt::black) : ramp(x & ~1));
    auto f = frame([&] { canvas.drawFill(picture, kFull, {0, 0, W, H}, W, H); });
    ASSERT_TRUE(f.record);
    EXPECT_EQ(f.record.format(), PixelFormat::nv12Video);
    ASSERT_EQ(f.record.width(), W);
    auto luma = [&](int x, int y) { return f.record.plane(0)[f.record.bytesPerRow(0) * y + x]; };
    auto chroma = [&](int x, int y, int c) { return f.record.plane(1)[f.record.bytesPerRow(1) * (y / 2) + (x & ~1) + c]; };
    EXPECT_EQ(luma(10, 10), 235);
    EXPECT_EQ(chroma(10, 10, 0), 128);
    EXPECT_EQ(chroma(10, 10, 1), 128);
    EXPECT_EQ(luma(150, 50), 16);
    EXPECT_EQ(chroma(150, 50, 0), 128);
    EXPECT_EQ(chroma(150, 50, 1), 128);
    for (int x = 200; x < W; x += 2) {
        const QColor c = ramp(x);
        const YCbCr e = bt709(c.redF(), c.greenF(), c.blueF());
        EXPECT_NEAR(luma(x, 90), e.y, 1) << "column " << x;
        EXPECT_NEAR(chroma(x, 90, 0), e.cb, 1) << "column " << x;
        EXPECT_NEAR(chroma(x, 90, 1), e.cr, 1) << "column " << x;
    }
    // Off: no record picture from the next frame on; the size stays for the next switch on.
    canvas.setRecording(false, W, H);
    EXPECT_FALSE(frame(nullptr).record);
    EXPECT_EQ(canvas.recordSize(), (std::pair {W, H}));
}

TEST_F(GPUCanvasTest, RecordSizeIsEvenAndAtLeastTwo) {
    const struct {
        int w, h, ew, eh;
    } cases[] = {{1281, 721, 1280, 720}, {1, 1, 2, 2}, {3, 2, 2, 2}, {640, 360, 640, 360}};
    for (const auto& c : cases) {
        canvas.setRecording(true, c.w, c.h);
        EXPECT_EQ(canvas.recordSize(), (std::pair {c.ew, c.eh})) << c.w << "x" << c.h;
    }
}

TEST_F(GPUCanvasTest, CameraNV12DrawsWithTheRangesYUVMaths) {
    const struct {
        int y, cb, cr;
        PixelFormat format;
        int r, g, b;
    } cases[] = {
        {16, 128, 128, PixelFormat::nv12Video, 0, 0, 0},
        {235, 128, 128, PixelFormat::nv12Video, 255, 255, 255},
        {63, 102, 240, PixelFormat::nv12Video, 255, 0, 0},
        {173, 42, 26, PixelFormat::nv12Video, 0, 255, 0},
        {255, 128, 128, PixelFormat::nv12Full, 255, 255, 255},
        {0, 128, 128, PixelFormat::nv12Full, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const PixelBuffer camera = solidNV12(64, 36, c.y, c.cb, c.cr, c.format);
        auto f = frame([&] { canvas.draw(camera, kFull, {0, 0, W, H}, W, H, 90); });
        EXPECT_TRUE(near(pixelUp(f.output, W / 2, H / 2), c.r, c.g, c.b, 3))
            << c.y << "," << c.cb << "," << c.cr << " drew " << pixelUp(f.output, W / 2, H / 2).r << ","
            << pixelUp(f.output, W / 2, H / 2).g << "," << pixelUp(f.output, W / 2, H / 2).b;
    }
}

TEST_F(GPUCanvasTest, UsableTakesBGRAAndConsistentNV12Only) {
    const struct {
        int w, h;
        PixelFormat format;
        bool usable;
    } cases[] = {{2, 2, PixelFormat::bgra, true},       {1, 4, PixelFormat::bgra, false},
                 {8193, 2, PixelFormat::bgra, false},   {64, 36, PixelFormat::nv12Video, true},
                 {64, 35, PixelFormat::nv12Video, false}, {63, 36, PixelFormat::nv12Full, false}};
    for (const auto& c : cases)
        EXPECT_EQ(GPUCanvas::usable(PixelBuffer::create(c.w, c.h, c.format)), c.usable) << c.w << "x" << c.h;
    EXPECT_FALSE(GPUCanvas::usable(PixelBuffer()));
}

TEST_F(GPUCanvasTest, MaskShapesCutThePicture) {
    // A white square picture in a 120 x 120 box: the centre is inside every shape, the box's
    // corner outside every shape but the plain rounded box without corner.
    const Rect box {100, 30, 120, 120};
    const QImage white = solidImage(8, 8, Qt::white);
    for (ShowImageMask mask : {ShowImageMask::rounded, ShowImageMask::circle, ShowImageMask::ellipse, ShowImageMask::diamond,
                               ShowImageMask::squircle, ShowImageMask::hexagon, ShowImageMask::star, ShowImageMask::heart}) {
        canvas.shape = mask;
        canvas.maskStyle = {0.25, 1, 0};
        canvas.shapeBox = box;
        auto f = frame([&] { canvas.draw(white, kFull, box, W, H); });
        EXPECT_TRUE(near(pixelUp(f.output, 160, 88), 255, 255, 255, 40)) << rawValue(mask) << " centre";
        EXPECT_TRUE(near(pixelUp(f.output, 102, 32), 0, 0, 0)) << rawValue(mask) << " corner";
        EXPECT_TRUE(near(pixelUp(f.output, 90, 90), 0, 0, 0)) << rawValue(mask) << " outside the box";
    }
    canvas.shape = ShowImageMask::none;
}

TEST_F(GPUCanvasTest, ContainedPictureIsPillarBoxedAndTheMaskFitsThePicture) {
    canvas.contain = true;
    canvas.shape = ShowImageMask::rounded;
    canvas.maskStyle = {0.5, 1, 0};  // a full round corner: a stadium of the drawn picture
    const QImage white = solidImage(40, 30, Qt::white);  // 4:3
    auto f = frame([&] { canvas.draw(white, kFull, {0, 0, W, H}, W, H); });
    // 4:3 in 320 x 180: 240 wide, from x 40 to 280.
    EXPECT_TRUE(near(pixelUp(f.output, 20, 90), 0, 0, 0)) << "pillar";
    EXPECT_TRUE(near(pixelUp(f.output, 160, 90), 255, 255, 255));
    EXPECT_TRUE(near(pixelUp(f.output, 42, 2), 0, 0, 0)) << "the mask's corner follows the picture";
    canvas.contain = false;
    canvas.shape = ShowImageMask::none;
}

TEST_F(GPUCanvasTest, FeatherFadesOnlyEdgesWiderThanHalfAPixel) {
    canvas.feather = {40, 0.5, 0, 0};
    auto f = frame([&] { canvas.draw(solidImage(8, 8, Qt::white), kFull, {0, 0, W, H}, W, H); });
    EXPECT_LT(pixelUp(f.output, 2, 90).r, 20) << "the left edge fades";
    EXPECT_NEAR(pixelUp(f.output, 20, 90).r, 128, 10) << "halfway into the feather";
    EXPECT_GT(pixelUp(f.output, W - 1, 90).r, 250) << "a 0.5 pixel feather keeps the edge sharp";
    canvas.feather = {};
}

TEST_F(GPUCanvasTest, TranslucentStillsKeepTheirColourUnderEveryBlend) {
    // Premultiplied 50% white over mid grey.
    const QImage half = solidImage(8, 8, QColor(255, 255, 255, 128));
    const QImage grey = solidImage(8, 8, QColor(100, 100, 100));
    const struct {
        ShowBlendMode mode;
        int expected;
    } cases[] = {{ShowBlendMode::normal, 178}, {ShowBlendMode::screen, 178}, {ShowBlendMode::add, 228},
                 {ShowBlendMode::multiply, 100}};
    for (const auto& c : cases) {
        auto f = frame([&] {
            canvas.drawFill(grey, kFull, {0, 0, W, H}, W, H);
            canvas.setBlend(c.mode);
            canvas.drawFill(half, kFull, {0, 0, W, H}, W, H);
            canvas.setBlend(ShowBlendMode::normal);
        });
        EXPECT_NEAR(pixelUp(f.output, 100, 100).r, c.expected, 3) << rawValue(c.mode);
    }
}

// Stills draw through the base program, and an opaque one at full opacity without blending:
// every pixel must be the one the program that reads either way gives (the masked one, with a
// mask wider than the canvas), over a busy backdrop, 1:1, scaled, cropped and clipped; turned,
// the blended draw of the same pixels (a BGRA source picture, which the canvas takes as possibly
// translucent). Scaled, llvmpipe's fast path filters with fewer bits than the general program
// does, so there each channel may be up to 3 of 255 off. A still with a single translucent
// pixel, or a texture an opaque still left behind, still blends.
TEST_F(GPUCanvasTest, StillsDrawTheSamePixelsAsTheGeneralProgram) {
    constexpr int PW = 96, PH = 64;
    auto patterned = [&](bool translucent) {
        QImage image(PW, PH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x)
                image.setPixel(x, y, qPremultiply(qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 7 + 13) % 256,
                                                        translucent ? (x * 13 + y * 3) % 256 : 255)));
        return image;
    };
    const QImage pattern = patterned(false), seeThrough = patterned(true);
    PixelBuffer same = PixelBuffer::create(PW, PH, PixelFormat::bgra);
    for (int y = 0; y < PH; ++y)
        std::memcpy(same.plane(0).data() + same.bytesPerRow(0) * static_cast<std::size_t>(y), pattern.constScanLine(y), PW * 4);
    QImage backdrop(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) backdrop.setPixel(x, y, qPremultiply(qRgba(x % 256, 255 - y, 90, 40 + (x + y) % 200)));
    const struct {
        const char* name;
        Rect look, box;
        double degrees;
        std::optional<Rect> clip;
        int slack;  // of 255, per channel
    } cases[] = {
        {"1:1 at whole pixels", kFull, {37, 21, PW, PH}, 0, std::nullopt, 0},
        {"scaled up", kFull, {10, 5, 250, 160}, 0, std::nullopt, 3},
        {"scaled down and cropped", {0.1, 0.2, 0.7, 0.6}, {200.5, 90.25, 40, 30}, 0, std::nullopt, 3},
        {"clipped", kFull, {0, 0, W, H}, 0, Rect {50, 30, 100, 70}, 3},
        {"turned", kFull, {90, 40, 120, 80}, 30, std::nullopt, 0},
    };
    auto differing = [](const FrameResult& a, const FrameResult& b, int slack = 0) {
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const BGRA p = pixelAt(a.output, x, y), q = pixelAt(b.output, x, y);
                count += std::abs(p.r - q.r) > slack || std::abs(p.g - q.g) > slack || std::abs(p.b - q.b) > slack ||
                         std::abs(p.a - q.a) > slack;
            }
        return count;
    };
    for (const auto& c : cases) {
        for (const QImage* picture : {&pattern, &seeThrough}) {
            const bool turned = c.degrees != 0;
            if (turned && picture == &seeThrough) continue;  // a turned picture is never masked
            const std::string name = std::string(c.name) + (picture == &pattern ? ", opaque" : ", translucent");
            auto draw = [&](bool general) {
                canvas.drawFill(backdrop, kFull, {0, 0, W, H}, W, H);
                if (c.clip) canvas.clip(*c.clip, W, H);
                if (turned) {
                    const auto placed = canvas.framing(c.look, c.box, PW, PH);
                    if (general) canvas.draw(same, c.look, c.box, W, H, c.degrees);
                    else canvas.quad(canvas.stillTexture(*picture), placed.box, placed.look, c.degrees);
                    return;
                }
                if (general) {
                    canvas.shape = ShowImageMask::rounded;
                    canvas.maskStyle.corner = 0;
                    canvas.shapeBox = {-10, -10, W + 20, H + 20};
                }
                canvas.draw(*picture, c.look, c.box, W, H);
                canvas.shape = ShowImageMask::none;
                canvas.maskStyle = {};
                canvas.shapeBox = {};
            };
            const FrameResult own = frame([&] { draw(false); });
            const FrameResult general = frame([&] { draw(true); });
            ASSERT_TRUE(own.output && general.output) << name;
            EXPECT_EQ(differing(own, general, c.slack), 0) << name;
            const FrameResult backdropOnly = frame([&] { canvas.drawFill(backdrop, kFull, {0, 0, W, H}, W, H); });
            EXPECT_GT(differing(own, backdropOnly), 500) << name << ": the picture was drawn";
        }
    }

    // One transparent pixel, the last one scanned, keeps the red backdrop showing through it.
    QImage holed = pattern.copy();
    holed.setPixel(PW - 1, PH - 1, 0);
    const QImage red = solidImage(8, 8, Qt::red);
    FrameResult f = frame([&] {
        canvas.drawFill(red, kFull, {0, 0, W, H}, W, H);
        canvas.drawFill(holed, kFull, {0, 0, PW, PH}, W, H);
    });
    EXPECT_TRUE(near(pixelAt(f.output, PW - 1, H - 1), 255, 0, 0));
    EXPECT_FALSE(near(pixelAt(f.output, PW - 2, H - 1), 255, 0, 0));

    // Opaque stills pushed out by more stills than the canvas keeps leave their textures to a
    // half-transparent picture of their size, which must blend over red.
    std::vector<QImage> stills, others;
    for (int n = 0; n < 8; ++n) stills.push_back(solidImage(8, 8, QColor(n, 255 - n, 0)));
    for (int n = 0; n < 70; ++n) others.push_back(solidImage(4, 4, QColor(0, n, 255 - n)));
    for (const auto* set : {&stills, &others})
        frame([&] {
            for (const QImage& still : *set) canvas.drawFill(still, kFull, {0, 0, 8, 8}, W, H);
        });
    const PixelBuffer halfWhite = solidBGRA(8, 8, 128, 128, 128, 128);
    f = frame([&] {
        canvas.drawFill(red, kFull, {0, 0, W, H}, W, H);
        canvas.draw(halfWhite, kFull, {0, 0, W, H}, W, H, 0);
    });
    EXPECT_TRUE(near(pixelUp(f.output, 100, 100), 255, 128, 128, 4));
}

// Plain pictures, 1:1 and scaled, opaque and translucent, draw on llvmpipe's fast path: at 720p
// together they cost about a fifth of what the general program (the masked one, with a mask wider
// than the canvas) takes for the same pixels, where off that path they cost a third or more.
// Processor time of the whole process, so a loaded machine slows both alike.
TEST_F(GPUCanvasTest, PlainPicturesCostLessThanTheGeneralProgram) {
    constexpr int w = 1280, h = 720, frames = 12;
    auto cpuSeconds = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    auto picture = [](int pw, int ph, bool translucent) {
        QImage image(pw, ph, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                image.setPixel(x, y, qPremultiply(qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, 90, translucent ? 40 + (x + y) % 200 : 255)));
        return image;
    };
    const QImage pictures[] = {picture(w, h, false), picture(w, h, true), picture(w / 2, h / 2, false), picture(w / 2, h / 2, true)};
    auto perFrame = [&](const QImage& image, bool general) {
        auto one = [&] {
            frame(
                [&] {
                    if (general) {
                        canvas.shape = ShowImageMask::rounded;
                        canvas.maskStyle.corner = 0;
                        canvas.shapeBox = {-10, -10, w + 20, h + 20};
                    }
                    canvas.draw(image, kFull, {0, 0, w, h}, w, h);
                    canvas.shape = ShowImageMask::none;
                    canvas.maskStyle = {};
                    canvas.shapeBox = {};
                },
                w, h);
        };
        for (int i = 0; i < 3; ++i) one();  // its code built, its texture made
        const double start = cpuSeconds();
        for (int i = 0; i < frames; ++i) one();
        return (cpuSeconds() - start) * 1000 / frames;
    };
    double plain = 0, general = 0;
    for (const QImage& image : pictures) {
        general += perFrame(image, true);
        plain += perFrame(image, false);
    }
    // What a frame costs with nothing drawn (clearing, reading back, waking the rasteriser's
    // threads) is left out of both: with many cores it is most of a plain frame.
    double empty = 0;
    for (std::size_t k = 0; k < std::size(pictures); ++k) {
        for (int i = 0; i < 3; ++i) frame([] {}, w, h);
        const double start = cpuSeconds();
        for (int i = 0; i < frames; ++i) frame([] {}, w, h);
        empty += (cpuSeconds() - start) * 1000 / frames;
    }
    if (general < 4 * 3) GTEST_SKIP() << "the renderer draws on its own hardware";
    EXPECT_LT(plain - empty, 0.27 * (general - empty))
        << plain << " against " << general << " ms for the four frames, " << empty << " for four with nothing drawn";
}

TEST_F(GPUCanvasTest, QuadTurnsAboutItsCentre) {
    const auto plain = GPUCanvas::quadVertices({0, 0, 10, 10}, 100, 100, kFull, 360);
    const auto almost = GPUCanvas::quadVertices({0, 0, 10, 10}, 100, 100, kFull, -0.005);
    const auto none = GPUCanvas::quadVertices({0, 0, 10, 10}, 100, 100, kFull, 0);
    EXPECT_EQ(plain, none);
    EXPECT_EQ(almost, none);
    // A 100 x 20 bar turned 90 degrees stands upright around the same centre.
    auto f = frame([&] { canvas.draw(solidImage(8, 8, Qt::green), kFull, {110, 80, 100, 20}, W, H); });
    EXPECT_TRUE(near(pixelUp(f.output, 120, 90), 0, 255, 0));
    EXPECT_TRUE(near(pixelUp(f.output, 160, 130), 0, 0, 0));
    f = frame([&] {
        const auto* texture = canvas.stillTexture(solidImage(8, 8, Qt::green));
        canvas.quad(texture, {110, 80, 100, 20}, kFull, 90);
    });
    EXPECT_TRUE(near(pixelUp(f.output, 120, 90), 0, 0, 0));
    EXPECT_TRUE(near(pixelUp(f.output, 160, 130), 0, 255, 0));
}

TEST_F(GPUCanvasTest, ClipStaysInsideTheCanvas) {
    auto f = frame([&] {
        canvas.clip({-50, -50, 100, 100}, W, H);  // the bottom-left 50 x 50
        canvas.drawFill(solidImage(8, 8, Qt::white), kFull, {0, 0, W, H}, W, H);
    });
    EXPECT_TRUE(near(pixelUp(f.output, 25, 25), 255, 255, 255));
    EXPECT_TRUE(near(pixelUp(f.output, 60, 25), 0, 0, 0));
    EXPECT_TRUE(near(pixelUp(f.output, 25, 60), 0, 0, 0));
    f = frame([&] {
        canvas.clip({W + 100, H + 100, 10, 10}, W, H);  // past the corner: one pixel at most
        canvas.drawFill(solidImage(8, 8, Qt::white), kFull, {0, 0, W, H}, W, H);
    });
    int lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) lit += pixelAt(f.output, x, y).r > 128;
    EXPECT_LE(lit, 1);
}

// A fade written the way transition styles are.
const char* kFade = "vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }";

::testing::AssertionResult waitForMix(GPUCanvas& canvas, const ShowTransitionDraw& draw, const std::function<void()>& paint,
                                      FrameResult& result) {
    return test::eventually(
        [&] {
            canvas.begin(W, H, false);
            paint();
            canvas.mixTransition(draw, W, H);
            result = endFrame(canvas, W, H);
            return pixelUp(result.output, 10, 10).r > 30;  // mixed with the red picture
        },
        std::chrono::seconds(30), test::Waiting {std::chrono::milliseconds(20)});
}

TEST_F(GPUCanvasTest, TransitionMixesTheHeldPictureWithTheNewOne) {
    GPUCanvas::transitionSource = [](const std::string& style) -> std::optional<std::string> {
        if (style == "fade") return kFade;
        if (style == "seed") return "vec4 transition(vec2 uv) { return vec4(korvessa_seed / 100.0, 1.0, 0.0, 1.0); }";
        return std::nullopt;
    };
    const QImage red = solidImage(8, 8, Qt::red), blue = solidImage(8, 8, Qt::blue);
    frame([&] { canvas.drawFill(red, kFull, {0, 0, W, H}, W, H); });
    ASSERT_TRUE(canvas.begin(W, H, true));
    EXPECT_TRUE(canvas.holdsFrame());
    canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H);
    endFrame(canvas, W, H);

    // Until the style is compiled, a plain cut; then the mix, after which nothing more is drawn.
    FrameResult mixed;
    ShowTransitionDraw fade {7, "fade", 0.5f, {0, 0, 0}};
    ASSERT_TRUE(waitForMix(canvas, fade, [&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); }, mixed));
    EXPECT_TRUE(near(pixelUp(mixed.output, 10, 10), 128, 0, 128, 4));
    EXPECT_TRUE(canvas.holdsFrame()) << "later frames of the same transition keep the held picture";
    canvas.begin(W, H, false);
    canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H);
    canvas.mixTransition(fade, W, H);
    canvas.drawFill(solidImage(8, 8, Qt::green), kFull, {0, 0, W, H}, W, H);
    auto after = endFrame(canvas, W, H);
    EXPECT_TRUE(near(pixelUp(after.output, 10, 10), 128, 0, 128, 4)) << "a draw after the mix changes nothing";

    // The seed is the generation modulo 97.
    for (const auto& [generation, seed] : {std::pair {97, 0}, std::pair {98, 1}, std::pair {150, 53}}) {
        FrameResult seeded;
        (void)test::eventually([&] {
            canvas.begin(W, H, false);
            canvas.mixTransition({generation, "seed", 0, {0, 0, 0}}, W, H);
            seeded = endFrame(canvas, W, H);
            return pixelUp(seeded.output, 10, 10).g == 255;  // mixed
        }, std::chrono::seconds(20), test::Waiting {std::chrono::milliseconds(20)});
        EXPECT_NEAR(pixelUp(seeded.output, 10, 10).r, seed * 255 / 100.0, 1) << generation;
    }
    // A new size drops the held picture: no mix on the first frame after it.
    ASSERT_TRUE(canvas.begin(W / 2, H / 2, true));
    EXPECT_FALSE(canvas.holdsFrame());
    endFrame(canvas, W / 2, H / 2);
}

// Another canvas's frame waits for the turn: a mix whose incoming scene the rasteriser is still
// drawing gives the turn up until it is drawn, rather than waiting for it inside OpenGL.
TEST_F(GPUCanvasTest, AMixGivesTheTurnUpWhileItsIncomingSceneIsDrawn) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> { return kFade; };
    constexpr int BW = 1920, BH = 1080;
    const QImage red = solidImage(8, 8, Qt::red), blue = solidImage(8, 8, Qt::blue);
    frame([&] { canvas.drawFill(red, kFull, {0, 0, BW, BH}, BW, BH); }, BW, BH);
    frame(nullptr, BW, BH, true);
    const ShowTransitionDraw fade {5, "fade", 0.5f, {0, 0, 0}};
    ASSERT_TRUE(test::eventually(
        [&] {
            canvas.begin(BW, BH, false);
            canvas.mixTransition(fade, BW, BH);
            return pixelUp(endFrame(canvas, BW, BH).output, 10, 10).r > 30;
        },
        std::chrono::seconds(30), test::Waiting {std::chrono::milliseconds(20)}));

    std::atomic<bool> mixing {false}, tookItWhileMixing {false};
    std::atomic<int> otherThread {0};
    std::optional<std::thread> other;
    {
        const GLTurn frameTurn;  // the whole frame, as a compositor's render holds it
        ASSERT_TRUE(canvas.begin(BW, BH, false));
        for (int i = 0; i < 200; ++i) canvas.drawFill(blue, kFull, {0, 0, BW, BH}, BW, BH);  // seconds of rasterising
        other.emplace([&] {
            otherThread = static_cast<int>(::gettid());
            const GLTurn turn;
            tookItWhileMixing = mixing.load();
        });
        // Until the other thread waits for the turn.
        ASSERT_TRUE(test::eventually([&] {
            char state = 0;
            if (const int tid = otherThread.load()) {
                std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                if (const auto close = text.rfind(')'); close != std::string::npos && close + 2 < text.size()) state = text[close + 2];
            }
            return state == 'S';
        }, std::chrono::seconds(10)));
        mixing = true;
        canvas.mixTransition(fade, BW, BH);
        mixing = false;
    }
    other->join();
    EXPECT_TRUE(tookItWhileMixing.load()) << "the mix kept the turn while the rasteriser drew its pictures";
    EXPECT_TRUE(endFrame(canvas, BW, BH).output);
}

// Resting, the canvas lets go of the target the next frame would draw into (a picture of the
// program's size). The first frame after the rest makes it again and still holds the last
// picture, so a transition starting then mixes from what was on air.
TEST_F(GPUCanvasTest, ARestLetsTheSpareTargetGoAndKeepsTheLastFrame) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> { return kFade; };
    const QImage red = solidImage(8, 8, Qt::red), blue = solidImage(8, 8, Qt::blue);
    frame([&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); });
    frame([&] { canvas.drawFill(red, kFull, {0, 0, W, H}, W, H); }, W, H, true);
    const auto before = canvas.allocationCount();
    canvas.idle(true);
    ASSERT_TRUE(canvas.begin(W, H, true));
    EXPECT_TRUE(canvas.holdsFrame());
    EXPECT_EQ(canvas.allocationCount() - before, 1u) << "the target let go, made again";
    canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H);
    endFrame(canvas, W, H);
    FrameResult mixed;
    const ShowTransitionDraw fade {7, "fade", 0.5f, {0, 0, 0}};
    ASSERT_TRUE(waitForMix(canvas, fade, [&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); }, mixed));
    EXPECT_TRUE(near(pixelUp(mixed.output, 10, 10), 128, 0, 128, 4)) << "the red frame from before the rest, held";
}

// A 4K program draws every frame into one target (a second is 32 MiB), each frame once the
// last one's read is done: frames ended back to back keep their own pictures, and a transition
// starting still mixes from the last frame, copied before the target is cleared.
TEST_F(GPUCanvasTest, AFourKProgramDrawsIntoOneTarget) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> { return kFade; };
    constexpr int w = 3840, h = 2160;
    const QImage red = solidImage(8, 8, Qt::red), blue = solidImage(8, 8, Qt::blue);
    frame([&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); });
    const auto before = canvas.allocationCount();
    ASSERT_TRUE(canvas.begin(w, h, false));
    EXPECT_EQ(canvas.allocationCount() - before, 1u) << "one program-sized target";
    canvas.drawFill(blue, kFull, {0, 0, w, h}, w, h);
    endFrame(canvas, w, h);

    std::promise<PixelBuffer> first;
    ASSERT_TRUE(canvas.begin(w, h, false));
    canvas.drawFill(red, kFull, {0, 0, w, h}, w, h);
    canvas.end(w, h, [&](PixelBuffer output, PixelBuffer, PixelBuffer) { first.set_value(std::move(output)); });
    ASSERT_TRUE(canvas.begin(w, h, true));  // at once, while the red frame may still be read
    EXPECT_TRUE(canvas.holdsFrame());
    canvas.drawFill(blue, kFull, {0, 0, w, h}, w, h);
    const FrameResult second = endFrame(canvas, w, h);
    auto red4K = first.get_future();
    ASSERT_EQ(red4K.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const PixelBuffer redOutput = red4K.get();
    ASSERT_TRUE(redOutput && second.output);
    EXPECT_TRUE(near(pixelUp(redOutput, w - 10, h - 10), 255, 0, 0)) << "read before the next frame drew";
    EXPECT_TRUE(near(pixelUp(second.output, w - 10, h - 10), 0, 0, 255));

    FrameResult mixed;
    EXPECT_TRUE(test::eventually([&] {
        canvas.begin(w, h, false);
        canvas.drawFill(blue, kFull, {0, 0, w, h}, w, h);
        canvas.mixTransition({7, "fade", 0.5f, {0, 0, 0}}, w, h);
        mixed = endFrame(canvas, w, h);
        return pixelUp(mixed.output, 10, 10).r > 30;
    }, std::chrono::seconds(30), test::Waiting {std::chrono::milliseconds(20)}));
    EXPECT_TRUE(near(pixelUp(mixed.output, 10, 10), 128, 0, 128, 4)) << "the red frame, held";
}

// The picture a mix draws into, and the picture it mixed from, go a while after the last
// transition (three seconds of frames), so a show holds no program-sized pictures of its own
// between transitions; the next transition makes them again and mixes as the first did.
TEST_F(GPUCanvasTest, TheMixTargetGoesAWhileAfterTheLastTransition) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> { return kFade; };
    const QImage red = solidImage(8, 8, Qt::red), blue = solidImage(8, 8, Qt::blue);
    auto transition = [&](int generation) {
        frame([&] { canvas.drawFill(red, kFull, {0, 0, W, H}, W, H); });
        frame([&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); }, W, H, true);
        FrameResult mixed;
        EXPECT_TRUE(waitForMix(canvas, {generation, "fade", 0.5f, {0, 0, 0}}, [&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); },
                               mixed));
        EXPECT_TRUE(near(pixelUp(mixed.output, 10, 10), 128, 0, 128, 4)) << generation;
    };
    transition(1);
    const auto steady = canvas.allocationCount();
    transition(2);
    EXPECT_EQ(canvas.allocationCount(), steady) << "transitions close together share it";
    for (int n = 0; n < 100; ++n) frame([&] { canvas.drawFill(blue, kFull, {0, 0, W, H}, W, H); });
    EXPECT_EQ(canvas.allocationCount(), steady);
    EXPECT_FALSE(canvas.holdsFrame());
    transition(3);
    EXPECT_EQ(canvas.allocationCount() - steady, 2u) << "both let go after the last mix, made again";
}

TEST_F(GPUCanvasTest, FrostBlursTheBackdropAndSkipsTinyRegions) {
    // A sharp black and white edge at x = 160 under a frosted panel.
    QImage halves(W, H, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::black);
    QPainter(&halves).fillRect(160, 0, 160, H, Qt::white);
    auto f = frame([&] {
        canvas.drawFill(halves, kFull, {0, 0, W, H}, W, H);
        canvas.frost({120, 40, 80, 100}, 8, 10, 1, W, H);
    });
    const int soft = pixelUp(f.output, 158, 90).r;
    EXPECT_GT(soft, 40);
    EXPECT_LT(soft, 215);
    EXPECT_TRUE(near(pixelUp(f.output, 100, 90), 0, 0, 0)) << "outside the panel";
    EXPECT_TRUE(near(pixelUp(f.output, 170, 140), 255, 255, 255));

    f = frame([&] {
        canvas.frost({W - 2, 0, 2, 2}, 0.5, 0, 1, W, H);  // the region is under 9 pixels wide
        EXPECT_TRUE(canvas.isPassOpen());
        canvas.drawFill(solidImage(8, 8, Qt::white), kFull, {0, 0, 10, 10}, W, H);
    });
    EXPECT_TRUE(near(pixelUp(f.output, 5, 5), 255, 255, 255));
}

TEST_F(GPUCanvasTest, BorderStylesDrawTheFrameBand) {
    GPUCanvas::BorderParams params;
    params.originX = 60;
    params.originY = 40;
    params.width = 200;
    params.height = 100;
    params.lineWidth = 6;
    params.glow = 1;
    params.color1 = {1, 0, 0, 1};
    params.color2 = {0, 0, 1, 1};
    for (int style : {0, 1, 2, 3}) {
        params.style = style;
        auto f = frame([&] { canvas.drawBorder(params, {50, 30, 220, 120}); });
        // The band lies just inside the rectangle (60, 40, 200, 100) of the top-left origin.
        const BGRA band = pixelAt(f.output, 62, 90);
        EXPECT_GT(band.r + band.g + band.b, 200) << "style " << style;
        if (style == 0) {
            EXPECT_TRUE(near(band, 255, 0, 0));
            params.radius = 30;  // the band follows the rounded corner
            auto rounded = frame([&] { canvas.drawBorder(params, {50, 30, 220, 120}); });
            params.radius = 0;
            EXPECT_TRUE(near(pixelAt(rounded.output, 71, 51), 255, 0, 0, 60));
            EXPECT_TRUE(near(pixelAt(rounded.output, 61, 41), 0, 0, 0)) << "cut off at the corner";
            EXPECT_TRUE(near(pixelAt(f.output, 55, 90), 0, 0, 0)) << "a solid frame has no halo";
            EXPECT_TRUE(near(pixelAt(f.output, 160, 90), 0, 0, 0)) << "nor a fill";
        } else {
            const BGRA halo = pixelAt(f.output, 55, 90);
            EXPECT_GT(halo.r + halo.b, 20) << "style " << style << ": the glow reaches outside";
        }
    }
}

TEST_F(GPUCanvasTest, ReduceMotionHoldsTheBackgroundStill) {
    ShowMotionDraw motion;
    motion.preset = 4;
    motion.c1 = {0.2f, 0.4f, 0.9f};
    motion.c2 = {0.9f, 0.3f, 0.1f};
    auto picture = [&] {
        auto f = frame([&] { canvas.drawMotion(motion, {0, 0, W, H}, W, H); });
        return std::vector<std::uint8_t>(f.output.plane(0).begin(), f.output.plane(0).end());
    };
    ASSERT_TRUE(eventually([&] { return canvas.isMotionReady(motion); }, std::chrono::seconds(20)));
    ShowMotionShader::reduceMotion = true;
    const auto first = picture();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(picture(), first) << "the time-zero picture every frame";
    ShowMotionShader::reduceMotion = false;
    EXPECT_NE(picture(), first) << "moving again";
    EXPECT_FALSE(std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0 || b == 255; }));
}

// A preset's program compiles on its first use; until it is ready the background is its first
// colour at its opacity, never a hole.
TEST_F(GPUCanvasTest, APresetShowsItsFirstColourWhileItsProgramCompiles) {
    ShowMotionDraw motion;
    motion.preset = 7;
    motion.c1 = {0.2f, 0.4f, 0.9f};
    motion.c2 = {0.9f, 0.3f, 0.1f};
    auto f = frame([&] { canvas.drawMotion(motion, {0, 0, W, H}, W, H); });
    for (const auto& [x, y] : {std::pair {10, 10}, {W / 2, H / 2}, {W - 10, H - 10}})
        EXPECT_TRUE(near(pixelUp(f.output, x, y), 51, 102, 230)) << x << "," << y;
    ShowMotionDraw half = motion;
    half.preset = 9;
    half.opacity = 0.5f;
    f = frame([&] {
        canvas.draw(solidImage(4, 4, Qt::red), kFull, {0, 0, W, H}, W, H);
        canvas.drawMotion(half, {0, 0, W, H}, W, H);
    });
    EXPECT_TRUE(near(pixelUp(f.output, W / 2, H / 2), 153, 51, 115, 4));
    ASSERT_TRUE(eventually([&] { return canvas.isMotionReady(motion); }, std::chrono::seconds(20)));
    f = frame([&] { canvas.drawMotion(motion, {0, 0, W, H}, W, H); });
    std::set<std::uint32_t> colours;
    for (int y = 0; y < H; y += 9)
        for (int x = 0; x < W; x += 16) {
            const BGRA p = pixelUp(f.output, x, y);
            colours.insert(p.r << 16 | p.g << 8 | p.b);
        }
    EXPECT_GT(colours.size(), 10u) << "the preset itself once ready";
}

TEST_F(GPUCanvasTest, UserBackgroundsCompileInTheBackgroundOnce) {
    int asked = 0;
    GPUCanvas::customMotionSource = [&](const std::string& name) -> std::optional<std::string> {
        ++asked;
        if (name == "teal.glsl")
            return "vec4 korvessa_custom_fragment(vec2 uv, vec2 fragPos) { return vec4(0.0, 0.5, 0.5, m.opacity); }";
        return "this is not a shader";
    };
    ShowMotionDraw teal;
    teal.customShader = "teal.glsl";
    FrameResult f;
    (void)test::eventually([&] {
        f = frame([&] { canvas.drawMotion(teal, {0, 0, W, H}, W, H); });
        return pixelUp(f.output, 10, 10).g > 0;  // nothing until it is ready
    }, std::chrono::seconds(20), test::Waiting {std::chrono::milliseconds(20)});
    EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 0, 128, 128));
    ShowMotionDraw broken;
    broken.customShader = "broken.glsl";
    for (int n = 0; n < 10; ++n) {
        f = frame([&] { canvas.drawMotion(broken, {0, 0, W, H}, W, H); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 0, 0, 0)) << "a background that fails draws nothing";
    EXPECT_EQ(asked, 2) << "each name is tried once";
    GPUCanvas::customMotionSource = nullptr;
}

TEST_F(GPUCanvasTest, PreviewCarriesTheBadgeTheOutputNever) {
    canvas.setBadge(RecordBadge::recording);
    const int w = 640, h = 360;  // 0.022 x 360 = 8 pixels, 11 from the edges
    auto f = frame(nullptr, w, h);
    ASSERT_TRUE(f.preview);
    const BGRA dot = pixelAt(f.preview, w - 11 - 4, 11 + 4);  // the red disc's middle
    EXPECT_GT(dot.r, 150);
    EXPECT_LT(dot.g, 80);
    EXPECT_TRUE(near(pixelAt(f.output, w - 11 - 4, 11 + 4), 0, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Shorter side 249: the badge would be 5 pixels and is left out.
    f = frame(nullptr, 400, 249);
    ASSERT_TRUE(f.preview);
    for (int x = 300; x < 400; ++x)
        for (int y = 0; y < 20; ++y) ASSERT_TRUE(near(pixelAt(f.preview, x, y), 0, 0, 0));
    canvas.setPreviewOn(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(frame(nullptr).preview);
}

// Without a badge the preview is the output picture itself, not a copy of it, and no preview
// pictures are kept for it; only a badged preview has its own.
TEST_F(GPUCanvasTest, PreviewWithoutABadgeSharesTheOutputsPixels) {
    const PixelBuffer blue = solidBGRA(16, 16, 0, 0, 255);
    auto next = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a preview is due again
        // 640 x 360: large enough for the badge
        return frame([&] { canvas.draw(blue, kFull, {0, 0, 640, 360}, 640, 360, 0); }, 640, 360);
    };
    FrameResult f = next();
    ASSERT_TRUE(f.output && f.preview);
    EXPECT_EQ(f.preview.plane(0).data(), f.output.plane(0).data());
    EXPECT_TRUE(near(pixelUp(f.preview, 10, 10), 0, 0, 255));
    f = next();  // drawn while the first is held: a second output picture
    const auto settled = canvas.allocationCount();
    f = next();
    EXPECT_EQ(canvas.allocationCount(), settled);

    canvas.setBadge(RecordBadge::recording);
    f = next();
    ASSERT_TRUE(f.output && f.preview);
    EXPECT_NE(f.preview.plane(0).data(), f.output.plane(0).data());
    EXPECT_GT(canvas.allocationCount(), settled);
    canvas.setBadge(RecordBadge::none);
    f = next();
    ASSERT_TRUE(f.output && f.preview);
    EXPECT_EQ(f.preview.plane(0).data(), f.output.plane(0).data());
}

// A program larger than the small view that shows it is previewed at a whole fraction of its
// size, never smaller than it shows there, so the window holds no full-size pictures for it; a
// large view (the program window) shows the program's own.
TEST(GPUCanvasPreviewSize, TheGreatestWholeFractionNoSmallerThanItShows) {
    struct Case {
        int width, height, shownWidth, shownHeight, previewWidth, previewHeight;
    };
    for (const Case c : {Case {3840, 2160, 176, 99, 182, 102}, Case {3840, 2160, 0, 0, 3840, 2160},
                         Case {3840, 2160, 1280, 720, 3840, 2160}, Case {1920, 1080, 640, 360, 640, 360},
                         Case {1920, 1080, 641, 360, 1920, 1080}, Case {1920, 1080, 2560, 1440, 1920, 1080},
                         Case {640, 360, 176, 99, 213, 120}, Case {640, 360, 320, 150, 320, 180},
                         Case {1080, 1920, 176, 99, 56, 101}, Case {2160, 3840, 405, 720, 2160, 3840}}) {
        const auto [w, h] = GPUCanvas::previewSize(c.width, c.height, c.shownWidth, c.shownHeight);
        EXPECT_EQ(w, c.previewWidth) << c.width << "x" << c.height << " in " << c.shownWidth << "x" << c.shownHeight;
        EXPECT_EQ(h, c.previewHeight) << c.width << "x" << c.height << " in " << c.shownWidth << "x" << c.shownHeight;
        EXPECT_TRUE(c.shownWidth < 1 || w >= std::min(c.width, c.shownWidth) || h >= std::min(c.height, c.shownHeight))
            << "it shows no smaller than the view";
    }
}

// Each preview pixel is the rounded average of the block it covers, alpha too; a picture of
// another fraction is refused rather than read past its end.
TEST(GPUCanvasPreviewSize, ShrinkingAveragesEachBlock) {
    auto picture = [](int w, int h, const std::vector<std::array<std::uint8_t, 4>>& pixels) {
        PixelBuffer p = PixelBuffer::create(w, h, PixelFormat::bgra);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(p.plane(0).data() + p.bytesPerRow(0) * y + 4 * x, pixels[static_cast<std::size_t>(y * w + x)].data(), 4);
        return p;
    };
    // Two blocks of two by two: 0, 1, 2, 3 average to 1.5 and round to 2; 255s stay 255.
    const PixelBuffer twice = picture(4, 2, {{0, 255, 10, 255}, {1, 255, 20, 255}, {255, 255, 0, 0}, {255, 255, 0, 0},
                                             {2, 255, 30, 255}, {3, 255, 41, 253}, {255, 255, 0, 0}, {255, 255, 3, 0}});
    PixelBuffer half = PixelBuffer::create(2, 1, PixelFormat::bgra);
    ASSERT_TRUE(GPUCanvas::shrink(twice, half));
    EXPECT_EQ(pixelAt(half, 0, 0).b, 2);
    EXPECT_EQ(pixelAt(half, 0, 0).g, 255);
    EXPECT_EQ(pixelAt(half, 0, 0).r, 25);  // 101 / 4
    EXPECT_EQ(pixelAt(half, 0, 0).a, 255);  // 1018 / 4 = 254.5
    EXPECT_EQ(pixelAt(half, 1, 0).r, 1);
    EXPECT_EQ(pixelAt(half, 1, 0).a, 0);
    // Three by three: the corners are sampled (27 / 4 rounds to 7), the middle column is not.
    std::vector<std::array<std::uint8_t, 4>> nine(18, {0, 0, 0, 255});
    for (int i : {0, 2, 12}) nine[static_cast<std::size_t>(i)] = {9, 9, 9, 255};
    for (int i : {1, 7, 13}) nine[static_cast<std::size_t>(i)] = {250, 250, 250, 255};
    nine[3] = {200, 200, 200, 255};
    PixelBuffer third = PixelBuffer::create(2, 1, PixelFormat::bgra);
    ASSERT_TRUE(GPUCanvas::shrink(picture(6, 3, nine), third));
    EXPECT_EQ(pixelAt(third, 0, 0).b, 7);
    EXPECT_EQ(pixelAt(third, 1, 0).b, 50);  // one 200 among four samples
    EXPECT_EQ(pixelAt(third, 1, 0).a, 255);
    // Twenty by twenty: sixteen samples, each in the middle of its five by five part.
    std::vector<std::array<std::uint8_t, 4>> wide(400, {0, 0, 0, 255});
    for (int y : {2, 7, 12, 17})
        for (int x : {2, 7, 12, 17}) wide[static_cast<std::size_t>(y * 20 + x)] = {160, 0, 0, 255};
    PixelBuffer one = PixelBuffer::create(1, 1, PixelFormat::bgra);
    ASSERT_TRUE(GPUCanvas::shrink(picture(20, 20, wide), one));
    EXPECT_EQ(pixelAt(one, 0, 0).b, 160);
    PixelBuffer wrong = PixelBuffer::create(3, 1, PixelFormat::bgra);
    EXPECT_FALSE(GPUCanvas::shrink(twice, wrong)) << "4 x 2 into 3 x 1 is no whole fraction";
}

// A canvas that reads small frames back on its render queue: their pictures and previews come
// out right, and so do those of a larger frame after them (read by the context made for it) and
// of the small ones after that.
TEST(GPUCanvasReadInPlace, SmallFramesAndALargerOneAfterThemComeOutRight) {
    GPUCanvas canvas;
    canvas.readSmallFramesInPlace(std::int64_t {W} * H);
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    canvas.setPreviewShownSize(160, 90);
    struct Case {
        int width, height, r, g, b;
    };
    for (const Case c : {Case {W, H, 255, 0, 0}, Case {2 * W, 2 * H, 0, 255, 0}, Case {W, H, 0, 0, 255}, Case {2 * W, 2 * H, 255, 255, 0}}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a preview is due again
        ASSERT_TRUE(canvas.begin(c.width, c.height, false));
        canvas.draw(solidBGRA(16, 16, c.r, c.g, c.b), kFull, {0, 0, double(c.width), double(c.height)}, c.width, c.height, 0);
        const FrameResult f = endFrame(canvas, c.width, c.height);
        ASSERT_TRUE(f.output && f.preview) << c.width;
        EXPECT_EQ(f.output.width(), c.width);
        EXPECT_EQ(f.preview.width(), 160) << c.width;
        for (const PixelBuffer* picture : {&f.output, &f.preview})
            for (const auto& [x, y] : {std::pair {0, 0}, std::pair {picture->width() - 1, picture->height() - 1}})
                EXPECT_TRUE(near(pixelAt(*picture, x, y), c.r, c.g, c.b)) << c.width << " at " << x << ", " << y;
    }
}

// A program shown in a view half its size: the window is handed a picture at half its size, of
// its own memory, the same picture otherwise; the badge sits at the preview's scale and never on
// the output. Without a view the preview is the output picture again.
TEST_F(GPUCanvasTest, APreviewOfALargeProgramIsAFractionOfIt) {
    const int w = 1280, h = 720;  // in a view of 640 x 360: previewed at 640 x 360
    canvas.setPreviewShownSize(640, 360);
    const PixelBuffer red = solidBGRA(16, 16, 255, 0, 0), blue = solidBGRA(16, 16, 0, 0, 255);
    auto next = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a preview is due again
        return frame([&] {
            canvas.draw(red, kFull, {0, 0, w / 2.0, double(h)}, w, h, 0);
            canvas.draw(blue, kFull, {w / 2.0, 0, w / 2.0, double(h)}, w, h, 0);
        }, w, h);
    };
    FrameResult f = next();
    ASSERT_TRUE(f.output && f.preview);
    EXPECT_EQ(f.output.width(), w);
    EXPECT_EQ(f.preview.width(), 640);
    EXPECT_EQ(f.preview.height(), 360);
    EXPECT_LT(f.preview.plane(0).size(), f.output.plane(0).size() / 3);
    for (const auto& [x, r, b] : {std::tuple {0, 255, 0}, std::tuple {319, 255, 0}, std::tuple {320, 0, 255}, std::tuple {639, 0, 255}})
        for (int y : {0, 180, 359}) EXPECT_TRUE(near(pixelAt(f.preview, x, y), r, 0, b)) << x << ", " << y;
    // The window lets go of each preview before the next: the canvas keeps going round the same.
    f = next();
    f = next();
    const auto settled = canvas.allocationCount();
    for (int n = 0; n < 3; ++n) f = next();
    EXPECT_EQ(canvas.allocationCount(), settled);

    canvas.setBadge(RecordBadge::recording);
    f = next();
    ASSERT_TRUE(f.preview);
    EXPECT_EQ(f.preview.width(), 640);
    // 0.022 x 360 = 8 pixels, 11 from the edges: the red disc's middle.
    EXPECT_GT(pixelAt(f.preview, 640 - 11 - 4, 11 + 4).r, 150);
    EXPECT_LT(pixelAt(f.preview, 640 - 11 - 4, 11 + 4).g, 80);
    for (int x = w - 60; x < w; x += 4)
        for (int y = 0; y < 60; y += 4) ASSERT_TRUE(near(pixelAt(f.output, x, y), 0, 0, 255)) << "the output has no badge";
    canvas.setBadge(RecordBadge::none);
    canvas.setPreviewShownSize(0, 0);
    f = next();
    ASSERT_TRUE(f.output && f.preview);
    EXPECT_EQ(f.preview.plane(0).data(), f.output.plane(0).data());
}

// Output pictures in shared memory the process holds now.
int sharedPictures() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(it->path(), unread).string().rfind("/memfd:korvessa-pixels", 0) == 0) ++count;
    }
    return count;
}

// A window slow to let go of the previews of a small view (the shown one and the one waiting,
// on a loaded machine) holds none of the output pictures: the canvas keeps going round two.
TEST_F(GPUCanvasTest, PreviewsHeldByASlowWindowHoldNoOutputPictures) {
    canvas.setPreviewShownSize(176, 99);
    std::vector<PixelBuffer> held;
    std::set<const void*> outputs;
    for (int n = 0; n < 8; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(35));  // a preview is due again
        const FrameResult f = frame(nullptr, 640, 360);
        ASSERT_TRUE(f.output && f.preview) << n;
        EXPECT_EQ(f.preview.sharedFd(), -1) << n;
        EXPECT_EQ(f.preview.width(), 213) << n;
        held.push_back(f.preview);
        if (held.size() > 2) held.erase(held.begin());
        outputs.insert(f.output.plane(0).data());
    }
    EXPECT_LE(outputs.size(), 2u) << "output pictures kept for the window";
    canvas.setPreviewShownSize(0, 0);
}

// An output picture somebody still holds (a preview, a guest, the camera's sender) is never
// drawn into again; one nobody holds is taken again at once, so a program whose pictures are
// let go promptly keeps two, not a ring of eight.
TEST_F(GPUCanvasTest, OutputPicturesAreTakenAgainOnlyOnceNobodyHoldsThem) {
    const FrameResult kept = frame([&] { canvas.draw(solidImage(4, 4, Qt::red), kFull, {0, 0, W, H}, W, H); });
    ASSERT_TRUE(kept.output);
    std::set<const void*> used;
    for (int n = 0; n < 20; ++n) {
        const FrameResult f = frame([&] { canvas.draw(solidImage(4, 4, Qt::blue), kFull, {0, 0, W, H}, W, H); });
        ASSERT_TRUE(f.output) << n;
        EXPECT_NE(f.output.plane(0).data(), kept.output.plane(0).data()) << n;
        EXPECT_TRUE(near(pixelUp(f.output, W / 2, H / 2), 0, 0, 255)) << n;
        used.insert(f.output.plane(0).data());
    }
    EXPECT_TRUE(near(pixelUp(kept.output, W / 2, H / 2), 255, 0, 0)) << "the held picture was drawn into";
    EXPECT_LE(used.size(), 2u);
}

// Pictures made for a moment when many were held go back to the system once unused.
TEST_F(GPUCanvasTest, OutputPicturesMadeForAPeakAreReleasedOnceUnused) {
    const int before = sharedPictures();
    {
        std::vector<FrameResult> held;
        for (int n = 0; n < 6; ++n) held.push_back(frame(nullptr));
        EXPECT_GE(sharedPictures() - before, 6);
    }
    for (int n = 0; n < 120; ++n) ASSERT_TRUE(frame(nullptr).output);
    EXPECT_LE(sharedPictures() - before, 2);
}

// A program that keeps its last frame (nothing changed on air after a guest visit) draws no
// more frames: its turns let the peak's pictures go all the same, and a rest at once.
TEST_F(GPUCanvasTest, OutputPicturesMadeForAPeakAreReleasedWhileNothingIsDrawn) {
    const int before = sharedPictures();
    const auto peak = [&] {
        std::vector<FrameResult> held;
        for (int n = 0; n < 6; ++n) held.push_back(frame(nullptr));
        EXPECT_GE(sharedPictures() - before, 6);
        return held.back();
    };
    {
        const FrameResult last = peak();
        for (int n = 0; n < 120; ++n) canvas.idle();
        EXPECT_LE(sharedPictures() - before, 1) << "the last frame stays, the others go";
        EXPECT_TRUE(last.output);
    }
    {
        const FrameResult last = peak();
        canvas.idle();
        EXPECT_GE(sharedPictures() - before, 6) << "a turn or two keeps them for the next frames";
        canvas.idle(true);
        EXPECT_LE(sharedPictures() - before, 1);
    }
    EXPECT_TRUE(frame(nullptr).output);
}

// A guest's pictures leave textures of their size behind when the guest goes: a picture of
// that size soon after takes them again, but after a while of frames or idle turns they are
// deleted (a new picture of that size makes its own).
TEST_F(GPUCanvasTest, TexturesNoPictureTakesAgainAreDeletedAfterAWhile) {
    const auto guestFrame = [&] {
        const PixelBuffer guest = solidNV12(160, 90, 235, 128, 128);
        frame([&] { canvas.draw(guest, kFull, {0, 0, W, H}, W, H, 0); });
    };
    const auto newTextures = [&](auto between) {
        guestFrame();
        frame(nullptr);  // the guest's picture is gone: its textures wait
        between();
        const std::uint64_t before = canvas.allocationCount();
        guestFrame();
        return canvas.allocationCount() - before;
    };
    EXPECT_EQ(newTextures([] {}), 0u) << "taken again at once";
    EXPECT_EQ(newTextures([&] { for (int n = 0; n < 10; ++n) canvas.idle(); }), 0u) << "taken again soon after";
    EXPECT_EQ(newTextures([&] { for (int n = 0; n < 100; ++n) canvas.idle(); }), 2u) << "kept through idle turns";
    EXPECT_EQ(newTextures([&] { for (int n = 0; n < 100; ++n) frame(nullptr); }), 2u) << "kept through frames";
    EXPECT_EQ(newTextures([&] { canvas.idle(true); }), 3u) << "kept through a rest (with the frame target it let go)";
}

TEST_F(GPUCanvasTest, FramesEndedBackToBackKeepTheirOwnPicturesAndTimes) {
    // Each frame is drawn while the ones before it are still being read back.
    const Qt::GlobalColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white, Qt::yellow};
    std::mutex lock;
    std::vector<std::pair<BGRA, MediaTime>> seen;
    canvas.setRecording(true, W, H);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(canvas.begin(W, H, false));
        canvas.draw(solidImage(4, 4, colours[i]), kFull, {0, 0, W, H}, W, H);
        canvas.stampNext(MediaTime::fromNanos(1'000'000'000 + i * 33'333'333));
        canvas.end(W, H, [&](PixelBuffer output, PixelBuffer, PixelBuffer record) {
            std::lock_guard guard(lock);
            seen.emplace_back(output ? pixelAt(output, W / 2, H / 2) : BGRA {}, record ? record.presentationTime() : MediaTime {});
        });
    }
    (void)test::eventually(
        [&] {
            std::lock_guard guard(lock);
            return seen.size() == 5;
        },
        std::chrono::seconds(10));
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 5u);
    const int expected[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {255, 255, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(near(seen[i].first, expected[i][0], expected[i][1], expected[i][2])) << "frame " << i;
        EXPECT_EQ(seen[i].second, MediaTime::fromNanos(1'000'000'000 + i * 33'333'333)) << "frame " << i;
    }
}

TEST_F(GPUCanvasTest, DrawMaskedTakesBGRAPicturesOnly) {
    const PixelBuffer nv12 = solidNV12(32, 32, 235, 128, 128);
    const PixelBuffer bgra = solidBGRA(32, 32, 255, 255, 255);
    auto f = frame([&] {
        EXPECT_FALSE(canvas.drawMasked(nv12, kFull, {0, 0, W, H}, {0, 0, W, H}, 0, ShowImageMask::none, 1,
                                       ShowBlendMode::normal, W, H));
        EXPECT_TRUE(canvas.drawMasked(bgra, kFull, {0, 0, 200, H}, {100, 0, 200, H}, 0, ShowImageMask::circle, 1,
                                      ShowBlendMode::screen, W, H));
    });
    EXPECT_TRUE(near(pixelUp(f.output, 150, 90), 255, 255, 255)) << "inside the picture and the mask";
    EXPECT_TRUE(near(pixelUp(f.output, 50, 90), 0, 0, 0)) << "picture but outside the mask";
    EXPECT_TRUE(near(pixelUp(f.output, 250, 90), 0, 0, 0)) << "mask but outside the picture";
}

// A source whose picture did not change hands the same buffer out again: it is copied into
// its texture once, and every frame still shows it; a new picture is copied and shown.
TEST_F(GPUCanvasTest, AnUnchangedPictureIsUploadedOnceAndStaysRight) {
    const PixelBuffer red = solidBGRA(64, 36, 255, 0, 0), white = solidNV12(64, 36, 235, 128, 128);
    const PixelBuffer blue = solidBGRA(64, 36, 0, 0, 255);
    const std::uint64_t before = canvas.uploadCount();
    for (int n = 0; n < 3; ++n) {
        const FrameResult f = frame([&] {
            canvas.draw(red, kFull, {0, 0, W / 2.0, H}, W, H, 0);
            canvas.draw(white, kFull, {W / 2.0, 0, W / 2.0, H}, W, H, 0);
        });
        ASSERT_TRUE(f.output);
        EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 255, 0, 0)) << n;
        EXPECT_TRUE(near(pixelUp(f.output, W - 10, 10), 255, 255, 255)) << n;
    }
    EXPECT_EQ(canvas.uploadCount() - before, 3u) << "the BGRA picture once, the NV12 one's two planes once";
    const FrameResult f = frame([&] { canvas.draw(blue, kFull, {0, 0, W / 2.0, H}, W, H, 0); });
    ASSERT_TRUE(f.output);
    EXPECT_TRUE(near(pixelUp(f.output, 10, 10), 0, 0, 255));
    EXPECT_EQ(canvas.uploadCount() - before, 4u);
}

// Two live sources of one size, each with a new picture every frame: every frame shows both
// new pictures where they belong, no frame after the first makes a texture, and the canvas lets
// each source's last picture go as soon as it draws the next one, so the pools stay small.
TEST_F(GPUCanvasTest, ALiveSourcesNewPictureTakesOverItsTextures) {
    const int colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {255, 255, 0}};
    const int lumas[] = {16, 235, 126, 60, 200};
    std::vector<PixelBuffer> screens, cameras;
    std::uint64_t afterFirst = 0;
    for (int n = 0; n < 5; ++n) {
        screens.push_back(solidBGRA(64, 36, colours[n][0], colours[n][1], colours[n][2]));
        cameras.push_back(solidNV12(64, 36, lumas[n], 128, 128));
        const FrameResult f = frame([&] {
            canvas.draw(screens.back(), kFull, {0, 0, W / 2.0, H}, W, H, 0);
            if (n > 0) {
                EXPECT_TRUE(screens[n - 1].isUnique()) << "the screen's last picture was let go, frame " << n;
                EXPECT_FALSE(cameras[n - 1].isUnique()) << "the camera's is not drawn over yet, frame " << n;
            }
            canvas.draw(cameras.back(), kFull, {W / 2.0, 0, W / 2.0, H}, W, H, 0);
            if (n > 0) {
                EXPECT_TRUE(cameras[n - 1].isUnique()) << "frame " << n;
            }
        });
        ASSERT_TRUE(f.output);
        EXPECT_TRUE(near(pixelUp(f.output, 10, 10), colours[n][0], colours[n][1], colours[n][2])) << "frame " << n;
        const BGRA camera = pixelUp(f.output, W - 10, 10);
        const int grey = static_cast<int>(std::lround((lumas[n] - 16) * 255.0 / 219));
        EXPECT_TRUE(near(camera, grey, grey, grey)) << "frame " << n << ": " << camera.r << " for " << grey;
        if (n == 0) afterFirst = canvas.allocationCount();
    }
    EXPECT_EQ(canvas.allocationCount(), afterFirst);
}

TEST_F(GPUCanvasTest, SteadyFramesCreateNoTexturesOrSurfaces) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> { return kFade; };
    canvas.setRecording(true, W, H);
    PixelBufferPool cameras(64, 36, PixelFormat::nv12Video);
    PixelBufferPool guests(48, 48, PixelFormat::bgra);
    QByteArray screen(100 * 50 * 4, '\x40');
    const QImage still = solidImage(30, 30, Qt::yellow);
    ShowMotionDraw motion;
    motion.preset = 3;
    auto paint = [&](int n) {
        PixelBuffer camera = cameras.get();  // a new camera picture every frame
        std::fill(camera.plane(0).begin(), camera.plane(0).end(), static_cast<std::uint8_t>(40 + n));
        canvas.drawMotion(motion, {0, 0, W, H}, W, H);
        canvas.shape = ShowImageMask::circle;
        canvas.draw(camera, kFull, {10, 10, 100, 100}, W, H, 0);
        canvas.shape = ShowImageMask::none;
        canvas.draw(guests.get(), kFull, {120, 10, 60, 60}, W, H, 0);
        canvas.draw(PackedPixels {screen, 100, 50, 0}, "screen", kFull, {200, 10, 100, 50}, W, H);
        canvas.draw(still, kFull, {200, 100, 40, 40}, W, H);
        canvas.frost({20, 120, 100, 40}, 4, 6, 1, W, H);
        canvas.mixTransition({3, "fade", 0.5f, {0, 0, 0}}, W, H);
    };
    // The held picture, and the transition style compiled.
    const QImage red = solidImage(8, 8, Qt::red);
    frame([&] { canvas.drawFill(red, kFull, {0, 0, W, H}, W, H); });
    frame(nullptr, W, H, true);
    FrameResult mixed;
    ASSERT_TRUE(waitForMix(canvas, {3, "fade", 0.5f, {0, 0, 0}}, [] {}, mixed));
    // The preset's own program too: until it is ready the background is a flat colour and
    // keeps no picture of its own.
    ASSERT_TRUE(eventually([&] { return canvas.isMotionReady(motion); }, std::chrono::seconds(20)));
    for (int n = 0; n < 4; ++n) {  // every cache filled
        canvas.begin(W, H, false);
        paint(n);
        endFrame(canvas, W, H);
    }
    const auto before = canvas.allocationCount();
    for (int n = 0; n < 8; ++n) {
        canvas.begin(W, H, false);
        paint(n);
        auto f = endFrame(canvas, W, H);
        ASSERT_TRUE(f.output && f.record);
    }
    EXPECT_EQ(canvas.allocationCount(), before);
}

// The compositor keeps the newest picture and the window the one before it, until the newest
// reaches the window while the next frame is drawn: two output pictures go round, not three
// (at 4K each is 33 MB).
TEST_F(GPUCanvasTest, AFrameTakesItsOutputPictureOnlyOnceDrawn) {
    const QImage red = solidImage(8, 8, Qt::red);
    const auto before = canvas.outputPictureCount();
    PixelBuffer newest, shown;
    for (int n = 0; n < 8; ++n) {
        canvas.begin(W, H, false);
        canvas.drawFill(red, kFull, {0, 0, W, H}, W, H);
        shown = newest;
        const FrameResult f = endFrame(canvas, W, H);
        ASSERT_TRUE(f.output);
        newest = f.output;
    }
    EXPECT_EQ(canvas.outputPictureCount() - before, 2u);
}

} // namespace
