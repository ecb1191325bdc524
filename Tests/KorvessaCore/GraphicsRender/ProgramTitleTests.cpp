// A title design on both programs, drawn by the real rasteriser: the vertical stage shows the
// scene's own layers at the size the main stage gives them, fitted to its narrower width.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "../Graphics/StoreFixture.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"

using namespace korvessa;

namespace {

void guiApplication() {
    static int argc = 1;
    static char name[] = "program-title-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* instance = new QGuiApplication(argc, argv);
    (void)instance;
}

// The white name line's ink in the drawn band, in stage pixels: its height, and the gap left
// between its right end and the band's right edge.
struct Ink {
    double height = 0;
    double rightGap = 0;
};
Ink whiteInk(const ShowOverlayDraw& draw) {
    const QImage picture = draw.image.convertToFormat(QImage::Format_ARGB32);
    int top = picture.height(), bottom = -1, right = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                right = std::max(right, x);
            }
        }
    if (bottom < 0) return {};
    const double scale = draw.rect.height / picture.height();
    return {(bottom - top + 1) * scale, (picture.width() - 1 - right) * draw.rect.width / picture.width()};
}

} // namespace

TEST(ProgramTitles, ALowerThirdKeepsItsSizeRelativeToTheStageOnTheVerticalProgram) {
    guiApplication();
    test::DrivenStore d;
    ShowGraphicsStore& store = *d.store;
    ShowGraphicRaster::attach(store);
    const Size main {1920, 1080}, vertical {1080, 1920};
    // The design's layers as the editor adds them on a stage of this size.
    const auto designed = [](Size stage) {
        std::vector<ShowGraphic> layers;
        for (ShowTitleTemplates::Layer part : ShowTitleTemplates::layers(ShowTitleTemplate::lowerThird)) {
            ShowGraphic& g = part.graphic;
            g.animation = ShowGraphicMotion::none;
            if (!part.keepsBox) {
                ShowTextFitting::hugText(g, stage);
                g.norm.x = part.position.x;
                g.norm.y = part.position.y;
            }
            layers.push_back(g);
        }
        return layers;
    };
    const std::vector<ShowGraphic> layers = designed(main);
    ASSERT_EQ(layers.size(), 1u);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = layers; });

    const auto landscape = store.snapshot("S", {}, main, {0, 0, main.width, main.height}, false);
    const auto portrait = store.channelSnapshot(1, "S", {}, vertical, {0, 0, vertical.width, vertical.height});
    ASSERT_EQ(landscape.overlays.size(), 1u);
    ASSERT_EQ(portrait.overlays.size(), 1u);
    const Ink wide = whiteInk(landscape.overlays[0]), tall = whiteInk(portrait.overlays[0]);
    ASSERT_GT(wide.height, 20) << "the name is drawn on the main program";
    ASSERT_GT(tall.height, 8) << "the name is drawn on the vertical program";
    // The same share of the stage's width (the side a title runs along) on both programs.
    EXPECT_NEAR(tall.height / vertical.width, wide.height / main.width, 0.15 * wide.height / main.width);
    // The whole name stays inside its band, with the band's padding on the right as on the main program.
    EXPECT_GT(tall.rightGap, 0.5 * wide.rightGap * vertical.width / main.width);

    // A vertical set of its own is drawn as it is: its layers were sized on the vertical stage.
    store.update("S.v", false, false, [&](ShowSetGraphics& s) { s.overlays = designed(vertical); });
    const auto own = store.channelSnapshot(1, "S", {}, vertical, {0, 0, vertical.width, vertical.height});
    ASSERT_EQ(own.overlays.size(), 1u);
    EXPECT_NEAR(whiteInk(own.overlays[0]).height, wide.height, 0.1 * wide.height);
}

// A long German title added on the main stage, on both programs and in a small box: every
// letter of every line is drawn, none cut at the picture's sides.
TEST(ProgramTitles, ALongTitleIsDrawnWholeOnTheVerticalProgramAndInASmallBox) {
    guiApplication();
    test::DrivenStore d;
    ShowGraphicsStore& store = *d.store;
    ShowGraphicRaster::attach(store);
    const Size main {1920, 1080}, vertical {1080, 1920};
    const std::string title = "Willkommen zur Jahreshauptversammlung der Gesellschaftskapitalerhöhung im Rathaus";
    const auto added = [&](Size stage, double fontSize, double runs) {
        ShowGraphic g = ShowGraphic::make("t", ShowGraphicKind::text, ShowWidgetKind::titleCard, title);
        g.animation = ShowGraphicMotion::none;
        g.norm = {0.08, 0.38, 0.84, 0.22};
        g.fontSize = fontSize;
        g.align = ShowTextAlign::center;
        g.spans = ShowGraphic::spansFrom(title, "", runs, "FFFFFF");
        g.textLook.shadow = 0.55;
        ShowTextFitting::hugText(g, stage);
        return g;
    };
    const auto edges = [](const ShowOverlayDraw& draw) {
        const QImage picture = draw.image.convertToFormat(QImage::Format_ARGB32);
        int cut = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x : {0, 1, picture.width() - 2, picture.width() - 1})
                cut += qAlpha(picture.pixel(x, y)) > 150 && qRed(picture.pixel(x, y)) > 150;
        return cut;
    };
    const ShowGraphic g = added(main, 75.6, 56.7);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {g}; });
    const auto landscape = store.snapshot("S", {}, main, {0, 0, main.width, main.height}, false);
    const auto portrait = store.channelSnapshot(1, "S", {}, vertical, {0, 0, vertical.width, vertical.height});
    ASSERT_EQ(landscape.overlays.size(), 1u);
    ASSERT_EQ(portrait.overlays.size(), 1u);
    EXPECT_EQ(edges(landscape.overlays[0]), 0) << "cut on the main program";
    EXPECT_EQ(edges(portrait.overlays[0]), 0) << "cut on the vertical program";

    // Added into a small selected box (192 x 162 px), as the editor sizes text for a box.
    ShowContainer box;
    box.id = "b";
    box.x = 0.7;
    box.y = 0.1;
    box.w = 0.1;
    box.h = 0.15;
    ShowGraphic small = added(Size {192, 162}, 24, 18);
    small.boxID = "b";
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {small}; });
    const auto inBox = store.snapshot("S", {box}, main, {0, 0, main.width, main.height}, false);
    ASSERT_EQ(inBox.overlays.size(), 1u);
    EXPECT_EQ(edges(inBox.overlays[0]), 0) << "cut in the small box";
}

