#include "Korvessa/Dicom/DicomPainter.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvessa;

namespace {
struct Canvas {
    PixelBuffer buffer;
    explicit Canvas(int w, int h, std::uint8_t level = 128) {
        buffer = PixelBuffer::create(w, h, PixelFormat::bgra);
        for (int y = 0; y < h; ++y) {
            auto* row = buffer.plane(0).data() + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
            for (int x = 0; x < w; ++x) {
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = level;
                row[x * 4 + 3] = 255;
            }
        }
    }
    // Blue, green, red.
    std::array<int, 3> at(int x, int y) const {
        const auto* p = buffer.plane(0).data() + static_cast<std::size_t>(y) * buffer.bytesPerRow(0) + static_cast<std::size_t>(x) * 4;
        return {p[0], p[1], p[2]};
    }
};

DicomPaint paintFor(int side, double spacing) {
    DicomPaint paint;
    paint.geometry = {static_cast<double>(side), static_cast<double>(side), {}, 1};
    paint.info.frames = 10;
    paint.info.columns = paint.info.rows = side;
    paint.info.mask = 0xFFFF;
    paint.info.modality = "CT";
    paint.info.description = std::string(50, 'd');
    paint.info.sliceThickness = 2.5;
    if (spacing > 0) {
        paint.info.spacingKind = 1;
        paint.info.rowSpacing = paint.info.columnSpacing = spacing;
    }
    paint.frames = 10;
    paint.frame = 4;
    paint.window = {40, 400};
    return paint;
}

bool yellowish(std::array<int, 3> bgr) { return bgr[2] > 200 && bgr[1] > 160 && bgr[0] < 120; }
} // namespace

TEST(DicomPainterTest, ScaleBarOfFiveCentimetres) {
    test::ensureApplication();
    auto paint = paintFor(1000, 0.5);
    const auto bar = DicomPainter::scaleBar(paint, 1000);
    ASSERT_TRUE(bar);
    EXPECT_DOUBLE_EQ(bar->millimetres, 50);
    EXPECT_DOUBLE_EQ(bar->pixels, 100);
    EXPECT_EQ(bar->label, "5 cm");

    Canvas canvas(1000, 1000, 0);
    paint.edit.infoShown = false;
    DicomPainter::draw(paint, canvas.buffer);
    const double ui = 1000 / 640.0;
    const int y = static_cast<int>(1000 - 22 * ui);
    const int x1 = static_cast<int>(1000 - 16 * ui);
    for (int x = x1 - 95; x <= x1 - 5; x += 10) EXPECT_GT(canvas.at(x, y)[1], 200) << x;
    EXPECT_LT(canvas.at(x1 - 110, y)[1], 30);
    EXPECT_LT(canvas.at(x1 + 10, y)[1], 30);

    // Zooming in steps the bar down; kind 0 draws none; detector spacing reads "≈ ".
    paint.geometry.view.zoom = 2.5;
    EXPECT_EQ(DicomPainter::scaleBar(paint, 1000)->label, "2 cm");
    paint.geometry.view.zoom = 5;
    EXPECT_EQ(DicomPainter::scaleBar(paint, 1000)->label, "1 cm");
    paint.geometry.view.zoom = 10;
    EXPECT_EQ(DicomPainter::scaleBar(paint, 1000)->label, "5 mm");
    paint.info.spacingKind = 2;
    EXPECT_EQ(DicomPainter::scaleBar(paint, 1000)->label, "\u2248 5 mm");
    paint.info.spacingKind = 0;
    EXPECT_FALSE(DicomPainter::scaleBar(paint, 1000));

    // A quarter turn follows the rows for non-square pixels.
    auto turned = paintFor(1000, 0.5);
    turned.info.rowSpacing = 1.0;
    turned.geometry.view.rotation = 1;
    EXPECT_EQ(DicomPainter::scaleBar(turned, 1000)->label, "10 cm");
}

