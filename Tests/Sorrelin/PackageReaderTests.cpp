// The package reader: opening, slide listing and details, metadata, the scanner, relationships
// and the errors, over packages built here.

#include "PackageBuilder.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Core/SlideXMLParser.hpp"
#include "Sorrelin/PPTXXMLParser.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace sorrelin;
using namespace sorrelin::test;

namespace {

// A failure is recorded but does not stop the calling test, because a fatal ASSERT cannot be used
// in a function that returns a value. Callers must therefore check the returned pointer before
// using it.
std::shared_ptr<PPTXDocument> openOrFail(const std::filesystem::path& path) {
    auto document = PPTXDocument::open(QString::fromStdString(path.string()));
    EXPECT_TRUE(document.hasValue()) << (document ? "" : document.error().description().toStdString());
    return document ? *document : nullptr;
}

// Gives two shapes, with the title in a title placeholder and the body in one known by its index.
// Neither has a transform. Tests count on two shapes and on the title text coming first.
QString titleSlide(const QString& title, const QString& body) {
    return textShape(2, QStringLiteral("<p:ph type=\"title\"/>"), {}, para(title)) +
           textShape(3, QStringLiteral("<p:ph idx=\"1\"/>"), {}, para(body));
}

} // namespace

TEST(PackageReader, OpeningFailuresNameTheirCause) {
    const auto dir = korvessa::test::makeTempDir("open");
    // The temporary stream is destroyed at the end of the statement, so the text is flushed before
    // the file is opened as a package.
    std::ofstream(dir / "notes.pptx") << "just text";
    auto withoutRels = PackageBuilder::deck({{}}).remove(QStringLiteral("_rels/.rels")).write(QStringLiteral("a.pptx"));
    // This package lacks both required files, yet the expected error names [Content_Types].xml,
    // which fixes the order in which they are reported.
    auto empty = PackageBuilder().add(QStringLiteral("docProps/app.xml"), "<x/>").write(QStringLiteral("b.pptx"));

    struct Case {
        std::filesystem::path path;
        QString description;
    };
    // The directory itself is one of the cases: it exists, so it must be reported as an invalid
    // format and not as a missing file.
    const std::vector<Case> cases = {
        {dir / "missing.pptx", QStringLiteral("PPTX file not found")},
        {dir / "notes.pptx", QStringLiteral("Invalid PPTX file format")},
        {dir, QStringLiteral("Invalid PPTX file format")},
        {withoutRels, QStringLiteral("Missing required file: _rels/.rels")},
        {empty, QStringLiteral("Missing required file: [Content_Types].xml")},
    };
    for (const auto& c : cases) {
        auto document = PPTXDocument::open(QString::fromStdString(c.path.string()));
        // A fatal check, since the next line reads the error, which exists only when opening
        // failed.
        ASSERT_FALSE(document.hasValue()) << c.path;
        EXPECT_EQ(document.error().description(), c.description) << c.path;
    }
}

