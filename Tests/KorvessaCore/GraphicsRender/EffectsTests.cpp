// The layer effect pictures (sweeps, sheen, ring and glow) and picture layers with their mask,
// drop shadow and border, on their sizes and pixels.

#include <gtest/gtest.h>

#include <QColor>

#include <filesystem>
#include <fstream>

#include "KorvessaCore/GraphicsRender/Layers/ShowLayerEffects.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowPictureLayout.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;
using namespace korvessa::ShowGraphicRaster;

namespace {

QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
bool isClear(const QColor& c) { return c.alpha() == 0; }
bool near(const QColor& c, const QColor& want, int tolerance = 8) {
    return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
           std::abs(c.blue() - want.blue()) <= tolerance && std::abs(c.alpha() - want.alpha()) <= tolerance;
}

int clearCount(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).alpha() == 0;
    return n;
}

} // namespace

TEST(RasterEffects, BlockSweepCoversThenUncovers) {
    const QImage picture = solid(200, 40, QColor(0, 0, 255));
    const QColor accent(255, 0, 0);
    // A quarter through, the block spans the left half and nothing of the picture shows.
    const QImage quarter = *swept(picture, {ShowSweep::Kind::block, 0.25, "FF0000"});
    EXPECT_TRUE(near(at(quarter, 50, 20), accent));
    EXPECT_TRUE(isClear(at(quarter, 150, 20)));
    // Three quarters through, the picture's left half shows and the block covers the right half.
    const QImage late = *swept(picture, {ShowSweep::Kind::block, 0.75, "FF0000"});
    EXPECT_TRUE(near(at(late, 50, 20), QColor(0, 0, 255)));
    EXPECT_TRUE(near(at(late, 150, 20), accent));
    // Over a sparse picture the block is a solid bar; over an opaque one it paints only the picture.
    QImage sparse = solid(200, 40, Qt::transparent);
    for (int x = 0; x < 200; ++x) sparse.setPixelColor(x, 0, QColor(0, 0, 255));
    EXPECT_TRUE(near(at(*swept(sparse, {ShowSweep::Kind::block, 0.25, "FF0000"}), 50, 20), accent));
    EXPECT_FALSE(swept(picture, {ShowSweep::Kind::block, 0.999, "FF0000"})) << "done: the picture stays as it is";
    EXPECT_FALSE(swept(solid(1, 40, Qt::blue), {ShowSweep::Kind::block, 0.5, "FF0000"}));
}

TEST(RasterEffects, ScanShowsFromTheTopAndBuildRevealsCellByCell) {
    const QImage picture = solid(300, 200, QColor(0, 0, 255));
    const QImage scan = *swept(picture, {ShowSweep::Kind::scan, 0.5, ""});
    EXPECT_TRUE(near(at(scan, 150, 20), QColor(0, 0, 255))) << "the top half shows";
    EXPECT_TRUE(isClear(at(scan, 150, 180))) << "the lower half is still hidden";
    const QColor line = at(scan, 150, 99);
    EXPECT_GT(line.green(), 180) << "the scan line rides the edge";

    // Cells appear in a fixed order: more show as the progress grows, none before, all at the end.
    const QImage big = solid(1920, 1080, QColor(0, 0, 255));
    const int early = clearCount(*swept(big, {ShowSweep::Kind::build, 0.2, ""}));
    const int later = clearCount(*swept(big, {ShowSweep::Kind::build, 0.7, ""}));
    EXPECT_GT(early, later);
    EXPECT_GT(later, 0);
    EXPECT_NEAR(early / (1920.0 * 1080), 0.8, 0.08);
    // The cells are 30 pixels: a cleared cell is cleared whole, on the 30-pixel grid from the bottom.
    const QImage built = *swept(big, {ShowSweep::Kind::build, 0.5, ""});
    for (int j = 0; j < 36; ++j)
        for (int i = 0; i < 64; ++i) {
            const int bottom = 1079 - 30 * j, left = 30 * i;
            ASSERT_EQ(isClear(at(built, left, bottom)), isClear(at(built, left + 29, bottom - 29))) << i << "," << j;
        }
}

