#include "Korvessa/Dicom/DicomHit.hpp"
#include "Korvessa/Dicom/DicomMeasure.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvessa;

namespace {
DicomAnnotation make(DicomShape shape, std::vector<DicomPoint> points, std::string text = {}) {
    return {QUuid::createUuid(), shape, 0, std::move(points), std::move(text)};
}

DicomSeries::Info greyInfo(int columns = 64, int rows = 64) {
    DicomSeries::Info info;
    info.frames = 1;
    info.columns = columns;
    info.rows = rows;
    info.mask = 0xFFFF;
    info.modality = "MR";
    return info;
}

std::vector<std::uint8_t> words(const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
} // namespace

TEST(DicomEdit, ToolsShapesAndStore) {
    EXPECT_FALSE(dicomToolFromRawValue(12));
    EXPECT_FALSE(dicomToolFromRawValue(-1));
    EXPECT_EQ(shapeOf(DicomTool::length), DicomShape::length);
    EXPECT_EQ(shapeOf(DicomTool::text), DicomShape::text);
    EXPECT_FALSE(shapeOf(DicomTool::select));
    EXPECT_FALSE(dicomShapeFromRawValue("Length"));
    EXPECT_EQ(dicomShapeFromRawValue("rect"), DicomShape::rect);

    const auto a = make(DicomShape::length, {{1, 1}, {2, 2}});
    auto b = a;
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);

    EXPECT_TRUE(DicomEditStore::load("never#").empty());
    DicomEditStore::save({a}, "k#1");
    DicomEditStore::save({a, b}, "k#1");  // the last save wins
    EXPECT_EQ(DicomEditStore::load("k#1").size(), 2u);
    DicomEditStore::save({}, "k#1");
    EXPECT_TRUE(DicomEditStore::load("k#1").empty());
}

TEST(DicomHitTest, Table) {
    const DicomGeometry g {640, 360, {}, 1};  // ui 1, tolerance 11
    EXPECT_DOUBLE_EQ(DicomGeometry({1920, 1080, {}, 1}).ui(), 1.6875);

    const auto line = make(DicomShape::length, {{100, 100}, {300, 100}});
    EXPECT_EQ(DicomHit::test({line}, std::nullopt, {105, 108}, g), (DicomHit::Result {line.id, 0}));
    EXPECT_EQ(DicomHit::test({line}, std::nullopt, {200, 108}, g), (DicomHit::Result {line.id, std::nullopt}));
    EXPECT_FALSE(DicomHit::test({line}, std::nullopt, {200, 112}, g));

    auto incomplete = make(DicomShape::angle, {{10, 10}, {50, 50}});
    EXPECT_FALSE(DicomHit::test({incomplete}, std::nullopt, {10, 10}, g));
    EXPECT_TRUE(DicomHit::handles(incomplete).empty());

    const auto big = make(DicomShape::rect, {{50, 50}, {400, 300}});
    const auto ellipse = make(DicomShape::ellipse, {{50, 50}, {400, 300}});
    EXPECT_TRUE(DicomHit::test({big}, std::nullopt, {200, 170}, g));
    EXPECT_TRUE(DicomHit::test({ellipse}, std::nullopt, {200, 170}, g));
    EXPECT_EQ(DicomHit::handles(big).size(), 4u);

    // The selected one wins where it overlaps a newer one.
    const auto newer = make(DicomShape::rect, {{60, 60}, {390, 290}});
    EXPECT_EQ(DicomHit::test({big, newer}, std::nullopt, {200, 170}, g)->id, newer.id);
    EXPECT_EQ(DicomHit::test({big, newer}, big.id, {200, 170}, g)->id, big.id);

    const auto probe = make(DicomShape::probe, {{100, 100}});
    EXPECT_EQ(DicomHit::test({probe}, std::nullopt, {110, 100}, g)->handle, 0);
    EXPECT_EQ(DicomHit::test({probe}, std::nullopt, {115, 100}, g)->handle, std::nullopt);
    EXPECT_FALSE(DicomHit::test({probe}, std::nullopt, {117, 100}, g));

    const auto note = make(DicomShape::text, {{10, 10}}, "a\nb\nc");
    EXPECT_DOUBLE_EQ(DicomPainter::estimatedLabelSize(note.text, 2).height, 10 * 2 + 52.5 * 2);
    EXPECT_TRUE(DicomHit::test({note}, std::nullopt, {20, 60}, g));

    // Handle 1 past the opposite corner flips the rectangle without error.
    const auto flipped = DicomHit::moved(big, 1, {10, 400});
    EXPECT_EQ(flipped.points[0], (DicomPoint {50, 400}));
    EXPECT_EQ(flipped.points[1], (DicomPoint {10, 300}));
    EXPECT_EQ(DicomHit::moved(line, 5, {0, 0}), line);
    EXPECT_DOUBLE_EQ(DicomHit::distance({3, 4}, {0, 0}, {0, 0}), 5);
    EXPECT_EQ(DicomHit::translated(line, {1, 2}).points[1], (DicomPoint {301, 102}));
}

