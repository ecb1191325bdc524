// The slide renderer and its element renderers: pixels at chosen places, layouts and
// geometry, over packages built here.

#include "PackageBuilder.hpp"

#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Rendering/SlideRenderer.hpp"
#include "Support/QtApplication.hpp"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace sorrelin;
using namespace sorrelin::test;

namespace {

// Each test builds a small PPTX package in memory, writes it out, opens it through PPTXDocument
// and checks what the renderer makes of it, either as pixels or as render tree elements and text
// blocks. The fixture carries the opened document between steps: load() stores it, renderer()
// hands it and its archive to a new SlideRenderer, and render() draws through that renderer. A
// test therefore has to load a deck before it renders anything that needs themes, layouts, masters
// or pictures. At the default 720 x 405 output and scale 1, one slide point is one pixel, so the
// coordinates in the XML and in the pixel checks are the same numbers.
class Rendering : public ::testing::Test {
protected:
    // Runs before each test, so that an application object is there before Qt images and painting
    // are used.
    void SetUp() override { korvessa::test::ensureApplication(); }

    // Opens a built deck and answers slide n with details.
    Slide load(PackageBuilder builder, int n = 1) {
        auto opened = PPTXDocument::open(QString::fromStdString(builder.write(QStringLiteral("deck.pptx")).string()));
        // EXPECT rather than ASSERT: the fatal macros return without a value and do not compile in
        // a function that returns one. The same holds in render().
        EXPECT_TRUE(opened.hasValue());
        document = *opened;
        auto slide = document->getSlide(n);
        EXPECT_TRUE(slide && *slide);
        return **slide;
    }

    // Before the first load() the document is null and the renderer gets neither archive nor
    // document. The slide size is fixed at 16:9, so another output shape shows how the slide is
    // fitted into it.
    SlideRenderer renderer(QSizeF size = {720, 405}, double scale = 1,
                           RenderingQuality quality = RenderingQuality::balanced, RenderingOptions options = {}) {
        return SlideRenderer(RenderingContext{size, scale, quality, options, SlideSize::widescreen16x9},
                             document ? document->archive() : nullptr, document);
    }

    // A failed render is reported with its description and gives a null image, so the calling test
    // carries on. Tests that expect a failure call renderer() and look at the result themselves.
    QImage render(const Slide& slide, QSizeF size = {720, 405}, double scale = 1,
                  RenderingQuality quality = RenderingQuality::balanced, RenderingOptions options = {}) {
        auto image = renderer(size, scale, quality, options).render(slide);
        EXPECT_TRUE(image.hasValue()) << (image ? "" : image.error().description().toStdString());
        return image ? *image : QImage();
    }

    std::shared_ptr<PPTXDocument> document;
};

// The mask keeps all 32 bits, alpha included, which near() and the transparency checks depend on.
QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFFF; }