TEST(PackageReader, SlidesFollowTheIdListAndKeepGaps) {
    // deck() gives these slides rId10, rId11 and rId12, so the rewritten list below picks slide3
    // by rId12 and slide1 by rId10 and leaves slide2 out.
    auto builder = PackageBuilder::deck({titleSlide("One", "a"), titleSlide("Two", "b"), titleSlide("Three", "c")});
    // The list names slide3 first, then a relationship that leads nowhere, then slide1.
    builder.add(QStringLiteral("ppt/presentation.xml"),
                presentationXml({QStringLiteral("rId12"), QStringLiteral("rIdNone"), QStringLiteral("rId10")}));
    auto document = openOrFail(builder.write(QStringLiteral("order.pptx")));
    ASSERT_TRUE(document);

    // The count comes from the entries of the id list, so the dead relationship is included: three
    // counted, two listed.
    EXPECT_EQ(*document->getSlideCount(), 3);
    auto slides = document->getSlides();
    ASSERT_TRUE(slides);
    ASSERT_EQ(slides->size(), 2u);
    EXPECT_EQ((*slides)[0].id, QStringLiteral("slide3"));
    // The index is the 1-based place in the id list, not in the result. The dead entry holds place
    // 2, so slide1 keeps index 3 although it is the second slide returned.
    EXPECT_EQ((*slides)[0].index, 1);
    EXPECT_EQ((*slides)[1].id, QStringLiteral("slide1"));
    EXPECT_EQ((*slides)[1].index, 3);
    // Listing leaves the raw XML out; the slide fetched by id further down carries it.
    EXPECT_FALSE((*slides)[0].rawXMLData);

    // The number passed to getSlide counts the slides that resolved, so 2 reaches slide1, whose
    // own index is 3. The two numberings part as soon as the list has a gap.
    auto second = document->getSlide(2);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->index, 3);
    EXPECT_EQ((*second)->title, QStringLiteral("One"));
    // A position outside the range is not an error: the call succeeds and holds no slide. Position
    // 3 is outside here even though a slide with index 3 exists.
    for (std::int64_t outside : {0, 3}) {
        auto none = document->getSlide(outside);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << outside;
    }
    auto byId = document->getSlide(QStringLiteral("slide3"));
    // Two levels are checked: the outer value says the call worked, the inner one that a slide was
    // found.
    ASSERT_TRUE(byId && *byId);
    EXPECT_EQ((*byId)->textContent, QStringList({"Three", "c"}));
    EXPECT_EQ((*byId)->shapeCount, 2);
    ASSERT_EQ((*byId)->relationships.size(), 1u);
    EXPECT_TRUE((*byId)->rawXMLData);
    // The dereference looks inside a successful result, so an unknown id must also give an empty
    // slide and not an error.
    EXPECT_FALSE(*document->getSlide(QStringLiteral("slide9")));
}

TEST(PackageReader, MissingPartsFailOnlyTheOperationsThatNeedThem) {
    auto builder = PackageBuilder::deck({titleSlide("One", "a"), titleSlide("Two", "b")});
    // The slide's relationship and its place in the id list both remain, so the slide is still
    // listed and only reading it by position fails.
    builder.remove(QStringLiteral("ppt/slides/slide2.xml"));
    // The XML declaration and the root start tag take 140 bytes, so a cut at 150 falls inside the
    // first Relationship tag. No relationship is complete before the fault, which is why the list
    // is expected to be empty below.
    builder.add(QStringLiteral("ppt/slides/_rels/slide1.xml.rels"),
                relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}}).left(150));
    builder.remove(QStringLiteral("ppt/theme/theme1.xml"));
    auto document = openOrFail(builder.write(QStringLiteral("parts.pptx")));
    ASSERT_TRUE(document);
    // A missing theme leaves theme() empty and does not stop the package from opening.
    EXPECT_FALSE(document->theme());

    auto slides = document->getSlides();
    ASSERT_TRUE(slides);
    EXPECT_EQ(slides->size(), 2u);
    auto absent = document->getSlide(2);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), PPTXError::missingRequiredFile(QStringLiteral("ppt/slides/slide2.xml")));
    // A cut-off relationships part loads what came before the fault, without error.
    auto first = document->getSlide(1);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->relationships.empty());

    auto withoutRels = PackageBuilder::deck({titleSlide("One", "a")})
                           .remove(QStringLiteral("ppt/_rels/presentation.xml.rels"))
                           .write(QStringLiteral("norels.pptx"));
    auto bare = openOrFail(withoutRels);
    ASSERT_TRUE(bare);
    // Counting needs only the id list in presentation.xml, so it works without the relationships
    // part. Listing has to turn relationship ids into part names, so it fails and names the
    // missing part.
    EXPECT_EQ(*bare->getSlideCount(), 1);
    EXPECT_EQ(bare->getSlides().error(),
              PPTXError::missingRequiredFile(QStringLiteral("ppt/_rels/presentation.xml.rels")));
}

