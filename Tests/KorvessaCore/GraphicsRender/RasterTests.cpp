// The CPU rasteriser: colours, keys, clock texts, text layout (Latin and Arabic), widgets.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QGuiApplication>
#include <QPainter>

#include "KorvessaCore/GraphicsRender/Layers/ShowLayerMotion.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"

using namespace korvessa;
using namespace korvessa::ShowGraphicRaster;

namespace {

// Fonts need a GUI application (offscreen is enough).
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "raster-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* instance = new QGuiApplication(argc, argv);
    return *instance;
}

int inkPixels(const QImage& picture, QRect* bounds = nullptr) {
    int count = 0;
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 64) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
    if (bounds) *bounds = box;
    return count;
}

} // namespace

TEST(RasterColours, HexGrammar) {
    EXPECT_EQ(color("#abc"), color("AABBCC"));
    EXPECT_EQ(color("1F6FEB80"), QColor(0x1F, 0x6F, 0xEB));
    EXPECT_EQ(color("  1f6feb; "), QColor(0x1F, 0x6F, 0xEB));
    const QColor grey = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    for (const char* bad : {"12345", "xyz123", "", "#"}) EXPECT_EQ(color(bad), grey) << bad;
}

TEST(RasterKey, CubeFollowsTheThresholds) {
    // Green at strength 0: threshold 0.16, ramp 0.14 -> clear from an excess of 0.30.
    const auto cube = keyCube(KeyMode::green, 0);
    ASSERT_TRUE(cube);
    auto alphaAt = [&](int r, int g, int b) { return cube->entries[static_cast<std::size_t>(r + 32 * (g + 32 * b))][3]; };
    EXPECT_NEAR(alphaAt(0, 10, 0), 0.0f, 1e-6) << "excess 10/31 = 0.32 is cleared";
    EXPECT_NEAR(alphaAt(0, 4, 0), 1.0f, 1e-6) << "excess 4/31 = 0.13 stays opaque";
    EXPECT_GT(alphaAt(0, 5, 0), 0.999f) << "excess 0.161 only starts to clear";
    EXPECT_NEAR(alphaAt(31, 31, 31), 1.0f, 1e-6);
    const auto entry = cube->entries[static_cast<std::size_t>(10 + 32 * (14 + 32 * 10))];  // spill kept at 15 %
    EXPECT_NEAR(entry[3], 1.0f, 1e-6);
    EXPECT_NEAR(entry[1], 10 / 31.0f + 0.15f * (4 / 31.0f), 1e-5);
    EXPECT_EQ(keyCube(KeyMode::green, 0.50), keyCube(KeyMode::green, 0.519));
    EXPECT_NE(keyCube(KeyMode::green, 0.50), keyCube(KeyMode::green, 0.52));
    EXPECT_FALSE(keyCube(KeyMode::none, 0.5));
    // Black key at 0.5: threshold 0.17 of luma; white key at 0.5: 0.69.
    auto black = keyCube(KeyMode::black, 0.5), white = keyCube(KeyMode::white, 0.5);
    EXPECT_NEAR(black->entries[0][3], 0.0f, 1e-6);
    EXPECT_NEAR(black->entries.back()[3], 1.0f, 1e-6);
    EXPECT_NEAR(white->entries.back()[3], 0.0f, 1e-6);
    EXPECT_NEAR(white->entries[0][3], 1.0f, 1e-6);

    QImage screen(4, 1, QImage::Format_ARGB32_Premultiplied);
    screen.setPixel(0, 0, qRgb(0, 255, 0));
    screen.setPixel(1, 0, qRgb(200, 40, 40));
    screen.setPixel(2, 0, qRgba(0, 0, 0, 0));
    screen.setPixel(3, 0, qRgb(128, 128, 128));
    const QImage out = keyed(screen, KeyMode::green, 0.5);
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(out.pixel(1, 0)), 255);
    EXPECT_NEAR(qRed(out.pixel(1, 0)), 200, 2);
    EXPECT_EQ(qAlpha(out.pixel(3, 0)), 255);
    EXPECT_EQ(keyed(screen, KeyMode::none, 0.5).cacheKey(), screen.cacheKey()) << "mode none gives the picture itself";
}