TEST(RasterEffects, BlurClearsAsTheEntranceEnds) {
    QImage picture = solid(100, 100, Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 50; x < 100; ++x) picture.setPixelColor(x, y, Qt::white);
    const QImage start = *swept(picture, {ShowSweep::Kind::blur, 0, ""});
    // Radius 7 at the start: the hard edge at x = 50 becomes a ramp.
    EXPECT_GT(at(start, 47, 50).alpha(), 20);
    EXPECT_LT(at(start, 52, 50).alpha(), 235);
    EXPECT_NEAR(at(start, 50, 50).alpha(), 128, 25);
    EXPECT_EQ(at(start, 99, 50).alpha(), 255) << "edge pixels extend outwards";
    EXPECT_FALSE(blurred(picture, 0.95)) << "a radius of 0.3 pixels or less does not show";
}

TEST(RasterEffects, SheenCrossesTheCoveredPartOnly) {
    QImage picture = solid(100, 20, QColor(0, 0, 0));
    for (int y = 0; y < 20; ++y) picture.setPixelColor(99, y, Qt::transparent);
    EXPECT_FALSE(sheened(solid(3, 20, Qt::black), 0.5));
    EXPECT_FALSE(sheened(picture, 1.2));
    // Band 28 wide; at phase 0.5 it spans x = 36 ... 64, brightest at its middle.
    const QImage mid = *sheened(picture, 0.5);
    EXPECT_NEAR(at(mid, 50, 10).red(), 128, 10);
    EXPECT_EQ(at(mid, 20, 10).red(), 0);
    EXPECT_EQ(at(mid, 80, 10).red(), 0);
    EXPECT_TRUE(isClear(at(*sheened(picture, 0.98), 99, 10))) << "the band paints only over the picture";
    EXPECT_EQ(at(*sheened(picture, 0), 10, 10).red(), 0) << "at phase 0 the band is still left of the picture";
}

TEST(RasterEffects, RingAndGlowSizesAndColours) {
    EXPECT_FALSE(ring(QSize(8, 100), 2, 10, "FFCC00"));
    const QImage r = *ring(QSize(200, 120), 26.4, 10, "FFCC00");
    EXPECT_EQ(r.size(), QSize(200, 120));
    // Line width 2 at inset 23.4: the outline runs along x = 23.4 on the left.
    EXPECT_TRUE(near(at(r, 23, 60), QColor(255, 204, 0), 40)) << at(r, 23, 60).name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(isClear(at(r, 100, 60))) << "the ring is hollow";
    EXPECT_GT(at(r, 19, 60).alpha(), 0) << "with its soft shadow outside";

    const QImage g = *glow(solid(100, 50, Qt::white), "00FF00", 10);
    EXPECT_EQ(g.size(), QSize(120, 70));
    const QColor inside = at(g, 60, 35);
    EXPECT_GT(inside.green(), 200);
    EXPECT_LT(inside.red(), 10) << "the glow carries the colour, not the picture";
    EXPECT_GT(at(g, 6, 35).alpha(), 0) << "it spreads into the margin";
    EXPECT_LT(at(g, 6, 35).alpha(), inside.alpha());
}


