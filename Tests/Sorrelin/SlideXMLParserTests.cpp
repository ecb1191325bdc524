// The slide parser: shapes, groups, placeholders, shape properties, scheme colours, text
// bodies and tables.

#include "PackageBuilder.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"
#include "Sorrelin/Core/SlideXMLParser.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorrelin;
using namespace sorrelin::test;
using Parser = SlideXMLParser;

namespace {

std::vector<Parser::ShapeInfo> parse(const QString& tree, const std::optional<Theme>& theme = std::nullopt) {
    auto shapes = Parser().parseSlide(slideXml(tree), theme);
    EXPECT_TRUE(shapes.hasValue()) << (shapes ? "" : shapes.error().description().toStdString());
    return shapes ? *shapes : std::vector<Parser::ShapeInfo>{};
}

QString geometricShape(int id, const QString& spPr, const QString& body = {}, const QString& style = {}) {
    return QStringLiteral("<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"s\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
                          "<p:spPr>%2</p:spPr>%4%3</p:sp>")
        .arg(id)
        .arg(spPr, body.isEmpty() ? QString() : QStringLiteral("<p:txBody><a:bodyPr/>%1</p:txBody>").arg(body), style);
}

const QString kRect = QStringLiteral("<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>");

void expectRect(const QRectF& actual, double x, double y, double w, double h) {
    EXPECT_NEAR(actual.x(), x, 1e-6);
    EXPECT_NEAR(actual.y(), y, 1e-6);
    EXPECT_NEAR(actual.width(), w, 1e-6);
    EXPECT_NEAR(actual.height(), h, 1e-6);
}

} // namespace

TEST(SlideXMLParser, IdsFramesAndRotation) {
    const QString tree = QStringLiteral("<p:sp><p:spPr>%1%2</p:spPr><p:txBody><a:bodyPr/>%3</p:txBody></p:sp>")
                             .arg(xfrm(12700, 25400, 127000, 63500, QStringLiteral("5400000")), kRect, para("x")) +
                         geometricShape(7, kRect + xfrm(0, 0, 12700, 12700), para("a") + para("b"));
    auto shapes = parse(tree);
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(shapes[0].id, QStringLiteral("shape1"));
    EXPECT_EQ(shapes[1].id, QStringLiteral("shape1_text"));
    EXPECT_EQ(shapes[2].id, QStringLiteral("shape7"));
    EXPECT_EQ(shapes[3].id, QStringLiteral("shape7_text"));
    expectRect(shapes[0].frame, 1, 2, 10, 5);
    EXPECT_TRUE(shapes[0].hasExplicitTransform);
    const QTransform& t = shapes[0].transform;
    EXPECT_NEAR(t.m11(), 0, 1e-9);
    EXPECT_NEAR(t.m12(), 1, 1e-9);
    EXPECT_NEAR(t.m21(), -1, 1e-9);
    EXPECT_NEAR(t.m22(), 0, 1e-9);
    EXPECT_TRUE(shapes[2].transform.isIdentity());
}

TEST(SlideXMLParser, GroupsMapChildFrames) {
    auto group = [](const QString& content, long long chExt) {
        return QStringLiteral("<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"20\" name=\"g\"/></p:nvGrpSpPr><p:grpSpPr>"
                              "<a:xfrm><a:off x=\"1000000\" y=\"0\"/><a:ext cx=\"2000000\" cy=\"2000000\"/>"
                              "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"%2\" cy=\"%2\"/></a:xfrm></p:grpSpPr>%1</p:grpSp>")
            .arg(content)
            .arg(chExt);
    };
    auto shapes = parse(group(geometricShape(3, xfrm(500000, 500000, 100000, 100000) + kRect) +
                                  geometricShape(4, xfrm(0, 0, 3, 3) + kRect),
                              1000000));
    ASSERT_EQ(shapes.size(), 2u);
    expectRect(shapes[0].frame, 2000000 / 12700.0, 1000000 / 12700.0, 200000 / 12700.0, 200000 / 12700.0);
    // 1.5 EMU after scaling rounds away from zero.
    auto halves = parse(group(geometricShape(3, xfrm(3, -3, 3, 3) + kRect), 2000000));
    ASSERT_EQ(halves.size(), 1u);
    expectRect(halves[0].frame, (1000000 + 3) / 12700.0, -3 / 12700.0, 3 / 12700.0, 3 / 12700.0);
    // A zero child extent scales by one.
    auto unscaled = parse(group(geometricShape(3, xfrm(10, 20, 30, 40) + kRect), 0));
    ASSERT_EQ(unscaled.size(), 1u);
    expectRect(unscaled[0].frame, 1000010 / 12700.0, 20 / 12700.0, 30 / 12700.0, 40 / 12700.0);
}