TEST(DicomPainterTest, InfoBoxes) {
    test::ensureApplication();
    auto paint = paintFor(640, 0);
    paint.location = -12.34;
    EXPECT_EQ(DicomPainter::infoLeft(paint),
              (std::vector<std::string> {"CT  " + std::string(36, 'd'), "Im 5/10", "Loc -12.3 mm", "Thk 2.5 mm"}));
    EXPECT_EQ(DicomPainter::infoRight(paint), std::vector<std::string> {"W 400  L 40"});
    paint.frames = 1;
    paint.location.reset();
    EXPECT_EQ(DicomPainter::infoLeft(paint).size(), 1u);
    paint.info.color = true;
    EXPECT_TRUE(DicomPainter::infoRight(paint).empty());
    paint.edit.view.zoom = 2;
    EXPECT_EQ(DicomPainter::infoRight(paint), std::vector<std::string> {"Zoom 2.0\u00d7"});

    // Drawn: dark boxes at both top corners with white text, the middle untouched.
    auto grey = paintFor(640, 0);
    Canvas canvas(640, 640);
    DicomPainter::draw(grey, canvas.buffer);
    EXPECT_LT(canvas.at(10, 10)[1], 60);
    EXPECT_LT(canvas.at(628, 14)[1], 60);
    EXPECT_EQ(canvas.at(320, 320)[1], 128);
    int white = 0;
    for (int y = 8; y < 40; ++y)
        for (int x = 8; x < 200; ++x) white += canvas.at(x, y)[1] > 220;
    EXPECT_GT(white, 20);
}

TEST(DicomPainterTest, LengthShowsOnlyOnItsFrame) {
    test::ensureApplication();
    auto paint = paintFor(640, 0.5);
    paint.edit.infoShown = false;
    paint.edit.scaleShown = false;
    DicomAnnotation line {QUuid::createUuid(), DicomShape::length, 4, {{100, 300}, {500, 300}}, {}};
    paint.edit.annotations = {line};
    Canvas shown(640, 640, 0);
    auto lines = DicomPainter::draw(paint, shown.buffer);
    EXPECT_TRUE(yellowish(shown.at(300, 300)));
    EXPECT_TRUE(lines.empty());  // nothing selected, no draft

    paint.edit.selected = line.id;
    Canvas selected(640, 640, 0);
    lines = DicomPainter::draw(paint, selected.buffer);
    EXPECT_EQ(lines, std::vector<std::string> {"20.00 cm"});
    EXPECT_FALSE(yellowish(selected.at(300, 300)));  // the selection colour

    paint.frame = 3;
    Canvas other(640, 640, 0);
    lines = DicomPainter::draw(paint, other.buffer);
    EXPECT_TRUE(lines.empty());
    for (int x = 90; x < 520; x += 5) EXPECT_EQ(other.at(x, 300)[2], 0) << x;
}

TEST(DicomPainterTest, DraftsAndDegenerateShapes) {
    test::ensureApplication();
    auto paint = paintFor(640, 0);
    paint.edit.infoShown = false;
    // A length whose ends coincide draws and measures zero.
    paint.edit.draft = DicomAnnotation {QUuid::createUuid(), DicomShape::length, 4, {{50, 50}, {50, 50}}, {}};
    Canvas a(640, 640, 0);
    EXPECT_EQ(DicomPainter::draw(paint, a.buffer), std::vector<std::string> {"0.0 px"});
    // An angle draft with two points and the pointer shows a live angle.
    paint.edit.draft = DicomAnnotation {QUuid::createUuid(), DicomShape::angle, 4, {{100, 50}, {50, 50}}, {}};
    paint.edit.hover = DicomPoint {50, 100};
    Canvas b(640, 640, 0);
    EXPECT_EQ(DicomPainter::draw(paint, b.buffer), std::vector<std::string> {"90.0\u00b0"});
    // With one point and the pointer: a segment, no label.
    paint.edit.draft->points.pop_back();
    Canvas c(640, 640, 0);
    EXPECT_TRUE(DicomPainter::draw(paint, c.buffer).empty());
    EXPECT_DOUBLE_EQ(DicomGeometry({1280, 720, {}, 1}).ui(), 1.125);
}