TEST(PackageReader, AbsoluteSlideTargetsNameTheSamePart) {
    auto builder = PackageBuilder::deck({titleSlide("Absolute", "x")});
    // A target with a leading slash starts at the package root, unlike the relative
    // "slides/slide1.xml" that deck() writes, which starts at ppt/. Both must lead to the same
    // part and the same id, slide1.
    builder.add(QStringLiteral("ppt/_rels/presentation.xml.rels"),
                relsXml({{"rId10", "slide", "/ppt/slides/slide1.xml"}}));
    auto document = openOrFail(builder.write(QStringLiteral("absolute.pptx")));
    ASSERT_TRUE(document);
    auto slide = document->getSlide(1);
    ASSERT_TRUE(slide && *slide);
    EXPECT_EQ((*slide)->id, QStringLiteral("slide1"));
    EXPECT_EQ((*slide)->title, QStringLiteral("Absolute"));
}

TEST(PackageReader, MalformedXmlNamesThePart) {
    auto builder = PackageBuilder::deck({titleSlide("One", "a")});
    // The first 300 bytes reach just into the p:nvGrpSpPr start tag, so the XML breaks off before
    // any shape. The package still opens, and the fault appears when the slide is read.
    builder.add(QStringLiteral("ppt/slides/slide1.xml"), slideXml(titleSlide("One", "a")).left(300));
    auto document = openOrFail(builder.write(QStringLiteral("broken.pptx")));
    ASSERT_TRUE(document);
    auto slide = document->getSlide(1);
    ASSERT_FALSE(slide);
    EXPECT_EQ(slide.error().kind(), PPTXError::Kind::invalidXML);
    EXPECT_TRUE(slide.error().description().startsWith(QStringLiteral("Invalid XML in file: slide: ")))
        << slide.error().description().toStdString();

    // The replacement is never closed, yet opening is still expected to succeed. The count and the
    // metadata each report the fault when asked, with the part name at the front of the payload.
    builder.add(QStringLiteral("ppt/presentation.xml"), "<p:presentation><p:sldIdLst>");
    auto broken = openOrFail(builder.write(QStringLiteral("broken2.pptx")));
    ASSERT_TRUE(broken);
    for (auto error : {broken->getSlideCount().error(), broken->getMetadata().error()}) {
        EXPECT_TRUE(error.payload().startsWith(QStringLiteral("presentation.xml: "))) << error.payload().toStdString();
    }
}

TEST(PackageReader, OversizedAndBombPartsGiveAClearError) {
    // 70 MB of one repeated byte deflates to a few tens of kilobytes.
    QByteArray huge(70 << 20, ' ');
    // The element is never closed, so the part would be invalid XML if parsed to its end. The
    // expected error is about size, which means the bound has to act first.
    huge.prepend("<p:presentation>");
    auto builder = PackageBuilder::deck({titleSlide("One", "a")});
    builder.add(QStringLiteral("ppt/slides/slide1.xml"), huge);
    builder.add(QStringLiteral("ppt/theme/theme1.xml"), huge);
    const auto path = builder.write(QStringLiteral("bomb.pptx"));
    huge.clear();
    // The file on disk stays below 1 MiB, so it is the unpacked size of the part that gets
    // refused.
    EXPECT_LT(std::filesystem::file_size(path), 1u << 20);

    auto document = openOrFail(path);
    ASSERT_TRUE(document);
    // An oversized theme is treated like a missing one: the document opens without it, whereas the
    // slide of the same size returns an error naming its part.
    EXPECT_FALSE(document->theme());
    auto slide = document->getSlide(1);
    ASSERT_FALSE(slide);
    EXPECT_EQ(slide.error(), PPTXError::partTooLarge(QStringLiteral("ppt/slides/slide1.xml")));
    EXPECT_EQ(slide.error().description(), QStringLiteral("Part too large: ppt/slides/slide1.xml"));
}