TEST(SlideXMLParser, DeeplyNestedGroupsAreRefused) {
    QString tree = geometricShape(3, kRect);
    for (int i = 0; i <= sorrelin::DeckLimits::kMaxNesting; ++i) {
        tree = QStringLiteral("<p:grpSp>") + tree + QStringLiteral("</p:grpSp>");
    }
    auto result = Parser().parseSlide(slideXml(tree), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), sorrelin::PPTXError::nestedTooDeep(QStringLiteral("slide")));
}

TEST(SlideXMLParser, PlaceholderDefaultFrames) {
    struct Case {
        const char* ph;
        double x, y, w, h;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"<p:ph type=\"title\"/>", 66, 60, 828, 104, "title"},
        {"<p:ph type=\"ctrTitle\"/>", 120, 88, 720, 188, "ctrTitle"},
        {"<p:ph type=\"dt\" idx=\"10\"/>", 50, 50, 500, 100, "dt"},
        {"<p:ph idx=\"2\" sz=\"half\"/>", 490, 170, 404, 380, "body"},
        {"<p:ph idx=\"1\"/>", 66, 170, 828, 380, "body"},
    };
    for (const auto& c : cases) {
        auto shapes = parse(textShape(2, QString::fromLatin1(c.ph), {}, para("x")));
        ASSERT_EQ(shapes.size(), 1u) << c.ph;
        expectRect(shapes[0].frame, c.x, c.y, c.w, c.h);
        EXPECT_FALSE(shapes[0].hasExplicitTransform);
        EXPECT_EQ(shapes[0].placeholderType, QString::fromLatin1(c.type));
    }
}

TEST(SlideXMLParser, ShapePropertiesAndColours) {
    Theme theme = *ThemeParser().parseTheme(themeXml(QStringLiteral("<a:accent2><a:srgbClr val=\"5B9BD5\"/></a:accent2>")));
    const QString shadow = QStringLiteral("<a:effectLst><a:outerShdw><a:srgbClr val=\"000000\"/></a:outerShdw></a:effectLst>");
    auto shapes = parse(
        geometricShape(2, kRect + QStringLiteral("<a:solidFill><a:srgbClr val=\"ED7D31\"/></a:solidFill>") +
                              QStringLiteral("<a:ln><a:noFill/></a:ln>") + shadow) +
            geometricShape(3, kRect + QStringLiteral("<a:noFill/><a:ln w=\"25400\"><a:solidFill><a:schemeClr val=\"tx1\"/>"
                                                     "</a:solidFill></a:ln>")) +
            geometricShape(4, kRect + QStringLiteral("<a:gradFill><a:gsLst>"
                                                     "<a:gs pos=\"0\"><a:schemeClr val=\"accent2\"><a:lumMod val=\"75000\"/></a:schemeClr></a:gs>"
                                                     "<a:gs pos=\"100000\"><a:srgbClr val=\"FFFFFF\"/></a:gs>"
                                                     "</a:gsLst><a:lin ang=\"2700000\"/></a:gradFill>")) +
            geometricShape(5, kRect + QStringLiteral("<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:sysClr val=\"window\"/></a:gs>"
                                                     "</a:gsLst></a:gradFill>"),
                           {}, QStringLiteral("<p:style><a:fillRef idx=\"1\"><a:schemeClr val=\"accent4\"/></a:fillRef></p:style>")) +
            geometricShape(6, kRect + QStringLiteral("<a:solidFill><a:schemeClr val=\"accent2\"><a:lumMod val=\"50000\"/>"
                                                     "</a:schemeClr></a:solidFill>")) +
            geometricShape(7, QStringLiteral("<a:custGeom/>")),
        theme);
    ASSERT_EQ(shapes.size(), 5u);
    const auto* solid = shapes[0].shape();
    ASSERT_TRUE(solid);
    EXPECT_EQ(solid->geometryType, QStringLiteral("rect"));
    EXPECT_EQ(solid->fillColor, QStringLiteral("ED7D31")); // the shadow's colour does not win
    EXPECT_FALSE(solid->hasStroke);

    const auto* outlined = shapes[1].shape();
    EXPECT_FALSE(outlined->fillColor);
    EXPECT_TRUE(outlined->hasStroke);
    EXPECT_EQ(outlined->strokeColor, QStringLiteral("808080"));
    EXPECT_EQ(outlined->strokeWidth, 2.0);

    const auto* gradient = shapes[2].shape();
    ASSERT_TRUE(gradient->gradientFill);
    ASSERT_EQ(gradient->gradientFill->colors.size(), 2u);
    EXPECT_EQ(gradient->gradientFill->colors[0].color, QStringLiteral("2E75B5"));
    EXPECT_EQ(gradient->gradientFill->colors[1].color, QStringLiteral("FFFFFF"));
    EXPECT_EQ(gradient->gradientFill->colors[1].position, 1.0);
    EXPECT_EQ(gradient->gradientFill->angle, 45.0);
    EXPECT_EQ(gradient->gradientFill->type, Parser::GradientType::linear);

    const auto* pending = shapes[3].shape();
    EXPECT_FALSE(pending->gradientFill);
    EXPECT_EQ(pending->fillColor, QStringLiteral("8064A2")); // style fill, the theme default of accent4

    EXPECT_EQ(shapes[4].shape()->fillColor, QStringLiteral("5B9BD5")); // solid fills ignore modifiers
}