TEST(RasterClock, TextsFollowTheLanguageAndStay24Hour) {
    // 2026-03-05 17:04:09 UTC.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772730249));
    EXPECT_EQ(clockLine(ClockKind::clock, when, AppLanguage::de, "UTC"), "17:04");
    EXPECT_EQ(clockLine(ClockKind::clock, when, AppLanguage::en, "UTC"), "17:04");
    EXPECT_EQ(clockLine(ClockKind::date, when, AppLanguage::de, "UTC"), "5. März 2026");
    EXPECT_EQ(clockLine(ClockKind::date, when, AppLanguage::en, "UTC"), "March 5, 2026");
    EXPECT_EQ(clockLine(ClockKind::dateTime, when, AppLanguage::de, "UTC"), "5. März 2026, 17:04:09");
    const std::string arDate = clockLine(ClockKind::date, when, AppLanguage::ar, "UTC");
    EXPECT_NE(arDate.find("مارس"), std::string::npos) << arDate;
    const std::string arTime = clockLine(ClockKind::dateTime, when, AppLanguage::ar, "UTC");
    EXPECT_NE(arTime.find("م"), std::string::npos) << arTime << " (12-hour with the Arabic PM mark)";
    EXPECT_EQ(clockLine(ClockKind::clock, when, AppLanguage::ar, "UTC"), "١٧:٠٤") << "Arabic digits";
}

TEST(RasterText, LatinAndArabicMeasureAndDraw) {
    app();
    ShowGraphic latin = ShowGraphic::make("a", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hello world");
    latin.fontSize = 40;
    latin.spans = ShowGraphic::spansFrom("Hello world", "", 40, "FFFFFF");
    const QSizeF wide = measure(latin, 2000);
    EXPECT_GT(wide.width(), 150);
    EXPECT_LT(wide.width(), 400);
    EXPECT_NEAR(wide.height(), 40 * 1.2, 15);
    const QSizeF narrow = measure(latin, wide.width() * 0.7);
    EXPECT_GT(narrow.height(), wide.height() * 1.8) << "wraps onto two lines";
    ShowGraphic spaced = latin;
    spaced.spans = {{"Hello", "", 40, "FFFFFF"}, {"world   ", "", 40, "FFFFFF"}};
    EXPECT_NEAR(measure(spaced, 2000).width(), wide.width(), 0.5) << "trailing spaces are not measured";

    QImage picture = widget(latin, QSize(600, 120));
    QRect ink;
    EXPECT_GT(inkPixels(picture, &ink), 500);
    EXPECT_LT(ink.left(), 20) << "left aligned";

    ShowGraphic arabic = latin;
    arabic.title = "مرحبا بالعالم";
    arabic.spans = ShowGraphic::spansFrom(arabic.title, "", 40, "FFFFFF");
    arabic.flow = ShowTextFlow::rtl;
    arabic.align = ShowTextAlign::right;
    const QSizeF arabicSize = measure(arabic, 2000);
    EXPECT_GT(arabicSize.width(), 100);
    picture = widget(arabic, QSize(600, 120));
    EXPECT_GT(inkPixels(picture, &ink), 500);
    EXPECT_GT(ink.right(), 560) << "right to left text sits at the right";

    // A long flowing text stays on one line.
    ShowGraphic flowing = latin;
    flowing.flow = ShowTextFlow::ltr;
    EXPECT_NEAR(measure(flowing, 50).height(), wide.height(), 1);

    // A line break in a span (a title design's name over its role) starts a new line; a
    // flowing text keeps one line with a space there.
    ShowGraphic twoLines = latin;
    twoLines.spans = {{"Hello\n", "", 40, "FFFFFF"}, {"world", "", 40, "FFFFFF"}};
    const QSizeF stacked = measure(twoLines, 2000);
    EXPECT_GT(stacked.height(), wide.height() * 1.8) << "the break is not drawn";
    EXPECT_LT(stacked.width(), wide.width() * 0.75);
    twoLines.flow = ShowTextFlow::ltr;
    EXPECT_NEAR(measure(twoLines, 2000).height(), wide.height(), 1);
    EXPECT_NEAR(measure(twoLines, 2000).width(), wide.width(), 1);

    // A word longer than its box (a German title on the narrower vertical stage, or in a small
    // box) breaks inside itself: all of it is drawn, none cut at the box's sides.
    for (const auto align : {ShowTextAlign::center, ShowTextAlign::left}) {
        ShowGraphic long_ = latin;
        long_.align = align;
        long_.spans = ShowGraphic::spansFrom("Die Gesellschaftskapitalerhöhung", "", 40, "FFFFFF");
        const QSizeF whole = measure(long_, 4000);
        const double width = whole.width() * 0.4;
        const QSizeF broken = measure(long_, width);
        EXPECT_LE(broken.width(), width + 0.5) << "the long word runs out of its box";
        EXPECT_GT(broken.height(), whole.height() * 2.5) << "the long word is not broken";
        const QSize box(static_cast<int>(width), static_cast<int>(broken.height() + 40));
        picture = widget(long_, box);
        int inkAll = inkPixels(picture, &ink), edges = 0;
        for (int y = 0; y < picture.height(); ++y)
            edges += qAlpha(picture.pixel(0, y)) > 60 || qAlpha(picture.pixel(picture.width() - 1, y)) > 60;
        EXPECT_GT(inkAll, 500);
        EXPECT_EQ(edges, 0) << "letters are cut at the box's sides";
    }

    // An outline is drawn behind the fill: a white text with a black outline has dark edges.
    ShowGraphic outlined = latin;
    outlined.textLook.outline = 3;
    picture = widget(outlined, QSize(600, 120));
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            dark += qAlpha(p) > 200 && qRed(p) < 40;
        }
    EXPECT_GT(dark, 200);
}