// Compares the channels one by one, alpha too. A QColor made from three numbers has alpha 255, so
// a transparent pixel never passes for an opaque colour, white included.
bool near(QRgb a, QColor b, int tolerance = 6) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance && std::abs(qAlpha(a) - b.alpha()) <= tolerance;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit with the reflected polynomial. It has to
// be right, or a reader may reject the chunk as damaged before looking at the declared size.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        // The cast stops a char of 0x80 or above from being sign-extended and disturbing the upper
        // 24 bits.
        crc ^= static_cast<std::uint8_t>(byte);
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its integers with the high byte first. 20000 is 0x4E20 and becomes 00 00 4E 20.
QByteArray bigEndian(std::uint32_t value) {
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// Signature, IHDR, an empty IDAT and IEND. A chunk is its length, type, data and CRC, where the
// length counts only the data (4 + 4 + 5 = 13 for IHDR) and the CRC covers type and data but not
// the length.
QByteArray pngHeader(std::uint32_t width, std::uint32_t height) {
    // The explicit length of 5 matters: built from the bare literal, the array would end at its
    // first zero byte.
    QByteArray ihdr = "IHDR" + bigEndian(width) + bigEndian(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr + bigEndian(crc32(ihdr)) + bigEndian(0) + "IDAT" +
           bigEndian(crc32("IDAT")) + bigEndian(0) + "IEND" +
           bigEndian(crc32("IEND"));
}

// The id fills %1, then the four strings fill %2 to %5 in a single pass, so a percent sign inside
// one of them is not taken for a marker. The transform comes before the geometry in the XML though
// it is passed after it, and extra follows the fill, which is where an outline goes.
QString shape(int id, const QString& geometry, const QString& transform, const QString& fill, const QString& extra = {}) {
    return QStringLiteral("<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"s\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>%3"
                          "<a:prstGeom prst=\"%2\"/>%4%5</p:spPr></p:sp>")
        .arg(id)
        .arg(geometry, transform, fill, extra);
}

QString solid(const char* hex) { return QStringLiteral("<a:solidFill><a:srgbClr val=\"%1\"/></a:solidFill>").arg(hex); }

// 12700 EMU make a point, so emu(10) is 127000. Fractions of an EMU are cut off.
long long emu(double points) { return static_cast<long long>(points * 12700); }

// Encodes a plain picture in memory; the buffer writes straight into the returned bytes.
QByteArray png(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(RenderingContextTest, ConversionsAndFit) {
    RenderingContext context{QSizeF(1920, 1080), 2, RenderingQuality::balanced, {}, SlideSize::widescreen16x9};
    EXPECT_EQ(RenderingContext::emuToPoints(12700), 1.0);
    // 914400 EMU are 72 points, times the scale of 2. The fit to the output size plays no part
    // here.
    EXPECT_EQ(context.emuToPixels(914400), 144.0);
    // 1920 / 720 and 1080 / 405 both give 2.6667, as the output has the slide's own proportions.
    EXPECT_NEAR(context.fitScale(), 2.6667, 1e-4);
    context.slideSize = SlideSize::standard4x3;
    // A 4:3 slide is 720 x 540, so the height is now the tighter side: 1080 / 540 = 2, against
    // 1920 / 720 = 2.6667.
    EXPECT_EQ(context.fitScale(), 2.0);
    RenderingContext unit{QSizeF(720, 540), 1, RenderingQuality::low, {}, SlideSize::standard4x3};
    // The fraction of an EMU is dropped before dividing; otherwise x would be about 1.00007 and
    // the comparison would fail.
    EXPECT_EQ(unit.transform(QPointF(12700.9, 25400.0)), QPointF(1.0, 2.0));
    const RenderingOptions defaults;
    EXPECT_TRUE(defaults.renderText && defaults.renderImages && defaults.renderShapes && defaults.renderBackground &&
                defaults.renderPlaceholders && defaults.enableCache);
    EXPECT_EQ(defaults.imageLoadingTimeout, 5.0);
    EXPECT_FALSE(rendersGradients(RenderingQuality::low));
    EXPECT_EQ(textQuality(RenderingQuality::balanced), InterpolationQuality::defaultQuality);
}

TEST_F(Rendering, OutputSizeAndFit) {
    const Slide slide = load(PackageBuilder::deck({{}}));
    // An empty size is raised to one pixel rather than treated as an error.
    EXPECT_EQ(render(slide, QSizeF(0, 0)).size(), QSize(1, 1));
    // The width decides the fit: 1000 / 720 x 405 = 562.5 points, or 1125 pixels at scale 2. The
    // slide sits at the top, so row 1120 is still on it and row 1130 is not.
    const QImage square = render(slide, QSizeF(1000, 1000), 2);
    ASSERT_EQ(square.size(), QSize(2000, 2000));
    EXPECT_TRUE(near(at(square, 1000, 1120), QColor(255, 255, 255)));
    EXPECT_EQ(qAlpha(at(square, 1000, 1130)), 0); // below the slide stays transparent
    // A million points each way is refused with an error. std::get throws if the cause is of
    // another type, so the check below covers the category of the error as well as its kind.
    auto huge = renderer(QSizeF(1e6, 1e6)).render(slide);
    ASSERT_FALSE(huge);
    EXPECT_EQ(std::get<RenderingError>(huge.error().cause).kind, RenderingError::Kind::contextCreationFailed);
}

TEST_F(Rendering, BackgroundsFromSlideLayoutAndMaster) {
    auto builder = PackageBuilder::deck({{}, {}, {}, {}});
    auto withBackground = [](const char* fill) {
        return slideXml({}, QStringLiteral("<p:bg><p:bgPr>%1</p:bgPr></p:bg>").arg(QString::fromLatin1(fill)));
    };
    // bg1 has to come through the theme. Shading white by half works on the stored value: 255 x
    // 0.5 = 127.5, rounded to 0x80.
    builder.add("ppt/slides/slide1.xml", withBackground("<a:solidFill><a:schemeClr val=\"bg1\"><a:shade val=\"50000\"/>"
                                                        "</a:schemeClr></a:solidFill>"));
    // The stops are listed last position first, so red at the top proves that positions count and
    // not list order. Angles are in 60000ths of a degree: 5400000 is 90 degrees, running from top
    // to bottom.
    builder.add("ppt/slides/slide2.xml",
                withBackground("<a:gradFill><a:gsLst><a:gs pos=\"100000\"><a:srgbClr val=\"0000FF\"/></a:gs>"
                               "<a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs></a:gsLst><a:lin ang=\"5400000\"/></a:gradFill>"));
    // With the gamma element ahead of it, the same shade works in linear light. Half of linear
    // white is about 0.735 in sRGB, and 0.735 x 255 rounds to 0xBC instead of 0x80.
    builder.add("ppt/slides/slide3.xml", withBackground("<a:solidFill><a:srgbClr val=\"FFFFFF\"><a:gamma/><a:shade val=\"50000\"/>"
                                                        "</a:srgbClr></a:solidFill>"));
    // Slide 4 has none of its own; the layout has none; the master's is green.
    builder.add("ppt/slideMasters/slideMaster1.xml",
                slideXml({}, QStringLiteral("<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill></p:bgPr></p:bg>"),
                         "p:sldMaster"));
    // load() runs as the argument, before render() asks for a renderer, so the document is in
    // place by then.
    const auto first = render(load(builder, 1));
    EXPECT_TRUE(near(at(first, 10, 10), QColor(0x80, 0x80, 0x80), 1));
    const auto second = render(load(builder, 2));
    EXPECT_TRUE(near(at(second, 360, 2), QColor(255, 0, 0), 12));
    EXPECT_TRUE(near(at(second, 360, 402), QColor(0, 0, 255), 12));
    const auto third = render(load(builder, 3));
    EXPECT_TRUE(near(at(third, 10, 10), QColor(0xBC, 0xBC, 0xBC), 1));
    const Slide fourth = load(builder, 4);
    EXPECT_TRUE(near(at(render(fourth), 10, 10), QColor(0, 255, 0)));
    // Without an archive only the slide's own background counts.
    SlideRenderer bare(RenderingContext{QSizeF(72, 40.5), 1, RenderingQuality::balanced, {}, SlideSize::widescreen16x9},
                       nullptr, nullptr);
    // The master's green is out of reach without an archive, and white is what remains when no
    // background is found.
    auto white = bare.render(fourth);
    ASSERT_TRUE(white);
    EXPECT_TRUE(near(at(*white, 5, 5), QColor(255, 255, 255)));
}

TEST_F(Rendering, StopsSharingAPositionMakeAHardEdge) {
    // Red above the middle, blue below it, in the usual four-stop form and in a bare two-stop one.
    const QString fourStops = QStringLiteral(
        "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"50000\"><a:srgbClr val=\"FF0000\"/>"
        "</a:gs><a:gs pos=\"50000\"><a:srgbClr val=\"0000FF\"/></a:gs><a:gs pos=\"100000\"><a:srgbClr val=\"0000FF\"/></a:gs>"
        "</a:gsLst><a:lin ang=\"5400000\"/></a:gradFill>");
    // Nothing is given for either end, so the first colour has to reach back to the start and the
    // last one on to the end.
    const QString twoStops = QStringLiteral(
        "<a:gradFill><a:gsLst><a:gs pos=\"50000\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"50000\"><a:srgbClr val=\"0000FF\"/>"
        "</a:gs></a:gsLst><a:lin ang=\"5400000\"/></a:gradFill>");
    // Each fill serves both as slide background and as shape fill, so both ways of drawing a
    // gradient are checked. The samples lie about three pixels either side of the edge with a
    // tolerance of 4, so a soft blend between red and blue would fail.
    for (const QString& fill : {fourStops, twoStops}) {
        auto builder = PackageBuilder::deck({{}});
        builder.add("ppt/slides/slide1.xml",
                    slideXml(shape(2, "rect", xfrm(emu(400), emu(10), emu(100), emu(100)), fill),
                             QStringLiteral("<p:bg><p:bgPr>%1</p:bgPr></p:bg>").arg(fill)));
        const QImage image = render(load(builder));
        // The slide's background: 405 pixels high, the edge at 202.5.
        EXPECT_TRUE(near(at(image, 100, 199), QColor(255, 0, 0), 4)) << QString::number(at(image, 100, 199), 16).toStdString();
        EXPECT_TRUE(near(at(image, 100, 206), QColor(0, 0, 255), 4)) << QString::number(at(image, 100, 206), 16).toStdString();
        // The shape: rows 10 to 110, the edge at 60.
        EXPECT_TRUE(near(at(image, 450, 57), QColor(255, 0, 0), 4)) << QString::number(at(image, 450, 57), 16).toStdString();
        EXPECT_TRUE(near(at(image, 450, 63), QColor(0, 0, 255), 4)) << QString::number(at(image, 450, 63), 16).toStdString();
    }
}

TEST_F(Rendering, BackgroundColourReading) {
    // Without a document there is no theme, which the scheme colour check below relies on.
    SlideRenderer bare(RenderingContext{QSizeF(10, 10), 1, RenderingQuality::balanced, {}, SlideSize::widescreen16x9},
                       nullptr, nullptr);
    EXPECT_EQ(SlideRenderer::modifiedHex(QStringLiteral("FFFFFF"), QStringLiteral("<a:srgbClr val=\"FFFFFF\"><a:shade val=\"50000\"/>")),
              QStringLiteral("808080"));
    // Scheme colours need a theme; explicit ones do not.
    EXPECT_FALSE(bare.colorElement(QStringLiteral("<a:schemeClr val=\"tx1\"/>")));
    EXPECT_EQ(bare.colorElement(QStringLiteral("<a:srgbClr val=\"102030\"/>")), QColor(0x10, 0x20, 0x30));
    // The prstClr stop gives no colour, which leaves one usable stop, and a gradient with a single
    // colour is answered as a solid fill.
    auto single = bare.parseBackground(QStringLiteral("<p:bg><a:gradFill><a:gs pos=\"0\"><a:srgbClr val=\"ABCDEF\"/></a:gs>"
                                                      "<a:gs pos=\"1\"><a:prstClr val=\"red\"/></a:gs></a:gradFill></p:bg>"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->kind, SlideRenderer::SlideFill::Kind::solid);
    EXPECT_EQ(single->color, QColor(0xAB, 0xCD, 0xEF));
}

TEST_F(Rendering, ShapesAtTheirPlaces) {
    // Five shapes that do not overlap: a plain rectangle, an ellipse, a vertical gradient, a
    // turned bar, and an outline with no fill. Each sample point below can therefore only be
    // coloured by one of them.
    const QString tree =
        shape(2, "rect", xfrm(emu(10), emu(10), emu(100), emu(50)), solid("FF0000")) +
        shape(3, "ellipse", xfrm(emu(200), emu(10), emu(100), emu(100)), solid("0000FF")) +
        shape(4, "rect", xfrm(emu(400), emu(10), emu(100), emu(100)),
              QStringLiteral("<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"100000\">"
                             "<a:srgbClr val=\"0000FF\"/></a:gs></a:gsLst><a:lin ang=\"5400000\"/></a:gradFill>")) +
        shape(5, "rect", xfrm(emu(10), emu(200), emu(200), emu(20), QStringLiteral("5400000")), solid("00FF00")) +
        shape(6, "rect", xfrm(emu(550), emu(10), emu(100), emu(100)), QStringLiteral("<a:noFill/>"),
              QStringLiteral("<a:ln w=\"127000\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>"));
    const Slide slide = load(PackageBuilder::deck({tree}));
    const QImage image = render(slide);
    EXPECT_TRUE(near(at(image, 60, 35), QColor(255, 0, 0)));
    EXPECT_TRUE(near(at(image, 250, 60), QColor(0, 0, 255)));
    // The point is 47 across and 47 up from the centre (250, 60), about 66 away, while the radius
    // is 50.
    EXPECT_TRUE(near(at(image, 203, 13), QColor(255, 255, 255))); // the ellipse leaves its corners
    // Two rows into a 100-row gradient the colour has already moved by about 6 of 255, hence the
    // wider tolerance.
    EXPECT_TRUE(near(at(image, 450, 12), QColor(255, 0, 0), 20));
    EXPECT_TRUE(near(at(image, 450, 108), QColor(0, 0, 255), 20));
    // Turned a quarter about its centre (110, 210): now 20 wide and 200 high.
    EXPECT_TRUE(near(at(image, 110, 120), QColor(0, 255, 0)));
    // This point lies inside the bar as it was before turning (x 10 to 210, y 200 to 220), so it
    // is white only if the rotation was applied.
    EXPECT_TRUE(near(at(image, 30, 210), QColor(255, 255, 255)));
    // The line is 127000 EMU, or 10 points, wide and centred on the edge at x = 550. It covers 545
    // to 555, so 552 is black while the unfilled middle shows the slide.
    EXPECT_TRUE(near(at(image, 552, 60), QColor(0, 0, 0)));
    EXPECT_TRUE(near(at(image, 600, 60), QColor(255, 255, 255)));

    // At low quality a gradient is one flat colour, its first.
    const QImage low = render(slide, {720, 405}, 1, RenderingQuality::low);
    // The same spot was blue at balanced quality.
    EXPECT_TRUE(near(at(low, 450, 108), QColor(255, 0, 0)));
}

TEST_F(Rendering, PicturesFitAndPlaceholders) {
    const QString picture = QStringLiteral(
        "<p:pic><p:nvPicPr><p:cNvPr id=\"%1\" name=\"p\"/></p:nvPicPr><p:blipFill><a:blip r:embed=\"%2\"/></p:blipFill>"
        "<p:spPr>%3</p:spPr></p:pic>");
    // Three pictures: a good one, one whose rId9 is not among the relationships, and one whose
    // target exists but cannot be decoded. Neither failure may stop the slide from rendering.
    const QString tree = picture.arg(2).arg("rId2", xfrm(0, 0, emu(200), emu(200))) +
                         picture.arg(3).arg("rId9", xfrm(emu(300), 0, emu(200), emu(200))) +
                         picture.arg(4).arg("rId3", xfrm(emu(0), emu(205), emu(200), emu(200)));
    auto builder = PackageBuilder::deck({tree});
    builder.add("ppt/media/image1.png", png(400, 100, QColor(255, 0, 0)));
    builder.add("ppt/media/broken.png", "not a picture");
    builder.add("ppt/slides/_rels/slide1.xml.rels",
                relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                         {"rId2", "image", "../media/image1.png"},
                         {"rId3", "image", "../media/broken.png"}}));
    const Slide slide = load(builder);
    const QImage image = render(slide);
    EXPECT_TRUE(near(at(image, 100, 100), QColor(255, 0, 0)));  // 200 x 50 from y 75
    // The 400 x 100 picture keeps its proportions in the square frame, so the strip above it stays
    // white.
    EXPECT_TRUE(near(at(image, 100, 70), QColor(255, 255, 255)));
    EXPECT_TRUE(near(at(image, 400, 2), QColor(230, 230, 230)));  // missing relationship: grey box
    EXPECT_TRUE(near(at(image, 100, 207), QColor(230, 230, 230)));

    // The tree follows the order of the slide's XML, so indexes 1 and 2 are the two failed
    // pictures. A failure travels as placeholder text inside ImageData, and the message for a
    // broken file names the target as the relationship wrote it.
    auto tree2 = renderer().buildRenderTree(slide);
    ASSERT_TRUE(tree2);
    ASSERT_EQ(tree2->size(), 3u);
    EXPECT_EQ(std::get<ImageData>((*tree2)[1].content).placeholder, QStringLiteral("Missing relationship: rId9"));
    EXPECT_EQ(std::get<ImageData>((*tree2)[2].content).placeholder, QStringLiteral("Error loading: ../media/broken.png"));

    RenderingOptions noPlaceholders;
    // With placeholders off a failed picture draws nothing, and the white slide shows through.
    noPlaceholders.renderPlaceholders = false;
    EXPECT_TRUE(near(at(render(slide, {720, 405}, 1, RenderingQuality::balanced, noPlaceholders), 400, 2),
                     QColor(255, 255, 255)));
}

TEST_F(Rendering, HugePicturesAreRefusedBeforeDecoding) {
    // A PNG whose header declares 20000 x 20000 pixels, without the data to back it.
    auto builder = PackageBuilder::deck({{}});
    // 400 million pixels would take 1.6 GB at four bytes each. Since there is no pixel data, the
    // answer "too large" rather than a decoding error shows that the header alone decided.
    builder.add("ppt/media/big.png", pngHeader(20000, 20000));
    builder.add("ppt/media/small.png", png(40, 30, QColor(0, 128, 0)));
    // This local document hides the fixture's member, which stays null here. No slide is needed,
    // as the loader is called directly.
    auto document = PPTXDocument::open(QString::fromStdString(builder.write(QStringLiteral("big.pptx")).string()));
    ASSERT_TRUE(document);
    ImageRenderer images(RenderingContext{});
    // The targets below come in two forms: "../media/big.png" is taken relative to ppt/slides,
    // while a leading slash means the package root. Both end up as a path under ppt/media, and
    // that path is what the messages name.
    auto relationship = [](const char* target) {
        return Relationship(QStringLiteral("r"), Relationship::RelationshipType::image(), QString::fromLatin1(target));
    };
    auto big = images.loadImageSync(relationship("../media/big.png"), (*document)->archive().get());
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().message.startsWith(QStringLiteral("Image too large: ppt/media/big.png"))) << big.error().message.toStdString();
    auto small = images.loadImageSync(relationship("/ppt/media/small.png"), (*document)->archive().get());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(40, 30));
    auto missing = images.loadImageSync(relationship("/ppt/media/a.png"), (*document)->archive().get());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, QStringLiteral("Image not found: ppt/media/a.png"));
    // A null archive is answered with an error before any lookup.
    EXPECT_EQ(images.loadImageSync(relationship("x.png"), nullptr).error().message, QStringLiteral("No archive provided"));
    // A bare file name is taken to lie next to the slides.
    EXPECT_EQ(ImageRenderer::archivePath(QStringLiteral("image.png")), QStringLiteral("ppt/slides/image.png"));
}

