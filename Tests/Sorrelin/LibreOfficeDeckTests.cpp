// Decks written by LibreOffice from a small presentation made here: read back, rendered and
// compared with LibreOffice's own picture of the same deck.

#include "PackageBuilder.hpp"

#include "Platform/ChildProcess.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Rendering/SlideRenderer.hpp"
#include "Sorrelin/Rendering/TextRenderer.hpp"

#include "Support/TestEnvironment.hpp"
#include "Support/QtApplication.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>

using namespace sorrelin;
using namespace sorrelin::test;

namespace {

// A two-slide presentation: a pale background, a title, a bulleted list, a blue rectangle and
// a red ellipse; the second slide holds only a title.
const char* kPresentation = R"FODP(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page"><style:drawing-page-properties draw:fill="solid" draw:fill-color="#fff2cc"/></style:style>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#2e75b6" draw:stroke="none"/></style:style>
  <style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#c00000" draw:stroke="none"/></style:style>
  <style:style style:name="P1" style:family="paragraph"><style:text-properties fo:font-size="40pt" fo:font-family="Carlito" fo:color="#000000"/></style:style>
 <style:style style:name="pr1" style:family="presentation"><style:graphic-properties draw:fill="none"/></style:style><style:style style:name="pr2" style:family="presentation"><style:graphic-properties draw:fill="none"/></style:style></office:automatic-styles><office:styles><style:presentation-page-layout style:name="AL1T1"><presentation:placeholder presentation:object="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"/><presentation:placeholder presentation:object="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="9cm"/></style:presentation-page-layout></office:styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1"/>
 </office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="Intro" draw:style-name="dp1" draw:master-page-name="Default" presentation:presentation-page-layout-name="AL1T1">
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" presentation:user-transformed="true" svg:x="1.5cm" svg:y="1cm" svg:width="25cm" svg:height="3cm"><draw:text-box><text:p text:style-name="P1">Quarterly Review</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:style-name="pr2" draw:layer="layout" presentation:class="outline" presentation:user-transformed="true" svg:x="1.5cm" svg:y="5cm" svg:width="14cm" svg:height="8cm"><draw:text-box><text:list><text:list-item><text:p>Revenue up</text:p></text:list-item><text:list-item><text:p>Costs down</text:p></text:list-item></text:list></draw:text-box></draw:frame>
   <draw:custom-shape draw:style-name="gr1" svg:x="17cm" svg:y="5cm" svg:width="8cm" svg:height="4cm"><draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape>
   <draw:custom-shape draw:style-name="gr2" svg:x="18cm" svg:y="10cm" svg:width="5cm" svg:height="4cm"><draw:enhanced-geometry draw:type="ellipse"/></draw:custom-shape>
  </draw:page>
  <draw:page draw:name="Second" draw:master-page-name="Default">
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" presentation:user-transformed="true" svg:x="1.5cm" svg:y="1cm" svg:width="25cm" svg:height="3cm"><draw:text-box><text:p>Next Steps</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)FODP";

// Renders must score at least this against LibreOffice's export (1 = identical pixels).
constexpr double kMinimumSimilarity = 0.95;

struct Converted {
    std::filesystem::path pptx;
    std::filesystem::path png;
    std::string failure;
};

// LibreOffice takes seconds to start, and every test runs in its own process: the converted
// deck is kept in the build tree under the presentation's hash, moved there whole once ready.
const Converted& converted() {
    static const Converted result = [] {
        Converted out;
        const QByteArray hash =
            QCryptographicHash::hash(QByteArray(kPresentation), QCryptographicHash::Sha256).toHex().left(16);
        const auto cache = korvessa::test::binaryDir() / "sorrelin-libreoffice" / hash.toStdString();
        out.pptx = cache / "deck.pptx";
        out.png = cache / "deck.png";
        if (std::filesystem::exists(out.pptx) && std::filesystem::exists(out.png)) {
            return out;
        }
        const auto dir = korvessa::test::makeTempDir("libreoffice");
        const auto work = dir / "work";
        std::filesystem::create_directories(work);
        std::ofstream(work / "deck.fodp") << kPresentation;
        korvessa::ChildProcess::Options options;
        options.newProcessGroup = true;
        options.workingDirectory = work;
        const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
        auto convert = [&](const char* filter, const char* input) {
            auto run = korvessa::ChildProcess::run(
                {"soffice", "--headless", "--norestore", profile, "--convert-to", filter, "--outdir", work.string(),
                 (work / input).string()},
                {}, std::chrono::seconds(180), &options);
            if (!run || run->status != 0) {
                out.failure += std::string("soffice --convert-to ") + filter + " failed: " + (run ? run->err : "not started");
            }
        };
        convert("pptx", "deck.fodp");
        convert("png", "deck.pptx");
        if (!out.failure.empty()) {
            return out;
        }
        std::error_code error;
        std::filesystem::create_directories(cache.parent_path(), error);
        std::filesystem::rename(work, cache, error);
        if (!std::filesystem::exists(out.pptx) || !std::filesystem::exists(out.png)) {
            // Another test process got there first with a different folder state; use ours.
            out.pptx = work / "deck.pptx";
            out.png = work / "deck.png";
        }
        return out;
    }();
    return result;
}

class LibreOfficeDeck : public ::testing::Test {
protected:
    void SetUp() override {
        korvessa::test::ensureApplication();
        ASSERT_TRUE(korvessa::test::haveProgram("soffice")) << "LibreOffice Impress is not installed";
        ASSERT_TRUE(converted().failure.empty()) << converted().failure;
        auto opened = PPTXDocument::open(QString::fromStdString(converted().pptx.string()));
        ASSERT_TRUE(opened) << opened.error().description().toStdString();
        document = *opened;
    }