TEST(RasterWidgets, BoxesFitsAndCountdownPlate) {
    app();
    EXPECT_EQ(fitted({1920, 1080}, {0, 0, 100, 100}, ShowFitMode::fill), QRectF(50 - 177.77777777777777 / 2, 0, 177.77777777777777, 100));
    EXPECT_EQ(fitted({1920, 1080}, {0, 0, 100, 100}, ShowFitMode::fit), QRectF(0, 50 - 56.25 / 2, 100, 56.25));
    ShowGraphic countdown = ShowGraphic::make("c", ShowGraphicKind::widget, ShowWidgetKind::countdown);
    countdown.barHex = "FF0000";
    countdown.textLook = {};
    const QImage plate = widget(countdown, QSize(300, 120));
    // The untouched look gets a plate in the bar colour at 0.9.
    const QRgb middle = plate.pixel(150, 10);
    EXPECT_NEAR(qAlpha(middle), 230, 3);
    EXPECT_NEAR(qRed(middle), 230, 3);
    EXPECT_EQ(qGreen(middle), 0);
    // A caption sits above the digits in the same plate: two bands of text, the caption's
    // (38 % of the digits' size) the shorter, where the captionless digits make one.
    const auto bands = [](const QImage& picture) {
        std::vector<std::pair<int, int>> out;  // [first, last] rows with white ink
        for (int y = 0; y < picture.height(); ++y) {
            bool inked = false;
            for (int x = 0; x < picture.width() && !inked; ++x) inked = qGreen(picture.pixel(x, y)) > 150;
            if (inked && (out.empty() || out.back().second < y - 1)) out.push_back({y, y});
            else if (inked) out.back().second = y;
        }
        return out;
    };
    countdown.fontSize = 60;
    countdown.colorHex = "FFFFFF";
    countdown.title = "";
    EXPECT_EQ(bands(widget(countdown, QSize(400, 200))).size(), 1u);
    countdown.title = "  Starting soon ";
    const auto captioned = bands(widget(countdown, QSize(400, 200)));
    ASSERT_EQ(captioned.size(), 2u);
    EXPECT_LT(captioned[0].second - captioned[0].first, (captioned[1].second - captioned[1].first) * 0.7);
    EXPECT_NEAR((captioned[0].first + captioned[1].second) / 2.0, 100, 12) << "centred together";
    const QImage empty = widget(ShowGraphic::make("e", ShowGraphicKind::image, ShowWidgetKind::lowerThird), QSize(4, 4));
    EXPECT_EQ(empty.size(), QSize(8, 8)) << "at least 8 by 8";
    EXPECT_EQ(inkPixels(empty), 0);
}

