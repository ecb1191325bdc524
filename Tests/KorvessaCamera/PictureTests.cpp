#include "KorvessaCamera/CameraPicture.hpp"
#include "KorvessaCamera/PictureTools.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace korvessa;
using FrameBus::Channel;

namespace {

PixelBuffer solid(int width, int height, std::uint32_t pixel) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        std::fill(row, row + width, pixel);
    }
    return p;
}

std::uint32_t pixelAt(const PixelBuffer& p, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, p.plane(0).data() + p.bytesPerRow(0) * y + x * 4, 4);
    return v;
}

// Scaled pixels may be off by a level or two per channel.
bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kRed = 0xFFFF0000;  // B=0, G=0, R=255, A=255 in memory

} // namespace

TEST(PictureTools, FitKeepsTheAspectWithBars) {
    struct Case {
        int sw, sh, tw, th;
        PixelRect rect;
    };
    const Case cases[] = {
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {1920, 1080, 1080, 1920, {0, 656, 1080, 608}},  // letterbox: about 608 rows in the middle
        {1080, 1920, 1920, 1080, {656, 0, 608, 1080}},  // pillarbox
        {1920, 1080, 1280, 720, {0, 0, 1280, 720}},
        {640, 0, 640, 1, {0, 0, 640, 1}},  // a height of 0 counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        EXPECT_EQ(fittedRect(c.sw, c.sh, c.tw, c.th), c.rect);
    }
    const FitExtents e = fitExtents(1920, 1080, 1080, 1920);
    EXPECT_FLOAT_EQ(e.sx, 1.0f);
    EXPECT_NEAR(e.sy, 0.3164f, 1e-4);
    EXPECT_EQ(fitExtents(100, 1, 100, 0).sx, 1.0f);
}

TEST(PictureTools, ScalerLetterboxesAndPillarboxesWithOpaqueBlack) {
    SurfaceScale scaler;
    const PixelBuffer landscape = solid(1920, 1080, kRed);
    PixelBuffer tall = scaler.render(landscape, 1080, 1920);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall.width(), 1080);
    EXPECT_EQ(tall.height(), 1920);
    EXPECT_EQ(pixelAt(tall, 540, 0), kBlack);
    EXPECT_EQ(pixelAt(tall, 540, 650), kBlack);
    EXPECT_TRUE(near(pixelAt(tall, 0, 700), kRed));
    EXPECT_TRUE(near(pixelAt(tall, 540, 960), kRed));
    EXPECT_TRUE(near(pixelAt(tall, 1079, 1200), kRed));
    EXPECT_EQ(pixelAt(tall, 540, 1270), kBlack);
    EXPECT_EQ(pixelAt(tall, 540, 1919), kBlack);

    PixelBuffer wide = scaler.render(solid(1080, 1920, kRed), 1920, 1080);  // a new size: a new pool
    ASSERT_TRUE(wide);
    EXPECT_EQ(pixelAt(wide, 100, 540), kBlack);
    EXPECT_TRUE(near(pixelAt(wide, 960, 540), kRed));
    EXPECT_EQ(pixelAt(wide, 1900, 540), kBlack);
    // Back to the first size, and the same size as the source hands the source back.
    EXPECT_TRUE(scaler.render(landscape, 1080, 1920));
    EXPECT_TRUE(samePicture(scaler.render(landscape, 1920, 1080), landscape));
}

TEST(PictureTools, ConvertsToBT709VideoRange) {
    struct Case {
        std::uint32_t bgra;
        int y, u, v;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 235, 128, 128}, {0xFF000000, 16, 128, 128}, {0xFFFF0000, 63, 102, 240},
        {0xFF00FF00, 173, 42, 26},   {0xFF0000FF, 32, 240, 118}, {0xFF808080, 126, 128, 128},
    };
    NV12Converter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bgra);
        const PixelBuffer nv12 = converter.convert(solid(64, 32, c.bgra));
        ASSERT_TRUE(nv12);
        EXPECT_EQ(nv12.format(), PixelFormat::nv12Video);
        EXPECT_NEAR(nv12.plane(0)[nv12.bytesPerRow(0) * 10 + 20], c.y, 1);
        EXPECT_NEAR(nv12.plane(1)[nv12.bytesPerRow(1) * 5 + 20], c.u, 1);
        EXPECT_NEAR(nv12.plane(1)[nv12.bytesPerRow(1) * 5 + 21], c.v, 1);
    }
}