    // The deck's own slide size, from presentation.xml.
    SlideSize slideSize() const {
        const QString xml = QString::fromUtf8(*document->readPart(QStringLiteral("ppt/presentation.xml")));
        const auto match = QRegularExpression(QStringLiteral("<p:sldSz cx=\"(\\d+)\" cy=\"(\\d+)\"")).match(xml);
        return match.hasMatch() ? SlideSize{match.captured(1).toLongLong(), match.captured(2).toLongLong()}
                                : SlideSize::widescreen16x9;
    }

    std::shared_ptr<PPTXDocument> document;
};

// One minus the mean absolute channel difference of the two pictures, both reduced to the
// same small size so that antialiasing and glyph details weigh little.
double similarity(const QImage& a, const QImage& b) {
    const QSize small(160, 90);
    const QImage x = a.convertToFormat(QImage::Format_RGB32).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0;
    for (int j = 0; j < small.height(); ++j) {
        for (int i = 0; i < small.width(); ++i) {
            const QRgb p = x.pixel(i, j);
            const QRgb q = y.pixel(i, j);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return 1.0 - total / (3.0 * 255.0 * small.width() * small.height());
}

bool near(QColor actual, QColor expected, int tolerance = 8) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace

TEST_F(LibreOfficeDeck, ReadsSlidesTextAndTheme) {
    EXPECT_EQ(*document->getSlideCount(), 2);
    auto first = document->getSlide(1);
    auto second = document->getSlide(2);
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*first)->title, QStringLiteral("Quarterly Review"));
    EXPECT_EQ((*second)->title, QStringLiteral("Next Steps"));
    EXPECT_TRUE((*first)->textContent.contains(QStringLiteral("Revenue up")));
    EXPECT_TRUE((*first)->textContent.contains(QStringLiteral("Costs down")));

    SlideRenderer renderer(RenderingContext{QSizeF(800, 450), 1, RenderingQuality::balanced, {}, slideSize()},
                           document->archive(), document);
    QStringList texts;
    for (const auto& block : renderer.textBlocks(**first)) {
        texts.append(block.text);
    }
    EXPECT_EQ(texts, QStringList({"Quarterly Review", "Revenue up\nCosts down"}));

    ASSERT_TRUE(document->theme());
    EXPECT_EQ(document->theme()->colorScheme.accent1.hexValue().toUpper(), QStringLiteral("4F81BD"));
    EXPECT_EQ(document->theme()->colorScheme.dark1.hexValue(), QStringLiteral("000000"));
    auto metadata = document->getMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->slideCount, 2);
}