TEST(SlideXMLParser, LuminanceModifications) {
    struct Case {
        const char* color;
        std::optional<std::int64_t> lumMod, lumOff;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"5B9BD5", 75000, std::nullopt, "2E75B5"}, {"5B9BD5", 20000, 80000, "DEEBF6"},
        {"FFFFFF", 50000, std::nullopt, "7F7F7F"}, {"808080", std::nullopt, 10000, "999999"},
        {"5b9bd5", std::nullopt, std::nullopt, "5b9bd5"}, {"zz", 50000, std::nullopt, "000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::applyLuminanceModifications(QString::fromLatin1(c.color), c.lumMod, c.lumOff),
                  QString::fromLatin1(c.expected))
            << c.color;
    }
}

TEST(SlideXMLParser, TextBodiesRunsAndParagraphs) {
    const QString body =
        QStringLiteral("<a:bodyPr wrap=\"square\" anchor=\"b\" tIns=\"0\"/>") + para("bullet") +
        para("plain", {}, QStringLiteral("<a:pPr algn=\"r\" indent=\"-12700\"/>")) +
        QStringLiteral("<a:p><a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr><a:r><a:rPr sz=\"2400\" b=\"0\" i=\"true\" "
                       "u=\"sng\" baseline=\"30000\"><a:highlight><a:srgbClr val=\"FFC000\"/></a:highlight>"
                       "<a:latin typeface=\"Arial\"/><a:solidFill><a:srgbClr val=\"1F497D\"/></a:solidFill></a:rPr>"
                       "<a:t>Tom &amp; Jerry</a:t></a:r><a:fld type=\"slidenum\"><a:t>7</a:t></a:fld></a:p><a:p/>");
    auto shapes = parse(QStringLiteral("<p:sp><p:nvSpPr><p:nvPr><p:ph idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/>"
                                       "<p:txBody>%1</p:txBody></p:sp>")
                            .arg(body));
    ASSERT_EQ(shapes.size(), 1u);
    const auto* box = shapes[0].textBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->bodyProperties.anchor, Parser::TextAnchor::bottom);
    EXPECT_TRUE(box->bodyProperties.wrap);
    EXPECT_EQ(box->bodyProperties.margins, (Parser::EdgeInsets{0, 7.2, 3.6, 7.2}));
    ASSERT_EQ(box->paragraphs.size(), 4u);

    const auto& first = box->paragraphs[0];
    EXPECT_EQ(first.properties.bulletType, Parser::BulletType::bullet(QStringLiteral("•")));
    EXPECT_EQ(first.runs[0].properties.fontSize, 32.0);
    EXPECT_TRUE(first.runs[0].properties.bold);

    const auto& second = box->paragraphs[1];
    EXPECT_FALSE(second.properties.bulletType); // paragraph properties drop the body bullet
    EXPECT_EQ(second.properties.alignment, TextAlignment::right);
    EXPECT_EQ(second.properties.indent, -1.0);

    const auto& third = box->paragraphs[2];
    EXPECT_EQ(third.properties.bulletType, Parser::BulletType::number(QStringLiteral("3")));
    ASSERT_EQ(third.runs.size(), 1u); // the field contributes no run
    const auto& run = third.runs[0];
    EXPECT_EQ(run.text, QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(run.properties.fontSize, 24.0);
    EXPECT_FALSE(run.properties.bold);
    EXPECT_FALSE(run.properties.italic);
    EXPECT_TRUE(run.properties.underline);
    EXPECT_DOUBLE_EQ(run.properties.baseline, 0.3);
    EXPECT_EQ(run.properties.highlight, QStringLiteral("FFC000"));
    EXPECT_EQ(run.properties.color, QStringLiteral("1F497D"));
    EXPECT_EQ(run.properties.fontFamily, QStringLiteral("Arial"));

    EXPECT_TRUE(box->paragraphs[3].runs.empty());
}