TEST_F(Rendering, PresetGeometryAndTables) {
    const QRectF frame(0, 0, 100, 200);
    // Answers the kind chosen for a geometry name together with the bounds of the path that would
    // be drawn for it.
    auto bounds = [&](const char* geometry) {
        SlideXMLParser::ShapeProperties properties;
        properties.geometryType = QString::fromLatin1(geometry);
        const auto element = SlideRenderer::createShapeElement(properties, frame, QTransform());
        const auto& data = std::get<ShapeData>(element.content);
        return std::make_pair(data.kind, ShapeRenderer::outline(data, frame).boundingRect());
    };
    // The outline is turned a quarter about the frame's centre (50, 100), so 100 x 200 becomes 200
    // x 100 and reaches 50 beyond the frame on the left and right.
    EXPECT_EQ(bounds("upArrow").second, QRectF(-50, 50, 200, 100));
    // Names are matched with their case, and one that is not recognised falls back to a rectangle.
    EXPECT_EQ(bounds("Ellipse").first, ShapeData::Kind::rectangle);
    EXPECT_EQ(bounds("leftArrow").second, QRectF(0, 0, 100, 200));

    const auto star = ShapeRenderer::createStarPath(5, QRectF(0, 0, 100, 100));
    // One move, nine lines and the closing line back to the start. The first corner is at the top
    // centre.
    EXPECT_EQ(star.elementCount(), 11); // ten corners and the close
    EXPECT_EQ(QPointF(star.elementAt(0)), QPointF(50, 0));
    const auto arrow = ShapeRenderer::createArrowPath(QRectF(0, 0, 100, 50));
    // The shaft's upper edge lies at a fifth of the height (10 of 50), and the head begins at 70
    // percent of the width.
    EXPECT_EQ(QPointF(arrow.elementAt(0)), QPointF(0, 10));
    EXPECT_EQ(QPointF(arrow.elementAt(1)), QPointF(70, 10));

    SlideXMLParser::ShapeProperties connector;
    // A connector is only a line, so its fill colour is ignored, and a stroke without a given
    // width is 1 wide.
    connector.geometryType = QStringLiteral("bentConnector3");
    connector.fillColor = QStringLiteral("FF0000");
    connector.hasStroke = true;
    // Taken by value, because the element it comes from is a temporary that is gone after this
    // statement.
    const auto line = std::get<ShapeData>(SlideRenderer::createShapeElement(connector, frame, QTransform()).content);
    EXPECT_FALSE(line.fill);
    ASSERT_TRUE(line.stroke);
    EXPECT_EQ(line.stroke->width, 1.0);

    SlideXMLParser::ShapeProperties gradient;
    // "12345" has five digits and is no colour, so its stop is dropped and only positions 0 and 1
    // remain.
    gradient.gradientFill = SlideXMLParser::GradientFill{{{QStringLiteral("FF0000"), 0}, {QStringLiteral("12345"), 0.5},
                                                         {QStringLiteral("0000FF"), 1}},
                                                        45.0,
                                                        std::nullopt};
    const auto fill = std::get<GradientFill>(*std::get<ShapeData>(SlideRenderer::createShapeElement(gradient, frame, {}).content).fill);
    EXPECT_EQ(fill.locations, (std::vector<double>{0, 1}));
    // The points are in a unit square. At 45 degrees the line runs half a unit each way from the
    // centre: 0.5 - 0.3536 = 0.1464 and 0.5 + 0.3536 = 0.8536.
    EXPECT_NEAR(fill.startPoint.x(), 0.1464, 1e-3);
    EXPECT_NEAR(fill.endPoint.y(), 0.8536, 1e-3);
    // With eight digits the first pair is alpha: 80 is 128. The leading # is optional.
    EXPECT_EQ(SlideRenderer::parseHexColor(QStringLiteral("#80FF0000")), QColor(255, 0, 0, 128));
    EXPECT_FALSE(SlideRenderer::parseHexColor(QStringLiteral("12345")));

    SlideXMLParser::TableInfo table;
    table.rows = {{{QStringLiteral("h1"), {}}, {QStringLiteral("h2"), {}}, {QString(), {}}},
                  {{QStringLiteral("a"), {}}, {QString(), {}}, {QStringLiteral("c"), {}}}};
    table.columnWidths = {50, 50, 50};
    table.rowHeights = {20, 20};
    const auto group = SlideRenderer::createTableElement(table, QRectF(0, 0, 300, 40), QTransform());
    const auto& members = std::get<std::vector<RenderElement>>(group.content);
    // An empty cell still gets its box but no text element; h1, h2, a and c are the four texts.
    ASSERT_EQ(members.size(), 10u); // six cells and four texts
    // The three columns together fill the 300-wide frame, so each is 100 wide although its given
    // width is 50.
    EXPECT_EQ(members[0].frame, QRectF(0, 0, 100, 20));
    EXPECT_EQ(std::get<QColor>(*std::get<ShapeData>(members[0].content).fill), QColor::fromRgbF(0.31f, 0.506f, 0.741f));
    // Index 5 is a cell of the second row, which has the grey fill rather than the first row's
    // blue.
    EXPECT_EQ(std::get<QColor>(*std::get<ShapeData>(members[5].content).fill), QColor::fromRgbF(0.9f, 0.9f, 0.9f));
}