TEST(PictureTools, ScalesStraightIntoNV12WithBlackBars) {
    SurfaceScale scaler;
    struct Case {
        int sw, sh, tw, th;
        int barX, barY;      // a point in a bar
        int insideX, insideY;
    };
    const Case cases[] = {{1920, 1080, 1080, 1920, 540, 100, 540, 960},
                          {1080, 1920, 1920, 1080, 100, 540, 960, 540},
                          {640, 360, 1281, 721, -1, -1, 640, 360}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        const PixelBuffer nv12 = scaler.renderNV12(solid(c.sw, c.sh, kRed), c.tw, c.th);
        ASSERT_TRUE(nv12);
        EXPECT_EQ(nv12.width(), c.tw);
        auto y = [&](int px, int py) { return nv12.plane(0)[nv12.bytesPerRow(0) * py + px]; };
        auto u = [&](int px, int py) { return nv12.plane(1)[nv12.bytesPerRow(1) * (py / 2) + (px & ~1)]; };
        auto v = [&](int px, int py) { return nv12.plane(1)[nv12.bytesPerRow(1) * (py / 2) + (px & ~1) + 1]; };
        if (c.barX >= 0) {
            EXPECT_EQ(y(c.barX, c.barY), 16);
            EXPECT_EQ(u(c.barX, c.barY), 128);
            EXPECT_EQ(v(c.barX, c.barY), 128);
        }
        EXPECT_NEAR(y(c.insideX, c.insideY), 63, 1);
        EXPECT_NEAR(u(c.insideX, c.insideY), 102, 1);
        EXPECT_NEAR(v(c.insideX, c.insideY), 240, 1);
    }
}

// The studio's NV12 picture: untouched at the client's size, scaled in NV12, converted only
// for a BGRA client, with the colours of the BGRA path.
TEST(PictureTools, AnNV12PictureIsPassedOnScaledOrConvertedForItsClient) {
    NV12Converter converter;
    const PixelBuffer red = converter.convert(solid(640, 360, kRed));
    ASSERT_TRUE(red);
    SurfaceScale scaler;
    EXPECT_TRUE(samePicture(scaler.renderNV12(red, 640, 360), red));

    struct Case {
        int tw, th;
        int barX, barY;  // a point in a bar, or -1
    };
    const Case cases[] = {{640, 360, -1, -1}, {1280, 720, -1, -1}, {360, 640, 180, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th);
        const PixelBuffer bgra = scaler.render(red, c.tw, c.th);
        ASSERT_TRUE(bgra);
        EXPECT_EQ(bgra.format(), PixelFormat::bgra);
        EXPECT_EQ(bgra.width(), c.tw);
        EXPECT_TRUE(near(pixelAt(bgra, c.tw / 2, c.th / 2), kRed)) << std::hex << pixelAt(bgra, c.tw / 2, c.th / 2);
        if (c.barX >= 0) {
            EXPECT_EQ(pixelAt(bgra, c.barX, c.barY), kBlack);
        }

        const PixelBuffer nv12 = scaler.renderNV12(red, c.tw, c.th);
        ASSERT_TRUE(nv12);
        EXPECT_EQ(nv12.format(), PixelFormat::nv12Video);
        const std::size_t luma = nv12.bytesPerRow(0) * (c.th / 2) + c.tw / 2;
        const std::size_t chroma = nv12.bytesPerRow(1) * (c.th / 4) + (c.tw / 2 & ~1);
        EXPECT_NEAR(nv12.plane(0)[luma], 63, 1);
        EXPECT_NEAR(nv12.plane(1)[chroma], 102, 1);
        EXPECT_NEAR(nv12.plane(1)[chroma + 1], 240, 1);
        if (c.barX >= 0) {
            EXPECT_EQ(nv12.plane(0)[nv12.bytesPerRow(0) * c.barY + c.barX], 16);
        }
    }
}

TEST(PictureTools, ConverterReturnsTheSameOutputForTheSameSource) {
    NV12Converter converter;
    const PixelBuffer a = solid(64, 32, kRed);
    const PixelBuffer b = solid(64, 32, kRed);
    const PixelBuffer first = converter.convert(a);
    EXPECT_TRUE(samePicture(converter.convert(a), first));
    EXPECT_FALSE(samePicture(converter.convert(b), first));
    EXPECT_FALSE(converter.convert(PixelBuffer::create(8, 8, PixelFormat::nv12Video)));
}