TEST(RasterPictures, LayoutLeavesRoomForTheShadowAndSquaresRoundShapes) {
    auto layer = ShowGraphic::make("p", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    layer.overlayFit = ShowFitMode::fit;
    layer.dropShadow = 0.5;
    layer.mask = ShowImageMask::circle;
    const PictureLayout layout = pictureLayout(layer, QSizeF(200, 100), QRectF(0, 0, 200, 100));
    EXPECT_DOUBLE_EQ(layout.margin, 7);  // 0.5 x 0.06 x 100 + 4
    EXPECT_EQ(layout.fitted, QRectF(14, 7, 172, 86));
    EXPECT_EQ(layout.outline, QRectF(57, 7, 86, 86));
    EXPECT_EQ(layout.drawn, layout.fitted) << "the picture covers the square";

    layer.dropShadow = 0;
    layer.mask = ShowImageMask::rounded;
    layer.overlayFit = ShowFitMode::fill;
    const PictureLayout plain = pictureLayout(layer, QSizeF(200, 100), QRectF(0, 0, 100, 100));
    EXPECT_EQ(plain.margin, 0);
    EXPECT_EQ(plain.outline, QRectF(0, 0, 100, 100));
    EXPECT_EQ(plain.fitted, QRectF(-50, 0, 200, 100));
}

TEST(RasterPictures, MaskShadowAndBorderShowInTheLayerPicture) {
    auto layer = ShowGraphic::make("p", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    layer.overlayFit = ShowFitMode::stretch;
    layer.mask = ShowImageMask::circle;
    layer.border = 6;
    layer.borderHex = "00FF00";
    layer.dropShadow = 1;
    WidgetContext context;
    context.picture = solid(50, 50, QColor(255, 0, 0));
    const QImage picture = widget(layer, QSize(200, 200), context);
    // Margin 16: the circle fills 168 pixels about the centre.
    EXPECT_TRUE(near(at(picture, 100, 100), QColor(255, 0, 0)));
    EXPECT_TRUE(isClear(at(picture, 2, 2))) << "outside the circle nothing shows";
    EXPECT_TRUE(near(at(picture, 100, 19), QColor(0, 255, 0), 40)) << "the border runs inside the outline";
    const QColor under = at(picture, 100, 188);
    EXPECT_GT(under.alpha(), 20) << "the shadow falls below the shape";
    EXPECT_LT(under.red() + under.green() + under.blue(), 30);
    EXPECT_GT(at(picture, 100, 188).alpha(), at(picture, 100, 12).alpha()) << "more below than above";
}

TEST(RasterKey, VideoFramesKeyIntoPooledBuffersThroughTheStoreHook) {
    // A BGRA frame: green screen, a red subject, a clear corner; the video layers' frames are
    // premultiplied.
    PixelBuffer frame = PixelBuffer::create(4, 2, PixelFormat::bgra);
    ASSERT_TRUE(frame);
    const auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
        std::uint8_t* p = frame.plane(0).data() + static_cast<std::size_t>(y) * frame.bytesPerRow(0) + 4 * x;
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) put(x, y, 0, 255, 0, 255);
    put(1, 0, 40, 40, 200, 255);
    put(2, 0, 0, 0, 0, 0);
    put(3, 0, 64, 64, 64, 128);  // half-covered grey stays half-covered grey

    ShowGraphicsStore::Options options;
    options.folder = korvessa::test::makeTempDir("keyhook");
    options.observeImports = false;
    ShowGraphicsStore store(options);
    attach(store);
    ASSERT_TRUE(store.keyFrame);
    const PixelBuffer out = store.keyFrame(frame, ShowKeyMode::green, 0.5);
    ASSERT_TRUE(out);
    ASSERT_EQ(out.format(), PixelFormat::bgra);
    const auto px = [&](int x, int y) { return out.plane(0).data() + static_cast<std::size_t>(y) * out.bytesPerRow(0) + 4 * x; };
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(0, 1)[3], 0);
    EXPECT_EQ(px(1, 0)[3], 255);
    EXPECT_NEAR(px(1, 0)[2], 200, 2);
    EXPECT_EQ(px(2, 0)[3], 0);
    EXPECT_NEAR(px(3, 0)[3], 128, 1);
    EXPECT_NEAR(px(3, 0)[0], 64, 2);
    // Mode none and frames that are not BGRA give none: the store shows the frame unkeyed.
    EXPECT_FALSE(store.keyFrame(frame, ShowKeyMode::none, 0.5));
    EXPECT_FALSE(store.keyFrame(PixelBuffer::create(4, 2, PixelFormat::nv12Video), ShowKeyMode::green, 0.5));
}