TEST(DicomMeasureTest, LengthsAreasAngles) {
    auto info = greyInfo();
    EXPECT_EQ(DicomMeasure::length({0, 0}, {200, 0}, info), "200.0 px");
    info.spacingKind = 1;
    info.rowSpacing = info.columnSpacing = 0.5;
    EXPECT_EQ(DicomMeasure::length({0, 0}, {200, 0}, info), "10.00 cm");
    info.rowSpacing = info.columnSpacing = 0.4;
    EXPECT_EQ(DicomMeasure::length({0, 0}, {200, 0}, info), "80.0 mm");
    info.spacingKind = 2;
    EXPECT_EQ(DicomMeasure::length({0, 0}, {200, 0}, info), "\u2248 80.0 mm");
    EXPECT_EQ(DicomMeasure::area(10000, info), "\u2248 16.00 cm\u00b2");

    auto straight = make(DicomShape::angle, {{0, 0}, {5, 0}, {10, 0}});
    EXPECT_EQ(DicomMeasure::lines(straight, info, nullptr), std::vector<std::string> {"180.0\u00b0"});
    auto folded = make(DicomShape::angle, {{5, 0}, {0, 0}, {10, 0}});
    EXPECT_EQ(DicomMeasure::lines(folded, info, nullptr), std::vector<std::string> {"0.0\u00b0"});
    EXPECT_EQ(DicomMeasure::lines(make(DicomShape::text, {{1, 1}}, ""), info, nullptr), std::vector<std::string> {""});
}

TEST(DicomMeasureTest, ProbesAndRegions) {
    auto info = greyInfo(20, 20);
    std::vector<std::uint16_t> values(400);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i % 20);
    const auto bytes = words(values);
    info.modality = "CT";
    info.intercept = -1024;
    const DicomFrameReader reader(info, bytes);
    auto probe = DicomMeasure::lines(make(DicomShape::probe, {{3.7, 2.2}}), info, &reader);
    EXPECT_EQ(probe, (std::vector<std::string> {"(3, 2)", "-1021 HU"}));
    EXPECT_EQ(DicomMeasure::lines(make(DicomShape::probe, {{-1.5, 2}}), info, &reader), std::vector<std::string> {"-2, 2"});
    info.modality = "MR";
    info.slope = 1.25;
    info.intercept = 0;
    EXPECT_EQ(DicomMeasure::lines(make(DicomShape::probe, {{3, 2}}), info, &reader)[1], "3.8");

    info.slope = 1;
    auto nine = reader.stats(DicomShape::rect, {10.2, 10.2}, {12.8, 12.8});
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->count, 9);
    EXPECT_DOUBLE_EQ(nine->mean, 11);
    EXPECT_DOUBLE_EQ(nine->min, 10);
    EXPECT_DOUBLE_EQ(nine->max, 12);
    auto one = reader.stats(DicomShape::rect, {10.6, 10.6}, {12.4, 12.4});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->count, 1);
    EXPECT_DOUBLE_EQ(one->mean, 11);

    const auto thin = make(DicomShape::ellipse, {{5, 5}, {5.4, 9}});
    const auto lines = DicomMeasure::lines(thin, info, &reader);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Area ", 0), 0u);
    const auto region = DicomMeasure::lines(make(DicomShape::rect, {{10.2, 10.2}, {12.8, 12.8}}), info, &reader);
    EXPECT_EQ(region, (std::vector<std::string> {"Mean 11", "SD 0.8", "Min 10  Max 12", "Area 7 px\u00b2"}));

    // Signed 12-bit: 0x0800 is -2048.
    DicomSeries::Info signedInfo = greyInfo(1, 1);
    signedInfo.mask = 0x0FFF;
    signedInfo.signBit = 0x0800;
    const auto sample = words({0x0800});
    EXPECT_DOUBLE_EQ(DicomFrameReader(signedInfo, sample).value(0, 0), -2048);

    // Colour: R, G, B for a probe, no statistics for regions.
    DicomSeries::Info colour = greyInfo(1, 1);
    colour.color = true;
    const std::vector<std::uint8_t> bgra {10, 20, 30, 255};
    const DicomFrameReader colourReader(colour, bgra);
    EXPECT_EQ(DicomMeasure::lines(make(DicomShape::probe, {{0.5, 0.5}}), colour, &colourReader)[1], "R 30  G 20  B 10");
    EXPECT_FALSE(colourReader.stats(DicomShape::rect, {0, 0}, {1, 1}));
}