TEST_F(Rendering, SlidesWithoutXmlAndDuplicateIds) {
    Slide simple(QStringLiteral("slide1"), 1, std::nullopt, QStringLiteral("Title"), 0, std::nullopt, {},
                 QStringList({"one", "two"}), std::nullopt);
    SlideRenderer bare(RenderingContext{QSizeF(720, 405), 1, RenderingQuality::balanced, {}, SlideSize::widescreen16x9},
                       nullptr, nullptr);
    // With no XML to read, the elements are built from the slide's title and its list of texts:
    // the title at 50, then the lines from 150 on, 60 apart.
    auto elements = bare.buildRenderTree(simple);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 3u);
    EXPECT_EQ((*elements)[0].frame.y(), 50);
    EXPECT_EQ((*elements)[1].frame.y(), 150);
    EXPECT_EQ((*elements)[2].frame.y(), 210);

    // A text box drawn before the shape that shares its id and frame brings the shape first.
    const QString tree = textShape(7, {}, xfrm(0, 0, emu(100), emu(100)), para("x")) +
                         shape(7, "rect", xfrm(0, 0, emu(100), emu(100)), solid("00FF00"));
    const Slide slide = load(PackageBuilder::deck({tree}));
    auto built = renderer().buildRenderTree(slide);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->size(), 2u);
    // Left in XML order, the green fill would be painted over the text.
    EXPECT_EQ((*built)[0].type, RenderElement::ElementType::shape);
    EXPECT_EQ((*built)[1].type, RenderElement::ElementType::text);
}