TEST(RasterShapes, MaskOutlinesMatchTheirGeometry) {
    // Picture coordinates run y down: the heart's tip is below the centre, the star's top above.
    const QRectF box(0, 0, 200, 200);
    const double s = 100, g = 2 * s / 1.24, a = s / 0.975;
    const QRectF heart = maskPath(ShowImageMask::heart, box, 0).boundingRect();
    EXPECT_NEAR(heart.bottom(), 100 + 0.55 * g, 0.5) << "the tip at 0.55 g from the centre";
    EXPECT_NEAR(heart.top(), 100 - 0.55 * g, 2.0) << "the lobes reach about 0.55 g";
    const QRectF star = maskPath(ShowImageMask::star, box, 0).boundingRect();
    EXPECT_NEAR(star.top(), 100 - (-0.0955 * a + a), 0.5);
    const QRectF hexagon = maskPath(ShowImageMask::hexagon, box, 0).boundingRect();
    EXPECT_NEAR(hexagon.right(), 200, 0.01) << "the first vertex towards max x";
    EXPECT_NEAR(hexagon.height(), 2 * s * std::sin(M_PI / 3), 0.01);
    EXPECT_EQ(maskPath(ShowImageMask::circle, box, 0).boundingRect(), maskPath(ShowImageMask::ellipse, box, 0).boundingRect());
    const QRectF stadium = maskPath(ShowImageMask::rounded, QRectF(0, 0, 200, 40), 100).boundingRect();
    EXPECT_EQ(stadium, QRectF(0, 0, 200, 40));
}

TEST(RasterBackgrounds, AmbianceAndBrandMark) {
    ShowBackground solid;
    solid.kind = ShowBackgroundKind::solid;
    solid.colorHex = "336699";
    auto flat = ambiance(solid, {1920, 1080}, 12.5);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->size(), QSize(640, 360));
    EXPECT_EQ(flat->pixel(0, 0), flat->pixel(639, 359));
    EXPECT_EQ(flat->pixel(10, 10), qRgb(0x33, 0x66, 0x99));
    ShowBackground gradient = solid;
    gradient.kind = ShowBackgroundKind::gradient;
    gradient.color2Hex = "000000";
    auto ramp = ambiance(gradient, {1920, 1080}, 0);
    // 110 degrees: the first colour at the bottom, the second at the top.
    EXPECT_NEAR(qBlue(ramp->pixel(320, 355)) - qBlue(ramp->pixel(320, 5)), 91, 3);
    EXPECT_FALSE(ambiance(solid, {0, 0}, 0));

    QImage logo(100, 100, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::white);
    auto mark = brandMark(logo, ShowBrandStyle::watermark, {1920, 1080});
    ASSERT_TRUE(mark);
    QRect ink;
    for (int y = 0; y < mark->height(); ++y)
        for (int x = 0; x < mark->width(); ++x)
            if (qAlpha(mark->pixel(x, y)) > 128) ink |= QRect(x, y, 1, 1);
    EXPECT_NEAR(ink.width(), 453.6, 1.5);
    EXPECT_NEAR(ink.center().x(), 960, 1.5);
    EXPECT_NEAR(ink.center().y(), 540, 1.5);
    EXPECT_FALSE(brandMark(logo, ShowBrandStyle::none, {1920, 1080}));
    auto pattern = brandMark(logo, ShowBrandStyle::pattern, {1920, 1080});
    ASSERT_TRUE(pattern);
    int covered = 0;
    for (int y = 0; y < 1080; y += 4)
        for (int x = 0; x < 1920; x += 4) covered += qAlpha(pattern->pixel(x, y)) > 128;
    // 91.8-pixel logos every 220.32 by 238.68 pixels cover about 16 % of the canvas.
    EXPECT_NEAR(covered / (480.0 * 270.0), 91.8 * 91.8 / (220.32 * 238.68), 0.03);
}