TEST(PackageReader, DecksPastTheReadersBoundsAreRefusedQuicklyEachByItsOwnError) {
    using Clock = std::chrono::steady_clock;
    // 3,000 slides of a few bytes each: refused from the slide list, before any slide is read.
    {
        std::vector<QString> trees(3000, textShape(2, {}, {}, para(QStringLiteral("x"))));
        const auto path = PackageBuilder::deck(trees).write(QStringLiteral("many.pptx"));
        // The clock starts after the package is built and written, so the limit covers opening
        // alone.
        const auto started = Clock::now();
        auto document = PPTXDocument::open(QString::fromStdString(path.string()));
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error(), PPTXError::tooManySlides(3000));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }
    // As many as the bound allows open.
    {
        // Exactly kMaxSlides must open, which makes the bound inclusive.
        std::vector<QString> trees(static_cast<std::size_t>(DeckLimits::kMaxSlides), textShape(2, {}, {}, para(QStringLiteral("x"))));
        EXPECT_TRUE(openOrFail(PackageBuilder::deck(trees).write(QStringLiteral("most.pptx"))));
    }
    // One text run of 20 MB in a small file: the read stops at the bound, not after the run.
    {
        const QString run(20 << 20, u'w');
        auto builder = PackageBuilder::deck({textShape(2, {}, {}, para(run))});
        const auto path = builder.write(QStringLiteral("run.pptx"));
        // The run of 20,971,520 equal characters deflates to under 200 KiB, so file size gives no
        // hint of the text inside.
        EXPECT_LT(std::filesystem::file_size(path), 200u << 10);
        auto document = openOrFail(path);
        ASSERT_TRUE(document);
        const auto started = Clock::now();
        auto slide = document->getSlide(1);
        ASSERT_FALSE(slide);
        EXPECT_EQ(slide.error().kind(), PPTXError::Kind::tooMuchText);
        // checkEverySlide returns an optional error, and it must be the same one that reading the
        // slide gives.
        EXPECT_EQ(document->checkEverySlide(), slide.error());
        // The second reader takes the part's bytes directly, without a document, so it has to
        // apply the text bound by itself.
        const auto raw = builder.part(QStringLiteral("ppt/slides/slide1.xml"));
        SlideXMLParser renderer;
        auto shapes = renderer.parseSlide(raw, std::nullopt);
        ASSERT_FALSE(shapes);
        EXPECT_EQ(shapes.error().kind(), PPTXError::Kind::tooMuchText);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        // At the bound it still reads.
        auto fits = PackageBuilder::deck({textShape(2, {}, {}, para(QString(DeckLimits::kMaxSlideText, u'w')))})
                        .write(QStringLiteral("fits.pptx"));
        auto kept = openOrFail(fits);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->getSlide(1));
        EXPECT_EQ(kept->checkEverySlide(), std::nullopt);
    }
    // Slide parts that unpack to more than the bound together.
    {
        // Each part unpacks to 73,400,320 bytes or slightly more, about 147 million together. A
        // deck with one slide of this size opens and fails only when that slide is read; two are
        // refused on opening.
        QByteArray big(70 << 20, ' ');
        big.prepend("<p:sld>");
        auto builder = PackageBuilder::deck({titleSlide("One", "a"), titleSlide("Two", "b")});
        builder.add(QStringLiteral("ppt/slides/slide1.xml"), big);
        builder.add(QStringLiteral("ppt/slides/slide2.xml"), big);
        const auto path = builder.write(QStringLiteral("heavy.pptx"));
        big.clear();
        auto document = PPTXDocument::open(QString::fromStdString(path.string()));
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().kind(), PPTXError::Kind::deckTooLarge);
    }
}