TEST(RasterPictures, VideoLayersGetTheirShadowUnderAndBorderOverTheFrame) {
    auto layer = ShowGraphic::make("v", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    layer.assetID = "clip.mp4";
    layer.overlayFit = ShowFitMode::fill;
    layer.border = 4;
    layer.borderHex = "FF0000";
    layer.dropShadow = 1;
    // Margin 0.06 x 100 + 4 = 10: the outline is the box inset by 10.
    const VideoChrome chrome = videoChrome(layer, QSizeF(200, 100), QSizeF(160, 90), 1);
    EXPECT_EQ(chrome.size, QSize(200, 100));
    EXPECT_EQ(chrome.layout.outline, QRectF(10, 10, 180, 80));
    ASSERT_TRUE(chrome.under && chrome.over);
    EXPECT_GT(at(*chrome.under, 100, 93).alpha(), 20) << "the shadow falls below the shape";
    EXPECT_GT(at(*chrome.under, 100, 93).alpha(), at(*chrome.under, 100, 7).alpha());
    EXPECT_TRUE(isClear(at(*chrome.under, 100, 50))) << "nothing of the shadow under the frame";
    EXPECT_TRUE(near(at(*chrome.over, 100, 12), QColor(255, 0, 0), 10)) << "the border runs inside the outline";
    EXPECT_TRUE(isClear(at(*chrome.over, 100, 50)));
    // Half faded: the border at half alpha; without shadow and border, no pictures; tiny sizes
    // grow to 8.
    EXPECT_NEAR(at(*videoChrome(layer, QSizeF(200, 100), QSizeF(160, 90), 0.5).over, 100, 12).alpha(), 128, 3);
    auto plain = layer;
    plain.border = 0;
    plain.dropShadow = 0;
    const VideoChrome bare = videoChrome(plain, QSizeF(3, 2), QSizeF(160, 90), 1);
    EXPECT_FALSE(bare.under || bare.over);
    EXPECT_EQ(bare.size, QSize(8, 8));

    // Through the store: the under draw, the frame in the outline over its fill rectangle, the
    // over draw.
    ShowGraphicsStore::Options options;
    options.folder = korvessa::test::makeTempDir("chrome");
    options.observeImports = false;
    ShowGraphicsStore store(options);
    attach(store);
    std::filesystem::create_directories(store.graphicsFolder());
    { std::ofstream(store.graphicsFolder() / "clip.mp4") << "not a movie"; }
    store.posterSource = [](const std::filesystem::path&) { return solid(160, 90, QColor(0, 0, 255)); };
    const auto draws = store.overlayDraws(layer, {0, 0, 200, 100}, "", 1, 0, false, false);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].key, "v#under");
    EXPECT_EQ(draws[1].key, "v");
    EXPECT_EQ(draws[2].key, "v#over");
    EXPECT_EQ(draws[0].rect, (Rect {0, 0, 200, 100}));
    EXPECT_EQ(draws[1].rect, (Rect {10, 10, 180, 80}));
    ASSERT_TRUE(draws[1].picture);
    EXPECT_NEAR(draws[1].picture->width, 180, 0.01);  // 160 x 90 filling 180 x 80
    EXPECT_NEAR(draws[1].picture->height, 101.25, 0.01);
    EXPECT_NEAR(draws[1].picture->y, -0.625, 0.01);
    EXPECT_EQ(draws[1].image.size(), QSize(160, 90)) << "the poster until the first frame";
    EXPECT_EQ(draws[1].mask, ShowImageMask::none);
}

// Turned pictures: the bounding size in whole pixels, counter-clockwise as seen; the store turns
// still layers once per picture and angle and leaves moving ones to the compositor.
TEST(RasterEffects, TurnedPicturesAndTheStoreKeepsThem) {
    QImage halves = solid(100, 50, QColor(255, 0, 0));
    for (int y = 0; y < 50; ++y)
        for (int x = 50; x < 100; ++x) halves.setPixelColor(x, y, QColor(0, 0, 255));
    const struct {
        QSize in;
        double degrees;
        QSize out;
    } sizes[] = {{{2, 2}, 45, {3, 3}}, {{100, 50}, 90, {50, 100}}, {{100, 50}, 360.2, {100, 50}}, {{100, 50}, -30, {112, 94}}};
    for (const auto& row : sizes) EXPECT_EQ(rotated(solid(row.in.width(), row.in.height(), Qt::red), row.degrees)->size(), row.out) << row.degrees;
    // A quarter turn counter-clockwise takes the right (blue) half to the top.
    const QImage quarter = *rotated(halves, 90);
    EXPECT_TRUE(near(at(quarter, 25, 10), QColor(0, 0, 255)));
    EXPECT_TRUE(near(at(quarter, 25, 90), QColor(255, 0, 0)));
    EXPECT_TRUE(isClear(at(*rotated(halves, 45), 1, 1)));
    EXPECT_FALSE(rotated(QImage(), 30));

    ShowGraphicsStore::Options options;
    options.folder = korvessa::test::makeTempDir("turned");
    options.observeImports = false;
    ShowGraphicsStore store(options);
    attach(store);
    auto text = ShowGraphic::make("t", ShowGraphicKind::widget, ShowWidgetKind::logoBug);  // a plate: no fonts needed
    text.animation = ShowGraphicMotion::none;
    text.rotation = 30;
    const Rect box {100, 100, 400, 100};
    const auto first = store.overlayDraws(text, box, "", 1, 0, false, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].degrees, 0);
    EXPECT_FALSE(first[0].turnRect);
    EXPECT_EQ(first[0].image.size(), QSize(397, 287));  // 400 x 100 turned by 30 degrees
    EXPECT_NEAR(first[0].rect.width, 396.41, 0.01);
    EXPECT_NEAR(first[0].rect.midY(), box.midY(), 1e-9);
    const auto again = store.overlayDraws(text, box, "", 1, 5, false, false);
    EXPECT_EQ(again[0].image.cacheKey(), first[0].image.cacheKey()) << "turned once";

    // A video layer's frames are turned by the compositor; a picture that cannot be turned
    // stays upright in its own rectangle.
    std::filesystem::create_directories(store.graphicsFolder());
    { std::ofstream(store.graphicsFolder() / "clip.mp4") << "not a movie"; }
    auto video = ShowGraphic::make("v", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    video.assetID = "clip.mp4";
    video.rotation = 30;
    const auto moving = store.overlayDraws(video, box, "", 1, 0, false, false);
    ASSERT_EQ(moving.size(), 1u);
    EXPECT_EQ(moving[0].degrees, 30);
    ASSERT_TRUE(moving[0].turnRect);
    EXPECT_EQ(*moving[0].turnRect, box);
    store.turnPicture = [](const QImage&, double) { return QImage(); };
    text.rotation = 45;
    const auto upright = store.overlayDraws(text, box, "", 1, 0, false, false);
    EXPECT_EQ(upright[0].degrees, 0);
    EXPECT_EQ(upright[0].rect, box);
    EXPECT_EQ(upright[0].image.size(), QSize(400, 100));
}