TEST_F(LibreOfficeDeck, RenderMatchesLibreOfficeExport) {
    QImage reference(QString::fromStdString(converted().png.string()));
    ASSERT_FALSE(reference.isNull());
    const SlideSize size = slideSize();
    const QSizeF points(static_cast<double>(size.width) / 12700.0, static_cast<double>(size.height) / 12700.0);
    const double scale = reference.width() / points.width();
    SlideRenderer renderer(RenderingContext{points, scale, RenderingQuality::high, {}, size}, document->archive(), document);
    auto slide = document->getSlide(1);
    ASSERT_TRUE(slide && *slide);
    auto rendered = renderer.render(**slide);
    ASSERT_TRUE(rendered) << rendered.error().description().toStdString();
    // Rounding up to whole pixels may add a row or column.
    ASSERT_LE(std::abs(rendered->width() - reference.width()), 1);
    ASSERT_LE(std::abs(rendered->height() - reference.height()), 1);
    *rendered = rendered->copy(0, 0, reference.width(), reference.height());

    const double score = similarity(*rendered, reference);
    RecordProperty("similarity", QString::number(score, 'f', 4).toStdString());
    EXPECT_GE(score, kMinimumSimilarity);

    // Chosen places: the background, the blue rectangle and the red ellipse, in both.
    auto place = [&](double xPoints, double yPoints) { return QPoint(int(xPoints * scale), int(yPoints * scale)); };
    const std::vector<std::pair<QPoint, QColor>> places = {
        {place(10, 430), QColor(0xff, 0xf2, 0xcc)},
        {place(595, 185), QColor(0x2e, 0x75, 0xb6)},
        {place(567, 340), QColor(0xc0, 0x00, 0x00)},
    };
    for (const auto& [at, color] : places) {
        EXPECT_TRUE(near(rendered->pixelColor(at), color)) << at.x() << "," << at.y();
        EXPECT_TRUE(near(reference.pixelColor(at), color)) << at.x() << "," << at.y();
    }

    if (const char* folder = std::getenv("SORRELIN_SCREENSHOT_DIR")) {
        QImage pair(reference.width() * 2 + 16, reference.height(), QImage::Format_RGB32);
        pair.fill(Qt::white);
        QPainter painter(&pair);
        painter.drawImage(0, 0, *rendered);
        painter.drawImage(reference.width() + 16, 0, reference);
        painter.end();
        pair.save(QString::fromLocal8Bit(folder) + QStringLiteral("/sorrelin-slide-vs-libreoffice.png"));
    }
}

TEST_F(LibreOfficeDeck, PlaceholderWithoutPositionTakesTheLayoutFrame) {
    // Take the position off the second slide's title; its layout and master come from LibreOffice.
    auto builder = PackageBuilder::fromFile(converted().pptx);
    QString slide = QString::fromUtf8(builder.part(QStringLiteral("ppt/slides/slide2.xml")));
    const qsizetype before = slide.size();
    slide.replace(QRegularExpression(QStringLiteral("<a:xfrm>.*?</a:xfrm>")), QString());
    ASSERT_LT(slide.size(), before);
    builder.add(QStringLiteral("ppt/slides/slide2.xml"), slide.toUtf8());
    auto opened = PPTXDocument::open(QString::fromStdString(builder.write(QStringLiteral("moved.pptx")).string()));
    ASSERT_TRUE(opened);
    auto second = (*opened)->getSlide(2);
    ASSERT_TRUE(second && *second);

    SlideRenderer frames(RenderingContext{}, nullptr, nullptr);
    const auto inherited = frames.placeholderFrames((*second)->relationships, QStringLiteral("ppt/slides"),
                                                    (*opened)->archive().get());
    ASSERT_TRUE(inherited.count(QStringLiteral("type:title")));
    const QRectF layoutTitle = inherited.at(QStringLiteral("type:title"));
    EXPECT_NE(layoutTitle, QRectF(66, 60, 828, 104)); // not the parser's own default

    SlideRenderer renderer(RenderingContext{QSizeF(800, 450), 1, RenderingQuality::balanced, {}, slideSize()},
                           (*opened)->archive(), *opened);
    const auto blocks = renderer.textBlocks(**second);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, QStringLiteral("Next Steps"));
    EXPECT_EQ(blocks[0].frame, layoutTitle);
}

// LibreOffice writes its list bullets as symbol-font characters of the private use area,
// which no font here draws: they are shown as an ordinary bullet, never as a missing glyph.
TEST_F(LibreOfficeDeck, ListBulletsAreDrawnAsBullets) {
    auto first = document->getSlide(1);
    ASSERT_TRUE(first && *first);
    auto shapes = SlideXMLParser().parseSlide(*(*first)->rawXMLData, document->theme());
    ASSERT_TRUE(shapes);
    const SlideXMLParser::TextBoxInfo* list = nullptr;
    for (const auto& shape : *shapes) {
        const auto* box = shape.textBox();
        if (box && !box->paragraphs.empty() && !box->paragraphs[0].runs.empty() &&
            box->paragraphs[0].runs[0].text == QStringLiteral("Revenue up"))
            list = box;
    }
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->paragraphs[0].properties.bulletType);
    TextRenderer text(RenderingContext{QSizeF(800, 450), 1, RenderingQuality::balanced, {}, slideSize()});
    const auto layout = text.layout(*list, QRectF(0, 0, 400, 300));
    ASSERT_TRUE(layout.drawn);
    EXPECT_EQ(layout.text, QStringLiteral("\u2022 Revenue up\n\u2022 Costs down"));
}