// Slides that are long to follow though small: 100,000 shapes (28 MB of XML), 200,000 nested
// groups, 300,000 nested unknown elements. Both slide readers stop at the bound with its own
// error, quickly; at the bounds a slide still reads.
TEST(PackageReader, ShapesAndNestingPastTheirBoundsAreRefusedEachByItsOwnError) {
    using Clock = std::chrono::steady_clock;
    using Kind = PPTXError::Kind;
    struct Case {
        const char* name;
        QString tree;
        Kind kind;
    };
    const Case cases[] = {
        {"shapes.pptx", rectangles(100000), Kind::tooManyShapes},
        {"groups.pptx", nested(QStringLiteral("p:grpSp"), 200000, rectangles(1)), Kind::nestedTooDeep},
        {"unknown.pptx", nested(QStringLiteral("u"), 300000), Kind::nestedTooDeep},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure reported inside the loop, since the checks are the
        // same for all three.
        SCOPED_TRACE(c.name);
        auto builder = PackageBuilder::deck({c.tree});
        auto document = openOrFail(builder.write(QString::fromLatin1(c.name)));
        ASSERT_TRUE(document);
        const auto started = Clock::now();
        // Here the whole error is compared, including the part name "slide"; for the other reader
        // below the kind is enough.
        EXPECT_EQ(document->checkEverySlide(), std::optional(PPTXError(c.kind == Kind::tooManyShapes ? PPTXError::tooManyShapes(QStringLiteral("slide"))
                                                                                                     : PPTXError::nestedTooDeep(QStringLiteral("slide")))));
        auto shapes = SlideXMLParser().parseSlide(builder.part(QStringLiteral("ppt/slides/slide1.xml")), std::nullopt);
        ASSERT_FALSE(shapes);
        EXPECT_EQ(shapes.error().kind(), c.kind);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }
    EXPECT_EQ(PPTXError::tooManyShapes(QStringLiteral("slide")).description(), QStringLiteral("Too many shapes in one part: slide"));
    EXPECT_EQ(PPTXError::nestedTooDeep(QStringLiteral("slide")).description(), QStringLiteral("Elements nested too deeply in: slide"));

    // At the bounds: as many shapes as allowed, and elements nested as deep as allowed (the
    // slide's own three levels around them).
    auto fits = openOrFail(PackageBuilder::deck({rectangles(static_cast<int>(DeckLimits::kMaxShapes)),
                                                 nested(QStringLiteral("p:grpSp"), DeckLimits::kMaxNesting - 3)})
                               .write(QStringLiteral("fits.pptx")));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->checkEverySlide(), std::nullopt);
    // The second slide is the one nested to the bound. It must pass the slide reader here and then
    // the shape parser, which is given the raw XML that the first returned.
    auto deepest = fits->getSlide(2);
    ASSERT_TRUE(deepest);
    ASSERT_TRUE(*deepest);
    EXPECT_TRUE(SlideXMLParser().parseSlide(*(*deepest)->rawXMLData, std::nullopt));

    // A layout past a bound refuses the deck it is drawn under; a presentation part nested past
    // the bound refuses it at once.
    auto layout = PackageBuilder::deck({QString()});
    // The slide's own tree is empty, so the one shape too many can come only from the layout. This
    // shows that the check follows a slide to the layout it uses.
    layout.add(QStringLiteral("ppt/slideLayouts/slideLayout1.xml"), slideXml(rectangles(static_cast<int>(DeckLimits::kMaxShapes) + 1), {}, "p:sldLayout"));
    auto underLayout = openOrFail(layout.write(QStringLiteral("layout.pptx")));
    ASSERT_TRUE(underLayout);
    // The returned optional must hold an error before the next line reads its kind.
    ASSERT_TRUE(underLayout->checkEverySlide());
    EXPECT_EQ(underLayout->checkEverySlide()->kind(), Kind::tooManyShapes);
    auto presentation = PackageBuilder::deck({QString()});
    // Excess depth in this part stops the opening itself, unlike the unclosed presentation part in
    // the malformed XML test, which opens and fails later.
    presentation.add(QStringLiteral("ppt/presentation.xml"), nested(QStringLiteral("p:presentation"), 300000).toUtf8());
    auto refused = PPTXDocument::open(QString::fromStdString(presentation.write(QStringLiteral("presentation.pptx")).string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::nestedTooDeep);
}