// The glow takes the layer's accent: a text's box colour when boxed, else its text colour; a
// picture's border colour when bordered, else white; a widget's bar colour.
TEST(RasterEffects, GlowsTakeTheLayersAccent) {
    ShowGraphicsStore::Options options;
    options.folder = korvessa::test::makeTempDir("accent");
    options.observeImports = false;
    ShowGraphicsStore store(options);
    std::string asked;
    store.glowPicture = [&](const QImage& source, const std::string& hex, int) {
        asked = hex;
        return source;
    };
    ShowOverlayDraw draw;
    draw.image = solid(30, 30, Qt::white);
    draw.rect = {0, 0, 30, 30};
    const auto layer = [](std::string id, ShowGraphicKind kind, auto&& change) {
        auto l = ShowGraphic::make(std::move(id), kind, ShowWidgetKind::lowerThird);
        l.colorHex = "112233";
        l.textLook.boxHex = "445566";
        l.borderHex = "778899";
        l.barHex = "AABBCC";
        change(l);
        return l;
    };
    const struct {
        ShowGraphic layer;
        const char* accent;
    } cases[] = {
        {layer("t", ShowGraphicKind::text, [](ShowGraphic&) {}), "112233"},
        {layer("tb", ShowGraphicKind::text, [](ShowGraphic& l) { l.textLook.box = ShowTextBox::solid; }), "445566"},
        {layer("p", ShowGraphicKind::image, [](ShowGraphic&) {}), "FFFFFF"},
        {layer("pb", ShowGraphicKind::image, [](ShowGraphic& l) { l.border = 2; }), "778899"},
        {layer("w", ShowGraphicKind::widget, [](ShowGraphic&) {}), "AABBCC"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.glowDraw(c.layer, draw, 0.5)) << c.layer.id;
        EXPECT_EQ(asked, c.accent) << c.layer.id;
    }
}

// When the desktop asks for less motion, a gradient background stands at its still angle and a
// motion background no longer swells with the voice.
TEST(RasterBackgrounds, LessMotionHoldsBackgroundsStill) {
    ShowGraphicsStore::Options options;
    options.folder = korvessa::test::makeTempDir("still");
    options.observeImports = false;
    ShowGraphicsStore store(options);
    attach(store);
    ShowBackground gradient;
    gradient.kind = ShowBackgroundKind::gradient;
    gradient.colorHex = "FF0000";
    gradient.color2Hex = "0000FF";
    gradient.intensity = 1;
    const QImage still = store.ambiance(gradient, {640, 360}, 0);
    ASSERT_FALSE(still.isNull());
    EXPECT_NE(store.ambiance(gradient, {640, 360}, 55), still) << "the angle moves with time";
    ShowMotionDraw voiced;
    voiced.reactsToAudio = true;

    ShowMotionShader::setHeldStill(true);
    EXPECT_EQ(store.ambiance(gradient, {640, 360}, 55), still);
    ShowMotionShader::setLevel(1.0f);
    EXPECT_EQ(ShowMotionShader::pulse(), 0);
    EXPECT_EQ(ShowMotionShader::params(voiced, 1, 0).pulse, 0);
    ShowMotionShader::setHeldStill(false);
    EXPECT_GT(ShowMotionShader::pulse(), 0);
    ShowMotionShader::setLevel(std::nullopt);
}