TEST(RasterMotion, PosesFollowTheTable) {
    ShowGraphic layer = ShowGraphic::make("m", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hi");
    layer.textLook.box = ShowTextBox::solid;
    layer.textLag = true;
    const Rect box {100, 100, 200, 100};
    // Rest pose at 0.999 even with text lag.
    auto rest = motion(layer, box, 0.999, true, false);
    EXPECT_EQ(rest.box, box);
    EXPECT_EQ(rest.ink, 1);
    // Text lag at P = 0.5: the text runs at (0.5 - 0.4) / 0.6.
    EXPECT_NEAR(motion(layer, box, 0.5, true, false).ink, 1.0 / 6, 1e-9);
    layer.textLag = false;
    layer.animation = ShowGraphicMotion::slide;
    EXPECT_NEAR(motion(layer, box, 0, true, false).box.y, 100 - 60, 1e-9) << "a 100-point box slides 60 down";
    EXPECT_NEAR(motion(layer, {0, 0, 50, 20}, 0, true, false).box.y, -24, 1e-9) << "a 20-point box slides 24 down";
    layer.ease = ShowEase::spring;
    const auto spring = motion(layer, box, 0.65, true, false);
    EXPECT_NEAR(spring.box.y, 100 + 0.0447 * 60, 0.05) << "the spring passes its rest";
    EXPECT_EQ(spring.opacity, 1);
    layer.ease = ShowEase::smooth;
    layer.animation = ShowGraphicMotion::pop;
    auto pop = motion(layer, box, 0, true, false);
    EXPECT_NEAR(pop.box.width, 0.8 * 200, 1e-9);
    EXPECT_EQ(pop.opacity, 0);
    layer.animation = ShowGraphicMotion::elastic;
    EXPECT_NEAR(motion(layer, box, 0, true, false).box.width, 0.7525 * 200, 1e-6);
    layer.animation = ShowGraphicMotion::flicker;
    EXPECT_EQ(motion(layer, box, 0.25, true, false).opacity, 0.1);
    EXPECT_EQ(motion(layer, box, 0.95, true, false).opacity, 1);
    layer.animation = ShowGraphicMotion::typewriter;
    auto typed = motion(layer, box, 0.5, true, false);
    ASSERT_TRUE(typed.reveal);
    EXPECT_FALSE(typed.reveal->cascade);
    ShowGraphic picture = ShowGraphic::make("p", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    picture.animation = ShowGraphicMotion::typewriter;
    auto asWipe = motion(picture, box, 0.5, true, false);
    EXPECT_FALSE(asWipe.reveal) << "typewriter on a picture behaves as wipe";
    EXPECT_LT(asWipe.look.width, 1);
    picture.rotation = 10;
    EXPECT_FALSE(isPlain(picture));
    EXPECT_EQ(aabb({0, 0, 100, 50}, 90).width, 50);
    const Rect turned = aabb({0, 0, 100, 50}, 90);
    EXPECT_NEAR(turned.x, 25, 1e-9);
    EXPECT_NEAR(turned.y, -25, 1e-9);
    EXPECT_NEAR(turned.height, 100, 1e-9);
    EXPECT_EQ(aabb({0, 0, 100, 50}, 360.2), Rect(0, 0, 100, 50));
}

TEST(RasterMotion, TheDrawCarriesThePoseFade) {
    app();
    ShowGraphic layer = ShowGraphic::make("f", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hi");
    layer.animation = ShowGraphicMotion::fade;
    ShowLayerDrawRequest request;
    request.layer = &layer;
    request.box = {100, 100, 400, 100};
    const auto rasterize = makeRasterizer();
    for (double progress : {0.0, 0.5, 1.0}) {
        request.progress = progress;
        const auto draw = rasterize(request);
        ASSERT_TRUE(draw);
        EXPECT_NEAR(draw->alpha, motion(layer, request.box, progress, true, false).opacity, 1e-9) << progress;
    }
    request.progress = 0.5;
    EXPECT_LT(rasterize(request)->alpha, 1);
}

TEST(RasterText, RevealsKeepTheLayout) {
    app();
    ShowGraphic layer = ShowGraphic::make("r", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hello world");
    layer.spans = ShowGraphic::spansFrom("Hello world", "", 40, "FFFFFF");
    WidgetContext none;
    none.reveal = ShowTextReveal {0, false, false};
    EXPECT_EQ(inkPixels(widget(layer, QSize(600, 120), none)), 0) << "typewriter at 0 shows nothing";
    WidgetContext all;
    all.reveal = ShowTextReveal {1, false, false};
    const int full = inkPixels(widget(layer, QSize(600, 120), all));
    EXPECT_EQ(full, inkPixels(widget(layer, QSize(600, 120))));
    WidgetContext half;
    half.reveal = ShowTextReveal {0.5, false, true};
    QRect shown, whole;
    const int some = inkPixels(widget(layer, QSize(600, 120), half), &shown);
    inkPixels(widget(layer, QSize(600, 120)), &whole);
    EXPECT_GT(some, 0);
    EXPECT_LT(some, full);
    EXPECT_EQ(shown.left(), whole.left()) << "revealed text stays in place";
}

TEST(RasterTicker, StripRepeatsTheTextEveryTile) {
    app();
    ShowGraphic ticker = ShowGraphic::make("t", ShowGraphicKind::widget, ShowWidgetKind::ticker, "Breaking news");
    ticker.spans = ShowGraphic::spansFrom("Breaking news", "", 30, "FFFFFF");
    const QSizeF measured = measure(ticker, 1e6);
    auto strip = marqueeStrip(ticker, {1000, 60}, 1, true);
    ASSERT_TRUE(strip);
    const int tile = static_cast<int>(std::ceil(measured.width() + 72));
    EXPECT_EQ(strip->width(), 1000 + tile);
    EXPECT_EQ(strip->height(), 60);
    EXPECT_EQ(marqueeStrip(ticker, {1000, 4000}, 1, true)->height(), 2160);
    EXPECT_EQ(marqueeStrip(ticker, {1000, 3}, 1, true)->height(), 8);
    // A ticker with no flow and a lower third that flows both become the scrolling bar.
    ticker.flow = ShowTextFlow::none;
    EXPECT_EQ(widget(ticker, {1000, 60}).width(), 1000 + tile);
    ShowGraphic flowing = ticker;
    flowing.widget = ShowWidgetKind::lowerThird;
    flowing.flow = ShowTextFlow::ltr;
    EXPECT_EQ(widget(flowing, {1000, 60}).width(), 1000 + tile);
    // The same column one tile apart looks alike.
    int same = 0, lit = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < tile; ++x) {
            const bool a = qRed(strip->pixel(x, y)) > 200, b = qRed(strip->pixel(x + tile, y)) > 200;
            lit += a;
            same += a && b;
        }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(same, lit);
    ticker.title.clear();
    ticker.spans.clear();
    EXPECT_TRUE(marqueeStrip(ticker, {1000, 60}, 1, true)) << "an empty ticker shows the studio's name";
}

// A warmed picture layer's picture is decoded on the warmer's worker: it is there once the
// file is gone.
TEST(RasterWarm, ALayerIsPreparedOnAWorker) {
    app();
    const auto dir = std::filesystem::temp_directory_path() / ("korvessa-raster-warm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "logo.png";
    QImage logo(64, 32, QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(200, 30, 30));
    ASSERT_TRUE(logo.save(QString::fromStdString(file.string())));
    auto layer = ShowGraphic::make("logo", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    layer.assetID = "logo.png";
    {
        LayerWarmer warmer;
        warmer.warm(layer, {320, 160}, file);
        warmer.warm(layer, {320, 160}, file);  // the newest request of a layer stands for both
        warmer.settle();
    }
    std::filesystem::remove_all(dir);
    const QImage kept = image(file);
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept.size(), logo.size());
    EXPECT_EQ(QColor(kept.pixel(10, 10)), QColor(200, 30, 30));
}

TEST(RasterWidgets, CardsPlatesTitlesAndTheLogoPlaceholder) {
    app();
    const auto card = [](ShowWidgetKind kind, const std::string& title, const std::string& subtitle) {
        ShowGraphic layer = ShowGraphic::make("w", ShowGraphicKind::widget, kind);
        layer.title = title;
        layer.subtitle = subtitle;
        layer.barHex = "0000FF";
        layer.colorHex = "FFFFFF";
        return layer;
    };
    // White text rows (red channel above the plate's 0) within a band of rows.
    const auto textRows = [](const QImage& picture, int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qRed(picture.pixel(x, y)) > 120) {
                    ++rows;
                    break;
                }
        return rows;
    };
    const QSize size(400, 120);
    // The plate: titleCard at 0.72, the other cards at 0.82; corners 4 for a lower third.
    struct Plate {
        ShowWidgetKind kind;
        int alpha;
    };
    for (const Plate& row : {Plate {ShowWidgetKind::titleCard, 184}, Plate {ShowWidgetKind::lowerThird, 209},
                             Plate {ShowWidgetKind::social, 209}, Plate {ShowWidgetKind::nameTag, 209}}) {
        const QImage picture = widget(card(row.kind, "T", ""), size);
        EXPECT_NEAR(qAlpha(picture.pixel(200, 115)), row.alpha, 2) << static_cast<int>(row.kind);
        EXPECT_NEAR(qBlue(picture.pixel(200, 115)), row.alpha, 2);
    }
    EXPECT_EQ(qAlpha(widget(card(ShowWidgetKind::lowerThird, "", ""), size).pixel(0, 0)), 0) << "rounded corner";

    // A lower third without a subtitle draws its title from the top of the text area; with one,
    // the subtitle fills the lower half.
    const QImage alone = widget(card(ShowWidgetKind::lowerThird, "Evening News", ""), size);
    EXPECT_GT(textRows(alone, 10, 40), 5);
    EXPECT_EQ(textRows(alone, 62, 120), 0);
    const QImage both = widget(card(ShowWidgetKind::lowerThird, "Evening News", "Live from the studio"), size);
    EXPECT_GT(textRows(both, 10, 40), 5);
    EXPECT_GT(textRows(both, 62, 110), 3);

    // The subtitle is set in the medium weight of the system font: its ink is that of the
    // medium weight at 11 pixels (the least it takes, on a plate this low), not of the heavier
    // fallback weight of other texts.
    const QSize low(400, 60);
    const QImage small = widget(card(ShowWidgetKind::lowerThird, "Evening News", "Live from the studio"), low);
    const auto ink = [](const QImage& picture, int top, int bottom) {
        long sum = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < picture.width(); ++x) sum += qRed(picture.pixel(x, y));
        return sum;
    };
    const auto written = [&](QFont::Weight weight) {
        QImage line(low, QImage::Format_ARGB32_Premultiplied);
        line.fill(Qt::transparent);
        QFont f;
        f.setPixelSize(11);
        f.setWeight(weight);
        QPainter p(&line);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255, 217));
        p.drawText(QPointF(12, 45), "Live from the studio");
        p.end();
        return ink(line, 0, low.height());
    };
    const long medium = written(QFont::Medium), heavy = written(QFont::DemiBold);
    if (medium != heavy) {
        const long shown = ink(small, 31, low.height());  // white text on a plate without red
        EXPECT_LT(std::abs(shown - medium), std::abs(shown - heavy)) << shown << " " << medium << " " << heavy;
    }

    // The lines are sized to the plate: across a wide stage's lower third (883 x 151) the name
    // and the second line stand as tall in their plate as on a plate half its size, and a name
    // too long for its plate is set smaller, on one line.
    const auto inkRows = [&](const QImage& picture, bool upper) {
        const int mid = picture.height() / 2;
        return upper ? textRows(picture, 0, mid) : textRows(picture, mid, picture.height());
    };
    const ShowGraphic doctor = card(ShowWidgetKind::lowerThird, "Dr. Mira Solberg-Hansen", "Radiology, T2 Clinic");
    const QImage wide = widget(doctor, QSize(883, 151)), half = widget(doctor, QSize(442, 76));
    EXPECT_GE(inkRows(wide, true), 28) << "the name is set small on a wide plate";
    EXPECT_GE(inkRows(wide, false), 15) << "the second line is set small on a wide plate";
    EXPECT_NEAR(inkRows(wide, true), 2 * inkRows(half, true), 6);
    const QImage narrow = widget(doctor, QSize(260, 151));
    int right = 0;
    for (int y = 0; y < narrow.height() / 2; ++y)
        for (int x = 0; x < narrow.width(); ++x)
            if (qRed(narrow.pixel(x, y)) > 120) right = std::max(right, x);
    EXPECT_LT(right, narrow.width() - 12) << "the name runs out of its plate";
    EXPECT_LT(inkRows(narrow, true), inkRows(wide, true)) << "the name kept its size and wrapped";

    // A name tag shows the box's name, else its title, else "Camera".
    WidgetContext named;
    named.boxName = "Anna";
    EXPECT_EQ(widget(card(ShowWidgetKind::nameTag, "Ignored", ""), size, named), widget(card(ShowWidgetKind::nameTag, "Anna", ""), size));
    EXPECT_EQ(widget(card(ShowWidgetKind::nameTag, "", ""), size), widget(card(ShowWidgetKind::nameTag, "Camera", ""), size));

    // A station logo without its picture: a plate of the bar colour with corners of 6.
    const QImage logo = widget(card(ShowWidgetKind::logoBug, "", ""), QSize(60, 40));
    EXPECT_EQ(logo.pixel(30, 20), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);
    EXPECT_EQ(logo.pixel(6, 0), qRgba(0, 0, 255, 255));
}