TEST(PackageReader, DamagedEntriesReadAsCorrupted) {
    auto builder = PackageBuilder::deck({titleSlide("Checksum", "a")});
    // The slide is stored uncompressed so that its title can be found as plain bytes in the file;
    // in a deflated entry the search would have nothing reliable to match.
    const auto path = builder.write(QStringLiteral("crc.pptx"), {QStringLiteral("ppt/slides/slide1.xml")});
    // Change one stored byte of the slide so that its CRC-32 no longer matches.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        // The empty braces make a default iterator, which marks the end of the stream.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find("Checksum");
    ASSERT_NE(at, std::string::npos);
    // One byte is swapped for another, so the length and the zip offsets still hold, and the XML
    // stays well formed. The checksum is the one thing left to reveal the change.
    bytes[at] = 'X';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    // Opening is expected to succeed because the damage lies in the slide's data and not in the
    // zip directory; it surfaces when the slide is read.
    auto document = openOrFail(path);
    ASSERT_TRUE(document);
    auto slide = document->getSlide(1);
    ASSERT_FALSE(slide);
    EXPECT_EQ(slide.error(), PPTXError::corruptedArchive());
    EXPECT_EQ(slide.error().description(), QStringLiteral("Corrupted PPTX archive"));
}

TEST(PackageReader, MetadataFromPropertiesPartsAndMedia) {
    auto builder = PackageBuilder::deck({titleSlide("One", "a"), titleSlide("Two", "b")});
    // The title is three spaces, so it counts as absent and PresentationFormat stands in for it
    // below. The author is padded to show trimming, and the modified time has a fraction of a
    // second, which the date reader rejects.
    builder.add(QStringLiteral("docProps/core.xml"),
                "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\" xmlns:dcterms=\"t\"><dc:title>   </dc:title>"
                "<dc:creator> Ada </dc:creator><dcterms:created>2023-05-12T08:51:43Z</dcterms:created>"
                "<dcterms:modified>2023-05-12T08:51:43.120Z</dcterms:modified></cp:coreProperties>");
    builder.add(QStringLiteral("docProps/app.xml"),
                "<Properties><Application>Impress</Application><AppVersion>7.4</AppVersion>"
                "<PresentationFormat>Widescreen</PresentationFormat><Company>Acme</Company></Properties>");
    builder.add(QStringLiteral("ppt/media/image1.png"), "x");
    builder.add(QStringLiteral("ppt/media/media1.mp4"), "x");
    builder.add(QStringLiteral("ppt/embeddings/oleObject1.bin"), "x");
    auto document = openOrFail(builder.write(QStringLiteral("meta.pptx")));
    ASSERT_TRUE(document);
    auto metadata = document->getMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Widescreen"));
    EXPECT_EQ(metadata->author, QStringLiteral("Ada"));
    ASSERT_TRUE(metadata->created);
    // 2023-05-12 is day 19,489 after the epoch, or 1,683,849,600 seconds; 08:51:43 adds 31,903 and
    // gives this value.
    EXPECT_EQ(metadata->created->toSecsSinceEpoch(), 1683881503);
    EXPECT_FALSE(metadata->modified);
    EXPECT_EQ(metadata->company, QStringLiteral("Acme"));
    EXPECT_EQ(metadata->application, QStringLiteral("Impress"));
    EXPECT_EQ(metadata->appVersion, QStringLiteral("7.4"));
    EXPECT_EQ(metadata->slideCount, 2);
    // The two files under ppt/media are counted, the image and the video alike, and the embedded
    // object under ppt/embeddings is not.
    EXPECT_EQ(metadata->mediaCount, 2);
    EXPECT_EQ(metadata->masterCount, 0);

    // A malformed core part is ignored by the document but reported by the parser.
    builder.add(QStringLiteral("docProps/core.xml"), "<cp:coreProperties><dc:title>x</cp:coreProperties>");
    // With app.xml gone the title has nothing to fall back on, so it must stay unset. The "x" read
    // before the fault in core.xml must not leak through either.
    builder.remove(QStringLiteral("docProps/app.xml"));
    auto second = openOrFail(builder.write(QStringLiteral("meta2.pptx")));
    ASSERT_TRUE(second);
    auto partial = second->getMetadata();
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->title);
    EXPECT_FALSE(partial->application);
    auto core = MetadataXMLParser().parseCoreProperties("<cp:coreProperties><dc:title>x</cp:coreProperties>");
    ASSERT_FALSE(core);
    EXPECT_TRUE(core.error().payload().startsWith(QStringLiteral("core.xml: ")));
}

