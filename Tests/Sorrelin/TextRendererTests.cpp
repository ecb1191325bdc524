// Text layout: prefixes, empty lines, fitting, anchoring, slide edges, highlights and fonts.

#include "Sorrelin/Rendering/TextRenderer.hpp"
#include "Support/QtApplication.hpp"

#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

using namespace sorrelin;
using Parser = SlideXMLParser;

namespace {

class TextLayout : public ::testing::Test {
protected:
    void SetUp() override { korvessa::test::ensureApplication(); }
    TextRenderer renderer{RenderingContext{QSizeF(720, 405), 1, RenderingQuality::balanced, {}, SlideSize::widescreen16x9}};
};

Parser::TextRun run(const QString& text, double size = 20) {
    Parser::TextRun r;
    r.text = text;
    r.properties.fontSize = size;
    return r;
}

Parser::ParagraphInfo paragraph(std::vector<Parser::TextRun> runs, std::optional<Parser::BulletType> bullet = std::nullopt) {
    Parser::ParagraphInfo p;
    p.runs = std::move(runs);
    p.properties.bulletType = std::move(bullet);
    return p;
}

Parser::TextBoxInfo box(std::vector<Parser::ParagraphInfo> paragraphs,
                        Parser::TextAnchor anchor = Parser::TextAnchor::top) {
    Parser::TextBoxInfo info;
    info.paragraphs = std::move(paragraphs);
    info.bodyProperties.margins = {0, 0, 0, 0};
    info.bodyProperties.anchor = anchor;
    return info;
}

} // namespace

TEST_F(TextLayout, PrefixesAndEmptyParagraphs) {
    auto highlighted = run(QStringLiteral("marked"));
    highlighted.properties.highlight = QStringLiteral("FFFF00");
    const auto layout = renderer.layout(
        box({paragraph({highlighted}, Parser::BulletType::bullet(QStringLiteral("•"))),
             paragraph({run(QStringLiteral("third"))}, Parser::BulletType::number(QStringLiteral("3"))),
             paragraph({run(QString())}), paragraph({}, Parser::BulletType::bullet(QStringLiteral("•")))}),
        QRectF(0, 0, 400, 300));
    ASSERT_TRUE(layout.drawn);
    EXPECT_EQ(layout.text, QStringLiteral("• marked\n3. third\n \n "));
    ASSERT_EQ(layout.highlights.size(), 1u); // the bullet never takes the highlight
    EXPECT_GT(layout.highlights[0].left(), 0);
    EXPECT_EQ(layout.lineCount, 4);
}

TEST_F(TextLayout, NarrowBoxesDrawNothing) {
    auto info = box({paragraph({run(QStringLiteral("x"))})});
    info.bodyProperties.margins = {0, 7.2, 0, 7.2};
    EXPECT_FALSE(renderer.layout(info, QRectF(0, 0, 15, 100)).drawn);
    EXPECT_FALSE(renderer.layout(box({}), QRectF(0, 0, 100, 100)).drawn);
}

TEST_F(TextLayout, ShrinksToFitAndCutsAtTheFrame) {
    std::vector<Parser::ParagraphInfo> lines;
    for (int i = 0; i < 8; ++i) {
        lines.push_back(paragraph({run(QStringLiteral("line %1").arg(i), 20)}));
    }
    // Eight lines of about 24 points want some 195 points; the box has 100.
    const auto fitted = renderer.layout(box(lines), QRectF(0, 0, 300, 100));
    ASSERT_TRUE(fitted.drawn);
    EXPECT_GT(fitted.scale, 0.45);
    EXPECT_LT(fitted.scale, 0.6);
    EXPECT_LE(fitted.textHeight, 100.0);
    EXPECT_EQ(fitted.lineCount, 8);

    lines.resize(40, paragraph({run(QStringLiteral("more"), 20)}));
    const auto cut = renderer.layout(box(lines), QRectF(0, 0, 300, 100));
    EXPECT_EQ(cut.scale, 0.45);
    EXPECT_LT(cut.lineCount, 40);
    EXPECT_GT(cut.lineCount, 5);
}

TEST_F(TextLayout, AnchorsAndSlideEdges) {
    const auto single = box({paragraph({run(QStringLiteral("low"), 30)})}, Parser::TextAnchor::bottom);
    const auto bottom = renderer.layout(single, QRectF(0, 0, 300, 100));
    EXPECT_NEAR(bottom.frame.top(), 100 - bottom.textHeight, 1e-6);
    auto middle = single;
    middle.bodyProperties.anchor = Parser::TextAnchor::middle;
    EXPECT_NEAR(renderer.layout(middle, QRectF(0, 0, 300, 100)).frame.top(), (100 - bottom.textHeight) / 2, 1e-6);
    // A box past the slide's right edge (720 points) is cut there.
    const auto clipped = renderer.layout(single, QRectF(600, 0, 400, 100));
    EXPECT_EQ(clipped.box.right(), 720);
}