TEST(PictureTools, PicturesFromBytes) {
    const std::vector<std::uint8_t> zeros(16, 0);
    const PixelBuffer two = pixelBufferFromBytes(2, 2, zeros);
    ASSERT_TRUE(two);
    EXPECT_EQ(pixelAt(two, 0, 0), 0u);
    EXPECT_EQ(pixelAt(two, 1, 1), 0u);
    EXPECT_FALSE(pixelBufferFromBytes(2, 2, std::span(zeros).first(15)));

    std::vector<std::uint8_t> red(40 * 20 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4) std::memcpy(&red[i], &kRed, 4);
    const PixelBuffer stretched = stretchBytes(red, 40, 20, 30, 60);  // aspect not kept
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched.width(), 30);
    EXPECT_EQ(pixelAt(stretched, 0, 0), kRed);
    EXPECT_EQ(pixelAt(stretched, 29, 59), kRed);
    EXPECT_EQ(pixelAt(blackPicture(4, 4), 3, 3), kBlack);
}

class CameraPictureTest : public ::testing::Test {
protected:
    std::filesystem::path bus = test::makeTempDir("picture") / "korvessa-camera.bus";
    SinkInbox inbox;
    FrameWriter writer {bus};

    void writeBus(int width, int height, std::uint32_t pixel) {
        const PixelBuffer p = solid(width, height, pixel);
        ASSERT_TRUE(writer.isOpen() || writer.open());
        ASSERT_TRUE(writer.write(p, 30));
    }
};

TEST_F(CameraPictureTest, MainFallsBackToTheBusUntilTheFirstSinkPicture) {
    CameraPicture picture(Channel::main, inbox, bus);
    // No file: black of the client's size, kept while the size stays.
    const PixelBuffer black = picture.frame(1280, 720);
    ASSERT_TRUE(black);
    EXPECT_EQ(picture.lastSource(), CameraPicture::Source::black);
    EXPECT_EQ(pixelAt(black, 640, 360), kBlack);
    EXPECT_TRUE(samePicture(picture.frame(1280, 720), black));

    // A 1920x1080 bus frame is resampled to the client's 1280x720 and reused for its sequence.
    writeBus(1920, 1080, 0xFF00FF00);
    const PixelBuffer fromBus = picture.frame(1280, 720);
    EXPECT_EQ(picture.lastSource(), CameraPicture::Source::bus);
    EXPECT_EQ(fromBus.width(), 1280);
    EXPECT_EQ(pixelAt(fromBus, 640, 360), 0xFF00FF00u);
    EXPECT_TRUE(samePicture(picture.frame(1280, 720), fromBus));
    writeBus(1920, 1080, 0xFF0000FF);
    EXPECT_EQ(pixelAt(picture.frame(1280, 720), 10, 10), 0xFF0000FFu);

    // Once a sink picture came, the bus is never read again, even after it changes.
    inbox.store(solid(1280, 720, kRed));
    const PixelBuffer fromSink = picture.frame(1280, 720);
    EXPECT_EQ(picture.lastSource(), CameraPicture::Source::sink);
    EXPECT_EQ(pixelAt(fromSink, 5, 5), kRed);
    writeBus(1280, 720, 0xFFFFFFFF);
    EXPECT_TRUE(samePicture(picture.frame(1280, 720), fromSink));
    EXPECT_EQ(picture.lastSource(), CameraPicture::Source::sink);
}

TEST_F(CameraPictureTest, VerticalShowsBlackNotTheBus) {
    writeBus(1920, 1080, 0xFF00FF00);
    CameraPicture picture(Channel::vertical, inbox, bus);
    const PixelBuffer black = picture.frame(720, 1280);
    EXPECT_EQ(picture.lastSource(), CameraPicture::Source::black);
    EXPECT_EQ(pixelAt(black, 360, 640), kBlack);
    // A landscape sink picture is letterboxed; repeating it scales nothing again.
    inbox.store(solid(1920, 1080, kRed));
    const PixelBuffer boxed = picture.frame(720, 1280);
    EXPECT_EQ(pixelAt(boxed, 360, 100), kBlack);
    EXPECT_TRUE(near(pixelAt(boxed, 360, 640), kRed));
    EXPECT_TRUE(samePicture(picture.frame(720, 1280), boxed));
    const PixelBuffer nv12 = picture.nv12Frame(720, 1280);
    ASSERT_TRUE(nv12);
    EXPECT_TRUE(samePicture(picture.nv12Frame(720, 1280), nv12));
    inbox.store(solid(1920, 1080, kRed));  // a new picture, even with equal pixels, is scaled anew
    EXPECT_FALSE(samePicture(picture.frame(720, 1280), boxed));
}