TEST_F(Rendering, PlaceholderFramesComeFromLayoutThenMaster) {
    // The first two boxes have no transform and must look theirs up, by idx and by type. The
    // footer has its own, which wins although the master offers one too.
    auto builder = PackageBuilder::deck({textShape(2, QStringLiteral("<p:ph idx=\"1\"/>"), {}, para("body text")) +
                                         textShape(3, QStringLiteral("<p:ph type=\"title\"/>"), {}, para("Title")) +
                                         textShape(4, QStringLiteral("<p:ph type=\"ftr\" idx=\"11\"/>"),
                                                   xfrm(emu(5), emu(6), emu(7), emu(8)), para("footer"))});
    // The layout knows the title but gives it no frame either, so the search has to go on to the
    // master instead of stopping at the first match.
    builder.add("ppt/slideLayouts/slideLayout1.xml",
                slideXml(textShape(2, QStringLiteral("<p:ph idx=\"1\"/>"), xfrm(emu(10), emu(20), emu(300), emu(100)), "<a:p/>") +
                             textShape(5, QStringLiteral("<p:ph type=\"title\"/>"), {}, "<a:p/>"),
                         {}, "p:sldLayout"));
    builder.add("ppt/slideMasters/slideMaster1.xml",
                slideXml(textShape(2, QStringLiteral("<p:ph idx=\"1\"/>"), xfrm(emu(40), emu(40), emu(40), emu(40)), "<a:p/>") +
                             textShape(3, QStringLiteral("<p:ph type=\"title\"/>"), xfrm(emu(30), emu(5), emu(600), emu(50)), "<a:p/>") +
                             textShape(4, QStringLiteral("<p:ph type=\"ftr\" idx=\"11\"/>"), xfrm(emu(1), emu(1), emu(1), emu(1)), "<a:p/>"),
                         {}, "p:sldMaster"));
    const Slide slide = load(builder);
    auto blocks = renderer().textBlocks(slide);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, QStringLiteral("body text"));
    EXPECT_EQ(blocks[0].frame, QRectF(10, 20, 300, 100)); // the layout's, over the master's
    EXPECT_EQ(blocks[1].frame, QRectF(30, 5, 600, 50));   // the master's by type
    EXPECT_EQ(blocks[2].frame, QRectF(5, 6, 7, 8));       // its own

    // The second argument is the folder of the part that holds the reference, not the part itself.
    EXPECT_EQ(SlideRenderer::resolvePart(QStringLiteral("../slideLayouts/slideLayout2.xml"), QStringLiteral("ppt/slides")),
              QStringLiteral("ppt/slideLayouts/slideLayout2.xml"));
    EXPECT_EQ(SlideRenderer::resolvePart(QStringLiteral("/ppt/x.xml"), QStringLiteral("ppt/slides")), QStringLiteral("ppt/x.xml"));
    // Two steps up from ppt/slides reach the package root. In the next case two steps up from ppt
    // would go above it, and the answer is an empty string.
    EXPECT_EQ(SlideRenderer::resolvePart(QStringLiteral("../../x.xml"), QStringLiteral("ppt/slides")), QStringLiteral("x.xml"));
    EXPECT_EQ(SlideRenderer::resolvePart(QStringLiteral("../.."), QStringLiteral("ppt")), QString());
    EXPECT_EQ(SlideRenderer::relsPath(QStringLiteral("ppt/slideLayouts/slideLayout2.xml")),
              QStringLiteral("ppt/slideLayouts/_rels/slideLayout2.xml.rels"));
}