TEST_F(TextLayout, HighlightPaintedBehindTheGlyphs) {
    auto marked = run(QStringLiteral("MMMM"), 40);
    marked.properties.highlight = QStringLiteral("00FF00");
    marked.properties.color = QStringLiteral("#1F497D");
    const auto info = box({paragraph({marked})});
    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    {
        QPainter painter(&image);
        renderer.render(info, QRectF(0, 0, 300, 100), painter);
    }
    const auto layout = renderer.layout(info, QRectF(0, 0, 300, 100));
    ASSERT_EQ(layout.highlights.size(), 1u);
    const QRectF rect = layout.highlights[0];
    // Inside the highlight some pixels are green (between glyphs) and some the text colour.
    int green = 0, text = 0;
    for (int y = int(rect.top()) + 1; y < int(rect.bottom()) - 1; ++y) {
        for (int x = int(rect.left()) + 1; x < int(rect.right()) - 1; ++x) {
            const QColor c = image.pixelColor(x, y);
            green += c == QColor(0, 255, 0);
            text += std::abs(c.red() - 31) < 20 && std::abs(c.green() - 73) < 20 && std::abs(c.blue() - 125) < 20;
        }
    }
    EXPECT_GT(green, 100);
    EXPECT_GT(text, 100);
    EXPECT_EQ(image.pixelColor(int(rect.right()) + 5, int(rect.center().y())), QColor(Qt::white));
}

TEST_F(TextLayout, UnderlineAndBaselineShift) {
    // Rows that hold ink when "xxxx" at 40 points is drawn plain, underlined and raised by 0.3.
    auto inkRows = [&](bool underline, double baseline) {
        auto marked = run(QStringLiteral("xxxx"), 40);
        marked.properties.underline = underline;
        marked.properties.baseline = baseline;
        QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        {
            QPainter painter(&image);
            renderer.render(box({paragraph({marked})}), QRectF(0, 0, 200, 80), painter);
        }
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        return std::make_pair(top, bottom);
    };
    const auto plain = inkRows(false, 0);
    const auto underlined = inkRows(true, 0);
    const auto raised = inkRows(false, 0.3);
    ASSERT_GE(plain.first, 0);
    EXPECT_EQ(underlined.first, plain.first);
    EXPECT_GT(underlined.second, plain.second + 1);
    EXPECT_NEAR(plain.first - raised.first, 12, 1);
    EXPECT_NEAR(plain.second - raised.second, 12, 1);
}

TEST(TextColours, HexReading) {
    EXPECT_EQ(TextRenderer::color(QStringLiteral("#1F497D")), QColor(31, 73, 125));
    EXPECT_FALSE(TextRenderer::color(QStringLiteral("1F497")));
}

TEST_F(TextLayout, FontsMapToInstalledFamilies) {
    const FontMapper& mapper = renderer.fontMapper();
    struct Case {
        std::optional<QString> name;
        QString family;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Calibri"), QStringLiteral("Carlito")},
        {QStringLiteral("Cambria"), QStringLiteral("Caladea")},
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")},
        {QString::fromUtf8("ＭＳ ゴシック"), QStringLiteral("Noto Sans CJK JP")},
        {QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Serif")},
        {QStringLiteral("No Such Font"), FontMapper::systemFamily()},
        {std::nullopt, FontMapper::systemFamily()},
    };
    for (const auto& c : cases) {
        const QFont font = mapper.fontForName(c.name, 20);
        EXPECT_EQ(QFontInfo(font).family(), c.family) << c.name.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_EQ(mapper.mapFontName(QStringLiteral("Calibri")), QStringLiteral("Carlito"));
    EXPECT_EQ(mapper.mapFontName(QStringLiteral("Unknown")), QStringLiteral("Unknown"));

    QFont serifBold = FontMapper::makeFont(QStringLiteral("Sans Serif"), 12, QFont::Bold);
    const QFont best = mapper.mapFont(serifBold);
    EXPECT_EQ(best.family(), QStringLiteral("Liberation Serif"));
    EXPECT_TRUE(best.bold());
    QFont mono = FontMapper::makeFont(QStringLiteral("DejaVu Sans Mono"), 12);
    mono.setItalic(true);
    EXPECT_EQ(mapper.mapFont(mono).family(), QStringLiteral("Liberation Mono"));
}