// A word longer than its box is broken with a hyphen, at the same place on the main stage, on
// the vertical one (whose text is the main stage's, scaled) and on a small preview; no letter
// is lost in the breaks.
TEST(ProgramTitles, ALongWordBreaksWithAHyphenAtTheSamePlaceOnEveryStage) {
    guiApplication();
    const std::string title = "Die Deutsche Rentenversicherungsgesellschaft";
    ShowGraphic g = ShowGraphic::make("t", ShowGraphicKind::text, ShowWidgetKind::titleCard, title);
    g.align = ShowTextAlign::center;
    g.spans = ShowGraphic::spansFrom(title, "", 75.6, "FFFFFF");
    const double width = 0.2 * 1920;
    const auto main = ShowGraphicRaster::lines(g, width);
    ASSERT_GE(main.size(), 3u);
    for (const double scale : {1080.0 / 1920, 0.37, 0.21}) {
        SCOPED_TRACE(scale);
        ShowGraphic scaled = g;
        ShowTextFitting::scaleFonts(scaled, scale);
        EXPECT_EQ(ShowGraphicRaster::lines(scaled, width * scale), main);
    }
    std::string joined;
    int hyphens = 0;
    bool glued = true;
    for (std::string line : main) {
        joined += glued ? "" : " ";
        glued = line.ends_with("-");
        if (glued) {
            ++hyphens;
            line.pop_back();
        }
        joined += line;
    }
    EXPECT_GE(hyphens, 1) << "the long word was broken without a hyphen";
    EXPECT_EQ(joined, title);
}

// The lower third widget on both programs: its name and second line are sized to its plate,
// and on the vertical stage the plate keeps the shape it has on the main one, so it covers no
// more of the picture above it.
TEST(ProgramTitles, ALowerThirdPlateKeepsItsShapeAndItsTextOnTheVerticalProgram) {
    guiApplication();
    test::DrivenStore d;
    ShowGraphicsStore& store = *d.store;
    ShowGraphicRaster::attach(store);
    const Size main {1920, 1080}, vertical {1080, 1920};
    ShowGraphic plate = ShowGraphic::make("l", ShowGraphicKind::widget, ShowWidgetKind::lowerThird, "Dr. Mira Solberg-Hansen");
    plate.subtitle = "Radiology, T2 Clinic";
    plate.animation = ShowGraphicMotion::none;
    plate.norm = {0.04, 0.06, 0.46, 0.14};
    ShowGraphic title = ShowGraphic::make("t", ShowGraphicKind::text, ShowWidgetKind::titleCard, "Evening News");
    title.animation = ShowGraphicMotion::none;
    title.norm = {0.04, 0.22, 0.5, 0.12};
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {plate, title}; });
    const auto landscape = store.snapshot("S", {}, main, {0, 0, main.width, main.height}, false);
    const auto portrait = store.channelSnapshot(1, "S", {}, vertical, {0, 0, vertical.width, vertical.height});
    ASSERT_EQ(landscape.overlays.size(), 2u);
    ASSERT_EQ(portrait.overlays.size(), 2u);
    const auto shape = [](const ShowOverlayDraw& draw) { return draw.rect.width / draw.rect.height; };
    EXPECT_NEAR(shape(portrait.overlays[0]), shape(landscape.overlays[0]), 0.05 * shape(landscape.overlays[0]));
    EXPECT_NEAR(portrait.overlays[0].rect.width / vertical.width, landscape.overlays[0].rect.width / main.width, 0.01);
    // The title above the plate on the main stage stays clear of it on the vertical one.
    const Rect& band = portrait.overlays[0].rect;
    const Rect& above = portrait.overlays[1].rect;
    EXPECT_FALSE(band.y < above.y + above.height && above.y < band.y + band.height) << "the plate covers the title";
    // The name stands a fifth of its plate high on the main stage, as it does on the vertical one.
    const Ink wide = whiteInk(landscape.overlays[0]), tall = whiteInk(portrait.overlays[0]);
    EXPECT_GT(wide.height / landscape.overlays[0].rect.height, 0.2) << "the name is small in its plate";
    EXPECT_GT(tall.height / portrait.overlays[0].rect.height, 0.2) << "the name is small in its plate";
}