TEST(PackageReader, DatesReadOnlyTheInternetForm) {
    // Accepted text needs a date, a time in whole seconds and a zone. An offset is subtracted:
    // 09:15 at +02:00 is 07:15 UTC, 7,200 seconds below the first value. A fraction, a missing
    // time or a missing zone gives no date.
    const std::vector<std::pair<const char*, std::optional<qint64>>> cases = {
        {"2024-03-01T09:15:00Z", 1709284500},
        {"2024-03-01T09:15:00+02:00", 1709277300},
        {"2024-03-01T09:15:00.5Z", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"2024-03-01T09:15:00", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        auto date = MetadataXMLParser::parseDate(QString::fromLatin1(text));
        // Comparing presence first, as a fatal check, means the expected seconds are read only
        // where both sides have a value.
        ASSERT_EQ(date.has_value(), seconds.has_value()) << text;
        if (date) {
            EXPECT_EQ(date->toSecsSinceEpoch(), *seconds) << text;
        }
    }
}

TEST(PresentationScanner, ReadsIdListRelationshipsAndSlideText) {
    PPTXXMLParser parser;
    // The middle entry has no r:id and is skipped, so three entries give two pairs and the second
    // pair is the one with id 258.
    auto pairs = parser.parsePresentation(
        "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/>"
        "<p:sldId id=\"257\"/><p:sldId id=\"258\" r:id=\"rId3\"/></p:sldIdLst></p:presentation>");
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[1], std::make_pair(QStringLiteral("258"), QStringLiteral("rId3")));

    // This parser keeps slide relationships alone, so four entries leave one. The types
    // slideMaster and slideLayout also begin with "slide", so matching on that beginning would let
    // them in.
    auto targets = parser.parseRelationships(relsXml({{"rId1", "slide", "slides/slide1.xml"},
                                                      {"rId2", "slideMaster", "slideMasters/slideMaster1.xml"},
                                                      {"rId3", "slideLayout", "slideLayouts/slideLayout1.xml"},
                                                      {"rId4", "theme", "theme/theme1.xml"}}));
    ASSERT_TRUE(targets);
    ASSERT_EQ(targets->size(), 1u);
    EXPECT_EQ(targets->at(QStringLiteral("rId1")), QStringLiteral("slides/slide1.xml"));

    // The text in this table's cell must not appear in the slide's text below.
    const QString table = QStringLiteral(
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"t\"/></p:nvGraphicFramePr><a:graphic>"
        "<a:graphicData><a:tbl><a:tr h=\"1\"><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody>"
        "</a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>");
    const QString tree =
        textShape(2, QStringLiteral("<p:ph type=\"title\"/>"), {},
                  para(QStringLiteral("Agenda")) + para(QStringLiteral("Q3"))) +
        textShape(3, {}, {},
                  QStringLiteral("<a:p><a:r><a:t>Hello </a:t></a:r><a:r><a:t>world</a:t></a:r></a:p>"
                                 "<a:p><a:r><a:t>   </a:t></a:r></a:p>"
                                 "<a:p><a:r><a:t>Tom &amp; Jerry</a:t></a:r><a:br/><a:r><a:t>go</a:t></a:r></a:p>")) +
        QStringLiteral("<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"p\"/></p:nvPicPr></p:pic>"
                       "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"5\" name=\"c\"/></p:nvCxnSpPr></p:cxnSp>") +
        table;
    auto summary = parser.parseSlide(slideXml(tree));
    ASSERT_TRUE(summary);
    // The title shape has two paragraphs, and only the first becomes the title; both still appear
    // in the text list.
    EXPECT_EQ(summary->title, QStringLiteral("Agenda"));
    // Runs of one paragraph are joined, so "Hello " and "world" make one entry. The paragraph of
    // blanks is dropped, a:br becomes a newline inside its entry, and the entity is decoded.
    EXPECT_EQ(summary->textContent, QStringList({"Agenda", "Q3", "Hello world", "Tom & Jerry\ngo"}));
    // The tree has five elements at its top level: two text shapes, a picture, a connector and a
    // table frame. Four of them are counted.
    EXPECT_EQ(summary->shapeCount, 4);

    // The cut at 200 bytes falls among the namespace declarations of the root, so not even the
    // first start tag is complete.
    auto cut = parser.parseSlide(slideXml(tree).left(200));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().description().startsWith(QStringLiteral("Invalid XML in file: slide: ")));
}