TEST(SlideXMLParser, RunDefaultsByPlaceholderType) {
    struct Case {
        const char* ph;
        const char* rPr;
        std::optional<double> size;
        bool bold;
        TextAlignment alignment;
    };
    const std::vector<Case> cases = {
        {"<p:ph type=\"title\"/>", "", 44, true, TextAlignment::left},
        {"<p:ph type=\"ctrTitle\"/>", "", 44, true, TextAlignment::center},
        {"<p:ph type=\"title\"/>", "<a:rPr b=\"0\"/>", 44, false, TextAlignment::left},
        {"<p:ph type=\"body\"/>", "<a:rPr b=\"true\" sz=\"abc\"/>", 18, true, TextAlignment::left},
        {"", "", std::nullopt, false, TextAlignment::left},
        {"<p:ph type=\"subTitle\"/>", "", 32, false, TextAlignment::center},
    };
    for (const auto& c : cases) {
        auto shapes = parse(textShape(2, QString::fromLatin1(c.ph), {}, para("x", QString::fromLatin1(c.rPr))));
        ASSERT_EQ(shapes.size(), 1u);
        const auto& paragraph = shapes[0].textBox()->paragraphs[0];
        EXPECT_EQ(paragraph.runs[0].properties.fontSize, c.size) << c.ph << c.rPr;
        EXPECT_EQ(paragraph.runs[0].properties.bold, c.bold) << c.ph << c.rPr;
        EXPECT_EQ(paragraph.properties.alignment, c.alignment) << c.ph;
    }
}

TEST(SlideXMLParser, LineBreaksSeparateWords) {
    auto shapes = parse(textShape(2, {}, {}, QStringLiteral("<a:p><a:r><a:t>Hello</a:t></a:r><a:br><a:rPr/></a:br>"
                                                            "<a:r><a:t>world</a:t></a:r></a:p>")));
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(Parser::plainText(shapes[0].textBox()->paragraphs), QStringLiteral("Hello\nworld"));
}

TEST(SlideXMLParser, PicturesTablesAndSkippedContent) {
    const QString table = QStringLiteral(
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"t\"/></p:nvGraphicFramePr>"
        "<p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1270000\" cy=\"1270000\"/></p:xfrm><a:graphic><a:graphicData><a:tbl>"
        "<a:tblGrid><a:gridCol w=\"635000\"/><a:gridCol w=\"x\"/></a:tblGrid>"
        "<a:tr h=\"254000\"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>a</a:t></a:r></a:p><a:p><a:r><a:t>b</a:t></a:r></a:p>"
        "</a:txBody></a:tc><a:tc><a:txBody><a:bodyPr/></a:txBody></a:tc></a:tr>"
        "<a:tr><a:tc/></a:tr><a:tr h=\"127000\"><a:tc/></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>");
    const QString picture = QStringLiteral(
        "<p:pic><p:nvPicPr><p:cNvPr id=\"5\" name=\"p\"/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId2\"/></p:blipFill>"
        "<p:spPr>%1</p:spPr></p:pic><p:pic><p:nvPicPr><p:cNvPr id=\"6\" name=\"q\"/></p:nvPicPr></p:pic>"
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"8\" name=\"c\"/></p:nvGraphicFramePr><a:graphic>"
        "<a:graphicData><c:chart r:id=\"rId3\"/></a:graphicData></a:graphic></p:graphicFrame>")
                                .arg(xfrm(127000, 0, 254000, 127000));
    auto shapes = parse(picture + table);
    ASSERT_EQ(shapes.size(), 2u);
    const auto* pic = shapes[0].picture();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->imageRelId, QStringLiteral("rId2"));
    expectRect(pic->frame, 10, 0, 20, 10);

    const auto* info = shapes[1].table();
    ASSERT_TRUE(info);
    EXPECT_EQ(shapes[1].id, QStringLiteral("shape9"));
    ASSERT_EQ(info->rows.size(), 3u);
    EXPECT_EQ(info->columnWidths, std::vector<double>{50});
    EXPECT_EQ(info->rowHeights, (std::vector<double>{20, 10}));
    EXPECT_EQ(info->rows[0][0].text, QStringLiteral("a\nb"));
    EXPECT_EQ(info->rows[0][1].text, QString());
}

TEST(SlideXMLParser, AlternateContentYieldsOneShape) {
    const QString shape = geometricShape(4, kRect + xfrm(0, 0, 12700, 12700), para("once"));
    auto shapes = parse(QStringLiteral("<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"p14\">%1</mc:Choice>"
                                       "<mc:Fallback>%1</mc:Fallback></mc:AlternateContent>")
                            .arg(shape));
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[1].id, QStringLiteral("shape4_text"));
}

TEST(SlideXMLParser, MalformedXmlReturnsNothing) {
    QByteArray xml = slideXml(geometricShape(2, kRect) + geometricShape(3, kRect));
    xml.chop(30);
    auto result = Parser().parseSlide(xml, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), PPTXError::Kind::invalidXML);
    EXPECT_TRUE(result.error().payload().startsWith(QStringLiteral("slide: ")));
}