TEST_F(Rendering, TextBlocksForSearch) {
    // The first row has three cells for two column widths, and the second row ends in a cell
    // holding only a space. Each arg() fills the lowest marker left, so the order of the calls is
    // the order of %1 to %8.
    const QString table = QStringLiteral(
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"t\"/></p:nvGraphicFramePr>"
        "<p:xfrm><a:off x=\"%1\" y=\"%2\"/><a:ext cx=\"%3\" cy=\"%4\"/></p:xfrm><a:graphic><a:graphicData><a:tbl>"
        "<a:tblGrid><a:gridCol w=\"%5\"/><a:gridCol w=\"%6\"/></a:tblGrid>"
        "<a:tr h=\"%7\"><a:tc><a:txBody><a:p><a:r><a:t>A</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc><a:txBody><a:p><a:r><a:t>B</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc><a:txBody><a:p><a:r><a:t>E</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "<a:tr h=\"%8\"><a:tc><a:txBody><a:p><a:r><a:t>C</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc><a:txBody><a:p><a:r><a:t> </a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>")
                              .arg(emu(100)).arg(emu(50)).arg(emu(300)).arg(emu(70))
                              .arg(emu(120)).arg(emu(80)).arg(emu(30)).arg(emu(40));
    // Runs of a paragraph are joined as they stand and paragraphs are parted by a newline, giving
    // "one two\nthree".
    const QString twoRuns = textShape(2, {}, xfrm(0, 0, emu(10), emu(10)),
                                      QStringLiteral("<a:p><a:r><a:t>one </a:t></a:r><a:r><a:t>two</a:t></a:r></a:p>") +
                                          para("three"));
    // Neither a paragraph of spaces nor an empty one counts as text, so this box yields no block.
    const QString blank = textShape(3, {}, xfrm(0, 0, emu(10), emu(10)), para("  ") + QStringLiteral("<a:p/>"));
    // The same box stands in both Choice and Fallback, yet "formula" is expected once: only one
    // branch may be read, or a search would find it twice.
    const QString alternate = QStringLiteral("<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"a14\">%1"
                                             "</mc:Choice><mc:Fallback>%1</mc:Fallback></mc:AlternateContent>")
                                  .arg(textShape(4, {}, xfrm(0, 0, emu(10), emu(10)), para("formula")));
    const Slide slide = load(PackageBuilder::deck({twoRuns + blank + table + alternate}));
    auto blocks = renderer().textBlocks(slide);
    std::vector<std::pair<QString, QRectF>> got;
    for (const auto& block : blocks) {
        got.emplace_back(block.text, block.frame);
    }
    // Cell frames add up from the table's corner at (100, 50): B starts at 100 + 120 = 220, E at
    // 220 + 80 = 300, and C one row down at 50 + 30 = 80.
    const std::vector<std::pair<QString, QRectF>> expected = {
        {QStringLiteral("one two\nthree"), QRectF(0, 0, 10, 10)},
        {QStringLiteral("A"), QRectF(100, 50, 120, 30)},
        {QStringLiteral("B"), QRectF(220, 50, 80, 30)},
        {QStringLiteral("E"), QRectF(300, 50, 100, 30)}, // more cells than widths: frame width / 3
        {QStringLiteral("C"), QRectF(100, 80, 120, 40)},
        {QStringLiteral("formula"), QRectF(0, 0, 10, 10)},
    };
    EXPECT_EQ(got, expected);

    Slide noXml(QStringLiteral("s"), 1, std::nullopt, QStringLiteral("Known"), 0, std::nullopt, {}, {}, std::nullopt);
    // Unlike the render tree, text blocks do not fall back to the title when there is no XML.
    EXPECT_TRUE(renderer().textBlocks(noXml).empty());
}

TEST_F(Rendering, MasterThemeColoursApply) {
    // The master names theme2, whose accent1 is green; theme1 says red.
    auto builder = PackageBuilder::deck({shape(2, "rect", xfrm(0, 0, emu(100), emu(100)),
                                               QStringLiteral("<a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill>"))});
    builder.add("ppt/theme/theme1.xml", themeXml(QStringLiteral("<a:accent1><a:srgbClr val=\"FF0000\"/></a:accent1>")));
    builder.add("ppt/theme/theme2.xml", themeXml(QStringLiteral("<a:accent1><a:srgbClr val=\"00FF00\"/></a:accent1>")));
    // The master's own relationships decide which theme applies to its slides.
    builder.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                relsXml({{"rId2", "theme", "../theme/theme2.xml"}}));
    const Slide slide = load(builder);
    // The document's theme is still theme1, so the green pixel below can only come from following
    // the slide to its master and on to theme2.
    EXPECT_EQ(document->theme()->colorScheme.accent1.hexValue(), QStringLiteral("FF0000"));
    EXPECT_TRUE(near(at(render(slide), 50, 50), QColor(0, 255, 0)));
}