TEST(PresentationScanner, AlternateContentIsReadOnce) {
    const QString shape = textShape(4, {}, {}, para(QStringLiteral("Equation")));
    // Both branches hold the same shape, so a reader that took each of them would report
    // "Equation" twice and count two shapes.
    const QString tree = QStringLiteral(
                             "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"a14\">%1</mc:Choice>"
                             "<mc:Fallback>%1</mc:Fallback></mc:AlternateContent>")
                             .arg(shape);
    auto summary = PPTXXMLParser().parseSlide(slideXml(tree));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->textContent, QStringList({"Equation"}));
    EXPECT_EQ(summary->shapeCount, 1);

    // A choice that yields nothing leaves the fallback in force.
    const QString fallbackOnly = QStringLiteral(
                                     "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"p14\"><p14:x/>"
                                     "</mc:Choice><mc:Fallback>%1</mc:Fallback></mc:AlternateContent>")
                                     .arg(shape);
    // The choice is an element with no text or shape, and its p14 prefix is not declared. The
    // parser must accept it without error and go on to the fallback.
    auto second = PPTXXMLParser().parseSlide(slideXml(fallbackOnly));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->textContent, QStringList({"Equation"}));
}

TEST(SlideRelationships, ClassifiesTypesInOrderAndKeepsDuplicates) {
    SlideRelationshipsParser parser;
    // The replace() call slips in rId9, which has an Id and a Type but no Target. It has to be
    // dropped, so seven elements give the six kinds expected below.
    const QByteArray xml = relsXml({{"rId1", "image", "../media/image1.png"},
                                    {"rId2", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                    {"rId3", "video", "../media/media1.mp4"},
                                    {"rId3", "http://x/imagemedia", "../media/m.bin"},
                                    {"rId5", "diagramData", "../diagrams/data1.xml"},
                                    {"rId6", "chart", "../charts/chart1.xml"}})
                               .replace("<Relationship Id=\"rId6\"", "<Relationship Id=\"rId9\" Type=\"x\"/><Relationship Id=\"rId6\"");
    ASSERT_TRUE(parser.parse(xml));
    using Kind = Relationship::RelationshipType::Kind;
    std::vector<Kind> kinds;
    for (const auto& relationship : parser.relationships) {
        kinds.push_back(relationship.type.kind);
    }
    // The made-up URI ending in "imagemedia" fits two kinds, and image has to win over media. A
    // layout falls under other, since it has no kind of its own here.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::image, Kind::other, Kind::media, Kind::image, Kind::diagram, Kind::chart}));
    // The full type URI is kept for the other kind, so callers can still tell such relationships
    // apart.
    EXPECT_TRUE(parser.relationships[1].type.uri.endsWith(u"/slideLayout"));
    // The repeated rId3 stays as its own entry in document order, so an id does not identify one
    // relationship.
    EXPECT_EQ(parser.relationships[3].id, QStringLiteral("rId3"));
}

TEST(PackageErrors, DescriptionTexts) {
    // These texts are compared in full, so changing the wording of a message means changing it
    // here too.
    EXPECT_EQ(PPTXError::missingRequiredFile(QStringLiteral("_rels/.rels")).description(),
              QStringLiteral("Missing required file: _rels/.rels"));
    EXPECT_EQ(PPTXError::invalidXML(QStringLiteral("theme")).description(), QStringLiteral("Invalid XML in file: theme"));
    EXPECT_EQ(PPTXError::corruptedArchive().description(), QStringLiteral("Corrupted PPTX archive"));
    EXPECT_EQ(PPTXError::slideNotFound().description(), QStringLiteral("Slide not found"));
    EXPECT_EQ(PPTXError::documentNotSet().description(), QStringLiteral("Document not set"));
}