// Gradient text paints its glyphs; an outline stays in its own colour around them.
TEST(RasterText, GradientTextKeepsItsOutlineColour) {
    app();
    ShowGraphic layer = ShowGraphic::make("g", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "HOW");
    layer.spans = ShowGraphic::spansFrom("HOW", "", 80, "FF0000");
    layer.colorHex = "FF0000";
    layer.textLook.box = ShowTextBox::none;
    layer.textLook.shadow = 0;
    layer.textLook.fill = ShowTextFill::gradient;
    layer.textLook.fill2Hex = "0000FF";
    const auto count = [](const QImage& picture, auto test) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (const QRgb p = picture.pixel(x, y); qAlpha(p) > 200 && test(p)) ++n;
        return n;
    };
    const auto green = [](QRgb p) { return qGreen(p) > 180 && qRed(p) < 60 && qBlue(p) < 60; };
    const auto painted = [](QRgb p) { return qGreen(p) < 60 && (qRed(p) > 100 || qBlue(p) > 100); };
    const QImage plain = widget(layer, QSize(500, 160));
    EXPECT_EQ(count(plain, green), 0);
    EXPECT_GT(count(plain, painted), 200);
    layer.textLook.outline = 4;
    layer.textLook.outlineHex = "00FF00";
    const QImage outlined = widget(layer, QSize(500, 160));
    EXPECT_GT(count(outlined, green), 100) << "the outline shows in its colour";
    EXPECT_GT(count(outlined, painted), 200) << "the glyphs keep the gradient";
}
