// The deck canvas, the slide media finders and files, and the deck program, on decks built here.

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Korvessa/Decks/DeckLens.hpp"
#include "Korvessa/Decks/DeckProgram.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ChildProcess.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "KorvessaCore/Media/MediaMovies.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <sys/stat.h>

#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace sorrelin::test;

QString words(int id, const QString& text, long long x = 914400, long long y = 914400) {
    return textShape(id, {}, xfrm(x, y, 3657600, 914400), para(text));
}

fs::path buildDeck(const std::vector<QString>& trees, long long cx = 9144000, long long cy = 5143500, const QString& name = "deck.pptx") {
    auto deck = PackageBuilder::deck(trees);
    std::vector<QString> ids;
    for (std::size_t i = 0; i < trees.size(); ++i) ids.push_back(QStringLiteral("rId%1").arg(i + 10));
    deck.add("ppt/presentation.xml", presentationXml(ids, cx, cy));
    return deck.write(name);
}

// Qt's events until `until` holds or `ms` pass, looking every `every` ms; the caller checks
// what it waited for.
void pumpUntil(int ms, const std::function<bool()>& until, int every = 10) {
    (void)test::eventually(until, std::chrono::milliseconds(ms),
                           test::Waiting(std::chrono::milliseconds(every), test::qtEventsBetween));
}

// Qt's events for `ms`, for what must not happen meanwhile.
void turnEvents(int ms) { pumpUntil(ms, [] { return false; }); }

// Slides are laid out off the main thread: Qt's events until the canvas shows the one it is on.
::testing::AssertionResult laidOut(DeckCanvas& canvas) {
    return test::eventually([&] { return canvas.drawnIndex() == canvas.index(); }, std::chrono::milliseconds(20000),
                            test::Waiting(std::chrono::milliseconds(10), test::qtEventsBetween));
}

// The canvas's program picture of its slide at 1920 once it is laid out.
std::optional<DeckCanvas::ProgramBase> programBase(DeckCanvas& canvas) {
    const std::string key = canvas.deckURL()->string() + "|" + std::to_string(canvas.index()) + "|1920";
    pumpUntil(20000, [&] {
        auto base = canvas.programBase(1920);
        return base && base->key == key;
    });
    return canvas.programBase(1920);
}

// A thumbnail made as the rail makes it.
std::optional<QImage> thumbnail(DeckCanvas& canvas, std::int64_t zeroBased, double width) {
    std::optional<std::optional<QImage>> made;
    canvas.requestThumbnail(zeroBased, width, [&](std::optional<QImage> image) { made = std::move(image); });
    pumpUntil(20000, [&] { return made.has_value(); });
    return made ? *made : std::nullopt;
}

class DeckCanvasTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }
    std::unique_ptr<DeckCanvas> canvas(const fs::path& deck, QSize size = {1000, 1000}) {
        auto c = std::make_unique<DeckCanvas>();
        c->resize(size);
        c->show();
        EXPECT_TRUE(c->open(deck));
        EXPECT_TRUE(laidOut(*c));
        return c;
    }
};

TEST_F(DeckCanvasTest, ShowClampsGeometryFitsAndCrops) {
    std::vector<QString> trees;
    for (int i = 0; i < 12; ++i) trees.push_back(words(2, QStringLiteral("Slide %1").arg(i + 1)));
    auto c = canvas(buildDeck(trees));
    c->show(-5);
    EXPECT_EQ(c->index(), 1);
    c->show(40);
    EXPECT_EQ(c->index(), 12);

    EXPECT_EQ(c->fittedSize(), QSizeF(1000, 562));
    EXPECT_EQ(c->displayFrame(), QRectF(0, 219, 1000, 562));
    EXPECT_FALSE(c->slideUnit({500, 100}));
    c->applyLook(QRectF(0.25, 0.25, 0.5, 0.5));
    EXPECT_EQ(c->displayFrame(), QRectF(-500, -62.5, 2000, 1125));
    // Crops count y from the bottom, as the program's do: the top-left quarter of the slide
    // lies at the top of the view, the bottom-right quarter at its bottom.
    const std::pair<QRectF, QRectF> quarters[] = {
        {QRectF(0, 0.5, 0.5, 0.5), QRectF(0, 218.75, 2000, 1125)},
        {QRectF(0.5, 0, 0.5, 0.5), QRectF(-1000, -343.75, 2000, 1125)},
    };
    for (const auto& [crop, frame] : quarters) {
        c->applyLook(crop);
        EXPECT_EQ(c->displayFrame(), frame) << crop.x() << "," << crop.y();
    }
    c->applyLook(QRectF(0, 0, 1, 1));

    // Too narrow renders nothing; one point more renders.
    auto narrow = std::make_unique<DeckCanvas>();
    narrow->resize(40, 300);
    narrow->show();
    ASSERT_TRUE(narrow->open(buildDeck({words(2, "x")}, 9144000, 5143500, "narrow.pptx")));
    turnEvents(300);
    EXPECT_TRUE(narrow->slideImage().isNull());
    narrow->resize(41, 300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(laidOut(*narrow));
    EXPECT_FALSE(narrow->slideImage().isNull());

    // A deck that cannot be opened leaves the canvas on its deck.
    const auto dir = test::makeTempDir("bad");
    std::ofstream(dir / "bad.pptx") << "no";
    EXPECT_FALSE(c->open(dir / "bad.pptx"));
    EXPECT_EQ(c->slideCount(), 12);
}

TEST_F(DeckCanvasTest, ProgramPicturesThumbnailsAndSlideSizes) {
    auto wide = canvas(buildDeck({words(2, "a"), words(2, "b"), words(2, "c")}, 9144000, 6858000, "four3.pptx"));
    wide->show(2);
    auto base = programBase(*wide);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->image.size(), QSize(1920, 1440));
    EXPECT_EQ(base->key, wide->deckURL()->string() + "|3|1920");
    EXPECT_EQ(wide->slideSize().height, 6858000);
    auto tall = canvas(buildDeck({words(2, "a")}, 6858000, 9144000, "three4.pptx"));
    EXPECT_EQ(programBase(*tall)->image.size(), QSize(1440, 1920));
    // Until the next slide's picture is laid out, the program keeps the one it has.
    wide->show(0);
    ASSERT_TRUE(wide->programBase(1920));
    EXPECT_EQ(wide->programBase(1920)->key, base->key);
    EXPECT_EQ(programBase(*wide)->key, wide->deckURL()->string() + "|1|1920");

    auto thumb = thumbnail(*wide, 0, 20);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 96); // 48 points at scale 2
    EXPECT_TRUE(wide->hasThumbnail("0|20|2"));
    EXPECT_FALSE(thumbnail(*wide, 3, 100));

    // No usable size in the package: the 16:9 default.
    auto zero = canvas(buildDeck({words(2, "a")}, 0, 6858000, "zero.pptx"));
    EXPECT_EQ(zero->slideSize(), sorrelin::SlideSize::widescreen16x9);
}

TEST_F(DeckCanvasTest, HighlightsPointerAndTextBlocks) {
    auto deck = buildDeck({words(2, "Alpha caf\u00e9"), QString(), words(2, "Beta")});
    auto bad = PackageBuilder::fromFile(deck);
    bad.add("ppt/slides/slide2.xml", "<p:sld broken");
    const auto badDeck = bad.write("bad-slide.pptx");
    auto c = canvas(badDeck);
    std::vector<std::vector<DeckCanvas::TextRun>> blocks;
    bool read = false;
    c->requestSearchBlocks({}, [&](std::vector<std::vector<DeckCanvas::TextRun>> found) {
        blocks = std::move(found);
        read = true;
    });
    pumpUntil(20000, [&] { return read; });
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_FALSE(blocks[0].empty());
    EXPECT_TRUE(blocks[1].empty());
    ASSERT_FALSE(blocks[2].empty());
    EXPECT_EQ(blocks[2][0].text, "Beta");
    EXPECT_NEAR(blocks[0][0].rect.x(), 0.1, 0.01); // 914400 EMU of 9144000

    // A hit that is also the selected one is drawn once, in orange only.
    const QRectF hit(0.4, 0.4, 0.2, 0.2);
    c->highlights = {hit};
    c->currentHighlight = hit;
    const QImage drawn = c->grab().toImage();
    const QColor centre = drawn.pixelColor(500, 500);
    EXPECT_NEAR(centre.blue(), 163, 8); // white under orange at 0.36; yellow beneath would give ~111
    EXPECT_NEAR(centre.green(), 217, 8);

    // The pointer: the same slide spot on a smaller mirror; the margin hides it on both.
    DeckCanvas mirror;
    mirror.resize(500, 500);
    mirror.show();
    ASSERT_TRUE(mirror.open(badDeck));
    c->mirror = &mirror;
    c->placeLaser(QPointF(500, 500));
    ASSERT_TRUE(c->laser()->unit);
    EXPECT_EQ(*c->laser()->unit, QPointF(0.5, 0.5));
    EXPECT_EQ(mirror.laser()->unit, c->laser()->unit);
    EXPECT_EQ(mirror.laser()->slideFrame, mirror.displayFrame());
    c->placeLaser(QPointF(500, 10));
    EXPECT_FALSE(c->laser()->unit);
    EXPECT_FALSE(mirror.laser()->unit);
    // With a crop the position is still measured on the whole slide.
    c->applyLook(QRectF(0.25, 0.25, 0.5, 0.5));
    c->placeLaser(QPointF(500, 500));
    EXPECT_EQ(*c->laser()->unit, QPointF(0.5, 0.5));

    EXPECT_TRUE(c->lensParts());
    DeckCanvas empty;
    EXPECT_FALSE(empty.lensParts());
}

// ---- Slide media -----------------------------------------------------------------------------

TEST(DeckSlideMedia, FindersReadMarkersIdsAndPlaces) {
    const QString pos = xfrm(100 * 12700, 50 * 12700, 200 * 12700, 150 * 12700);
    const QString video = "<a:videoFile r:link=\"rId2\"/><p:spPr>" + pos + "</p:spPr>";
    const QString zeroWide = "<a:videoFile r:embed=\"rId3\"/>" + xfrm(0, 0, 0, 10);
    const QString far = "<a:videoFile r:link=\"rId4\"/>" + QString(3100, ' ') + pos;
    auto clips = SlideMedia::videoClips(video + zeroWide + far);
    ASSERT_EQ(clips.size(), 1u);
    // The far marker's place, written later, lies over it.
    EXPECT_EQ(clips[0], (SlideMedia::Clip {"rId2", QRectF(100, 50, 200, 150), true}));

    // A clip is covered by an item written after it (drawn above) that overlaps it, a group's
    // place counting for what it holds; an item before it or beside it leaves it uncovered.
    const QString clip = "<p:pic><a:videoFile r:link=\"rId2\"/><p:spPr>" + pos + "</p:spPr></p:pic>";
    const QString over = "<p:sp>" + xfrm(250 * 12700, 150 * 12700, 100 * 12700, 100 * 12700) + "</p:sp>";
    const QString beside = "<p:sp>" + xfrm(300 * 12700, 50 * 12700, 100 * 12700, 100 * 12700) + "</p:sp>";
    const QString group = "<p:grpSp><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"12700000\" cy=\"12700000\"/>"
                          "<a:chOff x=\"0\" y=\"0\"/></a:xfrm></p:grpSpPr>" + beside + "</p:grpSp>";
    const struct {
        QString tree;
        bool covered;
    } cases[] = {{clip, false}, {clip + over, true}, {over + clip, false}, {clip + beside, false}, {clip + group, true},
                 {clip + beside + over, true}};
    for (const auto& c : cases) {
        const auto found = SlideMedia::videoClips(c.tree);
        ASSERT_EQ(found.size(), 1u) << c.tree.toStdString();
        EXPECT_EQ(found[0].covered, c.covered) << c.tree.toStdString();
    }

    EXPECT_EQ(SlideMedia::audioClips("<a:audioFile r:link=\"rId5\"/><a:audioFile r:link=\"rId5\"/><a:audioFile r:embed=\"rId6\"/>").size(), 2u);

    const std::vector<std::pair<QString, QString>> rels = {{"rId7", "../media/image1.GIF"}, {"rId8", "../media/image2.png"}};
    const auto gifs = SlideMedia::gifClips("<a:blip r:embed=\"rId7\"/>" + pos + "<a:blip r:embed=\"rId8\"/>" + pos, rels);
    ASSERT_EQ(gifs.size(), 1u);
    EXPECT_EQ(gifs[0].relationshipID, "rId7");

    EXPECT_EQ(SlideMedia::zipPath("../media/media1.mp4"), "ppt/media/media1.mp4");
    EXPECT_EQ(SlideMedia::zipPath("../../x.gif"), "x.gif");
}

TEST(DeckSlideMedia, PartsAreExtractedOnceIntoAPrivateFolder) {
    test::ensureApplication();
    const auto root = test::makeTempDir("media");
    SlideMedia::setFolder(root / "deck-media");
    const QString tree = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/></p:nvPr></p:nvPicPr>"
                         "<p:blipFill/><p:spPr>" + xfrm(12700, 12700, 127000, 127000) + "</p:spPr></p:pic>";
    auto deck = PackageBuilder::deck({tree});
    deck.add("ppt/media/media1.mp4", "movie bytes");
    deck.add("ppt/slides/_rels/slide1.xml.rels",
             relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"},
                      {"rId21", "video", "https://example.com/x.mp4"}}));
    const auto file = deck.write("Talk.pptx");
    auto document = *sorrelin::PPTXDocument::open(QString::fromStdString(file.string()));
    auto slide = **document->getSlide(1);

    auto media = SlideMedia::mediaFile("rId20", slide, file, *document);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->filename().string().rfind("Talk-", 0), 0u);
    EXPECT_EQ(media->extension(), ".mp4");
    struct stat info {};
    ASSERT_EQ(::stat((root / "deck-media").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(SlideMedia::mediaFile("rId21", slide, file, *document)); // outside the package
    EXPECT_FALSE(SlideMedia::mediaFile("rId99", slide, file, *document));

    // A later run reuses the file: it is not written again.
    std::ofstream(*media, std::ios::trunc) << "kept";
    SlideMedia::setFolder(root / "deck-media");
    EXPECT_EQ(SlideMedia::mediaFile("rId20", slide, file, *document), media);
    std::string text;
    std::getline(std::ifstream(*media), text);
    EXPECT_EQ(text, "kept");

    // The deck saved again under the same name with another clip: the new clip plays, in this
    // run and in a later one, never the one extracted before.
    deck.add("ppt/media/media1.mp4", "another movie");
    fs::copy_file(deck.write("Talk.pptx"), file, fs::copy_options::overwrite_existing);
    auto edited = *sorrelin::PPTXDocument::open(QString::fromStdString(file.string()));
    auto editedSlide = **edited->getSlide(1);
    for (bool laterRun : {false, true}) {
        if (laterRun) SlideMedia::setFolder(root / "deck-media");
        auto fresh = SlideMedia::mediaFile("rId20", editedSlide, file, *edited);
        ASSERT_TRUE(fresh);
        std::getline(std::ifstream(*fresh), text);
        EXPECT_EQ(text, "another movie") << (laterRun ? "a later run" : "this run");
    }

    // A folder others can write to is not used.
    fs::create_directory(root / "open");
    fs::permissions(root / "open", fs::perms::all);
    SlideMedia::setFolder(root / "open");
    EXPECT_FALSE(SlideMedia::mediaFile("rId20", slide, file, *document));
    SlideMedia::setFolder({});
}

TEST(DeckGifSource, DelaysAndFrameChoice) {
    EXPECT_DOUBLE_EQ(GifSource::frameDelay(0), 0.1);
    EXPECT_DOUBLE_EQ(GifSource::frameDelay(0.01), 0.1);
    EXPECT_DOUBLE_EQ(GifSource::frameDelay(0.011), 0.011);
    GifSource gif;
    gif.delays = {0.1, 0.2, 0.3};
    gif.total = 0.6;
    EXPECT_EQ(gif.frameIndex(0.35), 2);
    EXPECT_EQ(gif.frameIndex(0.65), 0);
    gif.delays = {0.1};
    gif.total = 0.1;
    EXPECT_EQ(gif.frameIndex(0.35), 0);
}

// ---- Deck program ------------------------------------------------------------------------------

QColor pixel(const PixelBuffer& buffer, int x, int y) {
    auto plane = buffer.plane(0);
    const std::uint8_t* p = plane.data() + buffer.bytesPerRow(0) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
    return QColor(p[2], p[1], p[0], p[3]);
}

// Three seconds of ffmpeg's colour test picture, 640 x 360 (BT.709 by its tags), in H.264.
fs::path colourMovie(const std::string& name) {
    const fs::path file = test::makeTempDir("colour-movie") / (name + ".mp4");
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 3 -pix_fmt yuv420p "
                                "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -preset veryfast " +
                                file.string();
    return std::system(command.c_str()) == 0 ? file : fs::path();
}

SlideVideoView* videoView(DeckCanvas& canvas) {
    for (QObject* child : canvas.children())
        if (auto* v = dynamic_cast<SlideVideoView*>(child)) return v;
    return nullptr;
}

// A feed's picture as a viewer sees it: the still with the clips over it, full size.
QImage flattened(const SourceFrame& picture) {
    PreviewScaler::Insets insets;
    for (const auto& inset : picture.insets)
        insets.push_back({inset.buffer, QRectF(inset.rect.x, 1 - inset.rect.y - inset.rect.height, inset.rect.width, inset.rect.height)});
    return PreviewScaler::scaled(picture.buffer, QSize(picture.buffer.width(), picture.buffer.height()), PreviewScaler::Quality::smooth,
                                 insets);
}

// The canvas's slide composed whole here, clips and all, as the program took it before.
SourceFrame wholeDrawing(DeckCanvas& canvas, double now) {
    DeckProgram whole;
    whole.handsClipsOver = false;
    whole.canvas = &canvas;
    whole.refresh(now);
    SourceFrame picture;
    if (whole.latest()) picture.buffer = *whole.latest();
    return picture;
}

TEST_F(DeckCanvasTest, DeckProgramRendersOnlyWhenSomethingChanged) {
    auto c = canvas(buildDeck({words(2, "On air"), words(2, "Second")}));
    SlideFeed feed;
    EXPECT_FALSE(feed.frame(1.0)); // off
    feed.showDeck(c.get());
    double now = 10;
    // The slide's program picture is laid out off the main thread first.
    pumpUntil(20000, [&] { return feed.frame(now += 0.01).has_value(); });
    auto first = feed.frame(now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1920);
    EXPECT_EQ(first->height(), 1080);
    EXPECT_EQ(feed.program.renders(), 1);
    // 5 ms later: the same buffer; later with nothing changed: still no render.
    EXPECT_EQ(feed.frame(now + 0.005)->plane(0).data(), first->plane(0).data());
    EXPECT_EQ(feed.frame(now + 1)->plane(0).data(), first->plane(0).data());
    EXPECT_EQ(feed.program.renders(), 1);

    // A find hit: drawn on air, selected one orange only.
    c->highlights = {QRectF(0.4, 0.4, 0.2, 0.2)};
    c->currentHighlight = c->highlights[0];
    auto lit = feed.frame(now + 2);
    EXPECT_EQ(feed.program.renders(), 2);
    EXPECT_NEAR(pixel(*lit, 960, 540).blue(), 163, 8);

    // The pointer: moving it renders; the spotlight darkens all but a disc around it.
    PointerLook spotlight;
    spotlight.shape = PointerShape::spotlight;
    spotlight.size = 1;
    struct Spotlight final : DeckProgram::Looks {
        explicit Spotlight(const PointerLook& look) : look(look) {}
        PointerLook pointerLook() const override { return look; }
        const PointerLook& look;
    } looks(spotlight);
    feed.program.setLooks(&looks);
    c->highlights.clear();
    c->currentHighlight.reset();
    c->placeLaser(QPointF(500, 500));
    auto spot = feed.frame(now + 3);
    EXPECT_EQ(feed.program.renders(), 3);
    const QColor inside = pixel(*spot, 960 + 100, 540), outside = pixel(*spot, 10, 10);
    EXPECT_GT(inside.red(), 240);                 // inside 78 % of 240 px: clear
    EXPECT_NEAR(outside.red(), 255 * 0.38, 4);    // black at 0.62 over white
    c->placeLaser(QPointF(501, 500));
    feed.frame(now + 4);
    EXPECT_EQ(feed.program.renders(), 4);

    // A reset renders again; a new slide renders; published to the picture source once each.
    feed.program.reset();
    feed.frame(now + 5);
    EXPECT_EQ(feed.program.renders(), 5);
    feed.tick(now + 6);
    ASSERT_TRUE(feed.source()->picture());
    const auto published = feed.source()->picture()->buffer.plane(0).data();
    feed.tick(now + 7);
    EXPECT_EQ(feed.source()->picture()->buffer.plane(0).data(), published);
    c->show(1);
    now += 8;
    pumpUntil(20000, [&] {
        feed.tick(now += 0.01);
        return feed.source()->picture()->buffer.plane(0).data() != published;
    });
    EXPECT_NE(feed.source()->picture()->buffer.plane(0).data(), published);
    EXPECT_EQ(feed.program.renders(), 6);
    feed.stop();
    feed.tick(now + 9);
    EXPECT_FALSE(feed.source()->picture());
}

TEST_F(DeckCanvasTest, TheLaserOnScreenAndOnAirTakesTheChosenLook) {
    PointerLooks::install();
    auto c = canvas(buildDeck({words(2, "Look")}));
    SlideFeed feed;
    feed.showDeck(c.get());
    ASSERT_TRUE(programBase(*c));
    c->placeLaser(c->displayFrame().center());
    // The look's tint around its bright core: red minus green, averaged over a square.
    auto tint = [](auto colourAt, QPoint centre, int half) {
        double sum = 0;
        for (int y = -half; y <= half; ++y)
            for (int x = -half; x <= half; ++x) {
                const QColor c = colourAt(centre.x() + x, centre.y() + y);
                sum += c.red() - c.green();
            }
        return sum / ((2 * half + 1) * (2 * half + 1));
    };
    const QPoint centre = c->displayFrame().center().toPoint();
    auto onScreen = [&] {
        const QImage image = c->grab().toImage();
        return tint([&](int x, int y) { return image.pixelColor(x, y); }, centre, 12);
    };
    auto onAir = [&](double now) {
        auto frame = feed.frame(now);
        if (!frame) return 0.0;
        return tint([&](int x, int y) { return pixel(*frame, x, y); }, QPoint(960, 540), 24);
    };
    EXPECT_GT(onAir(1), 40);
    EXPECT_GT(onScreen(), 40);

    PointerLook green;
    green.color = PointerPalette::green;
    PointerLooks::setCurrent(green);
    const int renders = feed.program.renders();
    EXPECT_LT(onAir(2), -40);
    EXPECT_GT(feed.program.renders(), renders) << "a new look is a change on air";
    EXPECT_LT(onScreen(), -40);
    PointerLooks::setCurrent(PointerLook {});
}

TEST_F(DeckCanvasTest, TheLensShowsTheSlideUnderItThreeTimesLarger) {
    // Without a slide there is nothing to magnify.
    DeckCanvas empty;
    empty.resize(400, 300);
    empty.show();
    // The lens goes with the canvas it is over, which owns it.
    auto& lens = *new DeckLens(&empty);
    lens.showAround(empty, QPointF(200, 150));
    EXPECT_FALSE(lens.showing());

    auto c = canvas(buildDeck({words(2, "MMMM WWWW")}), {800, 450});
    const QImage screen = c->grab().toImage();
    // A dark pixel of the text, and a point 4 pixels up-left of it as the lens's centre.
    std::optional<QPoint> ink;
    for (int y = 0; y < screen.height() && !ink; ++y)
        for (int x = 0; x < screen.width() && !ink; ++x)
            if (qGray(screen.pixel(x, y)) < 40) ink = QPoint(x, y);
    ASSERT_TRUE(ink);
    const QPointF at = QPointF(*ink) - QPointF(4, 4);
    lens.showAround(*c, at);
    ASSERT_TRUE(lens.showing());
    EXPECT_EQ(lens.parentWidget(), c.get());
    EXPECT_EQ(QRectF(lens.geometry()).center(), at);
    EXPECT_EQ(lens.magnified(QRectF(at, QSizeF(10, 10)), at), QRectF(90, 90, 30, 30));
    const QImage magnified = lens.grab().toImage();
    const QPoint inkInLens(90 + 12, 90 + 12);
    EXPECT_LT(qGray(magnified.pixel(inkInLens + QPoint(1, 1))), 110) << "the text under the lens, three times larger";
    // The slide's white margin above the text stays white in the lens.
    EXPECT_GT(qGray(magnified.pixel(90 - 45, 90 - 45)), 200);

    LensStyles::setCurrent({LensStyleShape::rectangle, 180});
    EXPECT_EQ(lens.size(), QSize(306, 153));
    LensStyles::setCurrent({});
    lens.hideLens();
    EXPECT_FALSE(lens.isVisible());
}

TEST_F(DeckCanvasTest, ASlideVideoPlaysOnTheCanvasAndOnAir) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto movie = test::makeMovie({.name = "deck-clip", .seconds = 3, .sound = false});
    SlideMedia::setFolder(test::makeTempDir("clip-media") / "media");
    // The video fills the slide's left half: 0..360 x 0..405 points.
    const QString tree = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/>"
                         "</p:nvPr></p:nvPicPr><p:blipFill/><p:spPr>" + xfrm(0, 0, 4572000, 5143500) + "</p:spPr></p:pic>";
    auto deck = PackageBuilder::deck({tree, words(2, "after")});
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    deck.add("ppt/media/media1.mp4", QByteArray::fromStdString(bytes));
    deck.add("ppt/slides/_rels/slide1.xml.rels",
             relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"}}));
    auto c = std::make_unique<DeckCanvas>();
    c->feedsProgram = true;
    c->resize(1000, 1000);
    c->show();
    ASSERT_TRUE(c->open(deck.write("clip.pptx")));
    ASSERT_TRUE(laidOut(*c));
    EXPECT_EQ(c->videoCount(), 1u);

    SlideFeed feed;
    feed.showDeck(c.get());
    // Frame 0 shows its number as black blocks: black appears where the slide is white.
    bool dark = false;
    int pictures = 0;
    QElapsedTimer timer;
    timer.start();
    const auto handed = [&] { return feed.program.renders() + feed.program.clipPictures(); };
    (void)test::eventually(
        [&] {
            if (auto picture = feed.picture(timer.elapsed() / 1000.0 + 100)) {
                const QImage shown = flattened(*picture);
                for (int x = 20; x < 940 && !dark; x += 10) dark = QColor(shown.pixel(x, 540)).red() < 40;
                pictures = handed();
            }
            return dark && handed() >= 5;
        },
        std::chrono::milliseconds(15000), test::Waiting(std::chrono::milliseconds(20), test::qtEventsBetween));
    EXPECT_TRUE(dark);
    EXPECT_GE(pictures, 5); // new video frames make new pictures on a still slide
    EXPECT_LE(feed.program.renders(), 2) << "the still is drawn once (and again when the clip's first picture comes)";

    // The canvas's view of the clip paints its new frames, and nothing more once it is paused.
    SlideVideoView* view = videoView(*c);
    ASSERT_NE(view, nullptr);
    const int playing = view->paints();
    EXPECT_TRUE(test::eventually([&] { return view->paints() >= playing + 5; }, std::chrono::milliseconds(10000),
                                 test::Waiting(std::chrono::milliseconds(10), test::qtEventsBetween,
                                               [&] { return std::to_string(view->paints() - playing) + " new paints"; })));
    view->player->pause();
    turnEvents(300);  // the pause's last frame
    const int paused = view->paints();
    feed.picture(200);
    const int composed = handed();
    for (int i = 1; i <= 12; ++i) {  // a dozen ticks of the view's timer and of the program
        turnEvents(33);
        feed.picture(200 + i / 30.0);
    }
    EXPECT_LE(view->paints(), paused + 1) << "a paused clip is not painted again and again";
    EXPECT_EQ(handed(), composed) << "nor handed to the program again";

    // A paused clip moved to another picture: that one is handed over as it is, nothing drawn.
    const int renders = feed.program.renders(), before = feed.program.clipPictures();
    view->player->seek(1.5);
    double at = 400;
    pumpUntil(10000, [&] {
        feed.picture(at += 0.04);
        return feed.program.clipPictures() > before;
    });
    // Settled: no new paint over the last look, after at least ten ticks.
    int settled = view->paints(), looks = 0;
    pumpUntil(3000, [&] {
        feed.picture(at += 0.04);
        const bool still = ++looks > 11 && view->paints() == settled;
        settled = view->paints();
        return still;
    }, 30);
    ASSERT_GT(feed.program.clipPictures(), before);
    EXPECT_EQ(feed.program.renders(), renders);
    // The still with the clip over it is the picture a whole drawing of the slide gives.
    const auto picture = feed.picture(at += 0.04);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->insets.size(), 1u);
    const SourceFrame drawn = wholeDrawing(*c, at + 1);
    ASSERT_TRUE(drawn.buffer);
    const QImage a = flattened(*picture), b = flattened(drawn);
    ASSERT_EQ(a.size(), b.size());
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
            differ += std::abs(p.red() - q.red()) > 1 || std::abs(p.green() - q.green()) > 1 || std::abs(p.blue() - q.blue()) > 1;
        }
    EXPECT_EQ(differ, 0);

    // Moving on stops and removes the slide's media.
    c->show(1);
    ASSERT_TRUE(laidOut(*c));
    EXPECT_EQ(c->videoCount(), 0u);
    SlideMedia::setFolder({});
}


// ---- Clips handed to the program -------------------------------------------------------------

// A deck whose first slide holds a clip over its left half with a title beside it; with
// `coveredBy`, that item is written after the clip (so drawn above it).
fs::path clipDeck(const fs::path& movie, const QString& name, const QString& coveredBy = {}) {
    const QString tree = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/>"
                         "</p:nvPr></p:nvPicPr><p:blipFill/><p:spPr>" + xfrm(0, 0, 4572000, 5143500) + "</p:spPr></p:pic>" +
                         words(2, "Beside the clip", 5029200, 914400) + coveredBy;
    auto deck = PackageBuilder::deck({tree, words(2, "after")});
    std::ifstream in(movie, std::ios::binary);
    deck.add("ppt/media/media1.mp4", QByteArray::fromStdString(std::string((std::istreambuf_iterator<char>(in)), {})));
    deck.add("ppt/slides/_rels/slide1.xml.rels",
             relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"}}));
    return deck.write(name);
}

// The feed's clip paused on one picture, and the feed's picture once it has that one.
std::optional<SourceFrame> pausedPicture(DeckCanvas& canvas, SlideFeed& feed, double& now) {
    SlideVideoView* view = videoView(canvas);
    if (!view) return std::nullopt;
    pumpUntil(15000, [&] { return view->player->currentFrame().has_value() && view->player->currentTime() > 0.3; });
    view->player->pause();
    view->player->seek(0.5);
    std::optional<PixelBuffer> frame;
    pumpUntil(10000, [&] {
        frame = view->player->currentFrame();
        return frame && std::abs(frame->presentationTime().seconds() - 0.5) < 0.02;
    });
    std::optional<SourceFrame> picture;
    for (int i = 0; i < 5; ++i) {
        turnEvents(40);
        picture = feed.picture(now += 0.04);
    }
    return picture;
}

// One program frame of `picture` as the slide source, drawn by the compositor into `piece`.
PixelBuffer programFrame(ShowCompositor& compositor, LatestPicture& source, const SourceFrame& picture) {
    source.publish(picture);
    PixelBuffer seen;
    std::mutex lock;
    int frames = 0;
    compositor.programTap = [&](const PixelBuffer& frame) {
        std::lock_guard hold(lock);
        // A copy: the output ring reuses its pictures.
        seen = PixelBuffer::create(frame.width(), frame.height(), PixelFormat::bgra);
        std::copy(frame.plane(0).begin(), frame.plane(0).end(), seen.plane(0).begin());
        ++frames;
    };
    DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard hold(lock);
            return frames >= 6;
        },
        std::chrono::seconds(30));
    compositor.programTap = nullptr;
    std::lock_guard hold(lock);
    return seen;
}

// How many colour values of two pictures differ by more than `levels`.
int difference(const PixelBuffer& a, const PixelBuffer& b, int levels) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            count += std::abs(int(a.plane(0)[a.bytesPerRow(0) * y + x]) - int(b.plane(0)[b.bytesPerRow(0) * y + x])) > levels;
    return count;
}

// The pixels where `reference` is smooth (its 5 x 5 neighbourhood within 4 levels) but
// `other` is more than `levels` away, and the mean difference of every colour value.
std::pair<int, double> smoothDifference(const PixelBuffer& reference, const PixelBuffer& other, int levels) {
    const auto at = [](const PixelBuffer& p, int x, int y, int c) { return int(p.plane(0)[p.bytesPerRow(0) * y + 4 * x + c]); };
    int off = 0;
    double total = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(at(reference, x, y, c) - at(other, x, y, c));
                total += d;
                if (d <= levels || x < 2 || y < 2 || x + 2 >= reference.width() || y + 2 >= reference.height()) continue;
                int low = 255, high = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        low = std::min(low, at(reference, x + dx, y + dy, c));
                        high = std::max(high, at(reference, x + dx, y + dy, c));
                    }
                off += high - low <= 4;
            }
    return {off, total / (3.0 * reference.width() * reference.height())};
}

// The audience's mirror shows the operator canvas's clip from the operator's own player, so
// the clip is decoded once; the mirror leaving the slide, or going, never stops the operator's.
TEST_F(DeckCanvasTest, AMirrorShowsTheOperatorsClipFromTheOperatorsPlayer) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto movie = test::makeMovie({.name = "mirror-clip", .seconds = 3, .sound = false});
    SlideMedia::setFolder(test::makeTempDir("mirror-media") / "media");
    const fs::path deck = clipDeck(movie, "mirror-clip.pptx");
    auto c = canvas(deck);
    auto mirror = std::make_unique<DeckCanvas>();
    mirror->followsPreview = true;
    mirror->resize(500, 500);
    mirror->show();
    ASSERT_TRUE(mirror->open(deck));
    ASSERT_TRUE(laidOut(*mirror));
    c->mirror = mirror.get();
    SlideVideoView* own = videoView(*c);
    ASSERT_NE(own, nullptr);
    const std::shared_ptr<MediaPlayer> leading = own->player;
    auto borrowed = [&] {
        SlideVideoView* view = videoView(*mirror);
        return view && view->borrows() && view->player == leading;
    };
    pumpUntil(5000, borrowed);
    ASSERT_TRUE(borrowed());
    SlideVideoView* shown = videoView(*mirror);
    const int paints = shown->paints();
    pumpUntil(10000, [&] { return shown->paints() >= paints + 5; });
    EXPECT_GE(shown->paints(), paints + 5) << "the mirror paints the clip's new pictures";

    auto playsOn = [&](const char* after) {
        ASSERT_TRUE(leading->isPlaying()) << after;
        const double from = leading->currentTime();
        pumpUntil(5000, [&] { return leading->currentTime() > from + 0.1; });
        EXPECT_GT(leading->currentTime(), from + 0.1) << after;
    };
    mirror->show(1);
    ASSERT_TRUE(laidOut(*mirror));
    EXPECT_EQ(mirror->videoCount(), 0u);
    playsOn("the mirror left the slide");
    mirror->show(0);
    pumpUntil(5000, borrowed);
    EXPECT_TRUE(borrowed()) << "the mirror borrows again on its way back";
    mirror.reset();
    playsOn("the mirror went");
    c->clearVideos();
    SlideMedia::setFolder({});
}

// The operator's clip shows inline controls while the pointer is over it: play or pause, and
// the clip's place, which moves the clip; the audience's mirror shows none.
TEST_F(DeckCanvasTest, TheOperatorsClipHasPlayerControlsAndTheMirrorsHasNone) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto movie = test::makeMovie({.name = "controls-clip", .seconds = 3, .sound = false});
    SlideMedia::setFolder(test::makeTempDir("controls-media") / "media");
    const fs::path deck = clipDeck(movie, "controls-clip.pptx");
    auto open = [&](bool transport) {
        auto c = std::make_unique<DeckCanvas>();
        c->showsTransport = transport;
        c->resize(1000, 1000);
        c->show();
        EXPECT_TRUE(c->open(deck));
        EXPECT_TRUE(laidOut(*c));
        return c;
    };
    auto operatorCanvas = open(true), mirror = open(false);
    SlideVideoView* view = videoView(*operatorCanvas);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(videoView(*mirror), nullptr);
    EXPECT_EQ(videoView(*mirror)->controls(), nullptr);
    ASSERT_NE(view->controls(), nullptr);

    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(20, 20));
    QCoreApplication::sendEvent(view, &enter);
    ASSERT_TRUE(view->controls()->isVisible());
    const QRect strip = view->controls()->geometry();
    EXPECT_EQ(strip.bottom(), view->height() - 1);
    EXPECT_EQ(strip.width(), view->width());
    EXPECT_LT(strip.height(), view->height() / 3);

    const std::shared_ptr<MediaPlayer> player = view->player;
    pumpUntil(10000, [&] { return player->info().has_value() && player->currentTime() > 0.2; });
    ASSERT_TRUE(player->isPlaying());
    pumpUntil(2000, [&] { return view->playButton()->toolTip().toStdString() == L10n::t("media.pause"); });
    EXPECT_EQ(view->playButton()->toolTip().toStdString(), L10n::t("media.pause"));
    EXPECT_GT(view->positionSlider()->value(), 0) << "the place follows the clip";

    view->playButton()->click();
    EXPECT_FALSE(player->isPlaying());
    pumpUntil(2000, [&] { return view->playButton()->toolTip().toStdString() == L10n::t("media.play"); });
    EXPECT_EQ(view->playButton()->toolTip().toStdString(), L10n::t("media.play"));

    // A drag lands where it ends: a quarter along is a quarter through the clip.
    QSlider* place = view->positionSlider();
    const double duration = player->info()->duration;
    place->setSliderDown(true);
    place->setSliderPosition(100);
    place->setSliderPosition(250);
    place->setSliderDown(false);
    pumpUntil(5000, [&] { return std::abs(player->currentTime() - duration / 4) < 0.05; });
    EXPECT_NEAR(player->currentTime(), duration / 4, 0.05);
    // Half way along the place is half way through the clip.
    place->setValue(500);
    const double half = duration / 2;
    pumpUntil(5000, [&] { return std::abs(player->currentTime() - half) < 0.05; });
    EXPECT_NEAR(player->currentTime(), half, 0.05);
    view->playButton()->click();
    EXPECT_TRUE(player->isPlaying());
    pumpUntil(5000, [&] { return player->currentTime() > half + 0.2; });
    EXPECT_GT(player->currentTime(), half + 0.2);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->controls()->isVisible());
    operatorCanvas->clearVideos();
    SlideMedia::setFolder({});
}

TEST_F(DeckCanvasTest, AClipGoesToTheProgramAsItIsAndTheProgramLooksAsTheWholeSlideDid) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    DispatchQueue::bindMainThread();
    SceneTransitions::setKind(SceneTransitionKind::cut);
    const auto movie = colourMovie("program-clip");
    ASSERT_FALSE(movie.empty());
    SlideMedia::setFolder(test::makeTempDir("program-clip-media") / "media");
    auto c = std::make_unique<DeckCanvas>();
    c->feedsProgram = true;
    c->resize(1000, 1000);
    c->show();
    ASSERT_TRUE(c->open(clipDeck(movie, "program-clip.pptx")));
    ASSERT_TRUE(laidOut(*c));
    SlideFeed feed;
    feed.showDeck(c.get());
    double now = 100;
    const auto direct = pausedPicture(*c, feed, now);
    ASSERT_TRUE(direct);
    // The clip's own NV12 picture goes over the still, in the slide's left half.
    ASSERT_EQ(direct->insets.size(), 1u);
    EXPECT_EQ(direct->insets[0].buffer.format(), PixelFormat::nv12Video);
    EXPECT_NEAR(direct->insets[0].rect.x, 0, 0.001);
    EXPECT_NEAR(direct->insets[0].rect.width, 0.5, 0.001);
    EXPECT_NEAR(direct->insets[0].rect.y + direct->insets[0].rect.height / 2, 0.5, 0.001);

    // The same slide drawn whole, clip and all, as the program took it before.
    const SourceFrame old = wholeDrawing(*c, now + 1);
    ASSERT_TRUE(old.buffer);

    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main, nullptr, test::makeTempDir("program-clip-bus") / "bus");
    auto source = std::make_shared<LatestPicture>();
    compositor->sources()->add(StageFill::slide().token(), source);
    ShowJob job;
    std::mutex jobLock;
    compositor->gather = [&] {
        std::lock_guard hold(jobLock);
        return job;
    };
    compositor->start(960, 540, 30);
    // Whole, cropped and rounded, see-through, and fitted into a tall box.
    // See-through, the clip's outermost pixel blends with the slide kept under its smooth edge:
    // a ring of values there is further off.
    struct Case {
        const char* name;
        std::function<void(LayoutPiece&)> set;
        int ring = 0;  // values allowed off on the clip's edge
    };
    const Case cases[] = {
        {"whole", [](LayoutPiece&) {}},
        {"cropped and rounded",
         [](LayoutPiece& p) {
             p.crop = {0.2, 0.1, 0.6, 0.7};
             p.mask = ShowImageMask::rounded;
         }},
        {"see-through", [](LayoutPiece& p) { p.opacity = 0.5; }, 3 * 2 * (480 + 270)},
        {"fitted", [](LayoutPiece& p) {
             p.rect = p.box = {0.1, 0.05, 0.4, 0.9};
             p.fit = true;
             p.mask = ShowImageMask::circle;
         }},
    };
    for (const Case& each : cases) {
        LayoutPiece piece;
        piece.fill = StageFill::slide();
        piece.rect = piece.box = {0, 0, 1, 1};
        each.set(piece);
        {
            std::lock_guard hold(jobLock);
            job = ShowJob {};
            job.width = 960;
            job.height = 540;
            job.sceneKey = "slide";
            job.pieces = {piece};
        }
        const PixelBuffer a = programFrame(*compositor, *source, *direct);
        const PixelBuffer b = programFrame(*compositor, *source, old);
        ASSERT_TRUE(a && b) << each.name;
        // Within a few levels (the conversions round differently) wherever the picture is flat;
        // on colour edges and gradients the clip's chroma is read differently (once on the GPU,
        // against a conversion and two scales). On average under a level.
        const auto [smoothOff, mean] = smoothDifference(b, a, 4);
        EXPECT_LE(smoothOff, a.width() * a.height() / 5000 + each.ring) << each.name;
        EXPECT_LT(mean, 0.6) << each.name;
        std::printf("%s: mean difference %.3f levels, %d flat values more than 4 levels off\n", each.name, mean, smoothOff);
    }
    compositor->stop();
    c->clearVideos();
    SlideMedia::setFolder({});
}

TEST_F(DeckCanvasTest, AClipWithSomethingAboveItIsDrawnIntoTheSlidePicture) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto movie = colourMovie("covered-clip");
    ASSERT_FALSE(movie.empty());
    SlideMedia::setFolder(test::makeTempDir("covered-clip-media") / "media");
    // A red bar written after the clip, across its middle: drawn above it.
    const QString bar = "<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"bar\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" +
                        xfrm(914400, 2286000, 2743200, 571500) +
                        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:spPr></p:sp>";
    auto c = std::make_unique<DeckCanvas>();
    c->feedsProgram = true;
    c->resize(1000, 1000);
    c->show();
    ASSERT_TRUE(c->open(clipDeck(movie, "covered-clip.pptx", bar)));
    ASSERT_TRUE(laidOut(*c));
    SlideFeed feed;
    feed.showDeck(c.get());
    double now = 100;
    // Playing: every new clip picture is a new composed picture, the clip drawn into it.
    pumpUntil(15000, [&] {
        feed.picture(now += 0.033);
        return feed.program.renders() >= 5;
    });
    EXPECT_GE(feed.program.renders(), 5);
    EXPECT_GT(feed.program.partialRenders(), 0) << "drawn again only where the clip is";
    EXPECT_EQ(feed.program.clipPictures(), 0);
    const auto covered = pausedPicture(*c, feed, now);
    ASSERT_TRUE(covered);
    EXPECT_TRUE(covered->insets.empty());
    // The picture is the one a whole drawing gives.
    const SourceFrame drawn = wholeDrawing(*c, now + 1);
    ASSERT_TRUE(drawn.buffer);
    EXPECT_EQ(difference(covered->buffer, drawn.buffer, 1), 0);

    // The pointer over an uncovered clip takes the same path while it is shown, and leaves it
    // with it.
    c->show(1);
    SlideFeed open;
    ASSERT_TRUE(c->open(clipDeck(movie, "pointer-clip.pptx")));
    ASSERT_TRUE(laidOut(*c));
    open.showDeck(c.get());
    pumpUntil(15000, [&] {
        auto picture = open.picture(now += 0.033);
        return picture && !picture->insets.empty();
    });
    ASSERT_FALSE(open.picture(now += 0.033)->insets.empty());
    c->placeLaser(c->displayFrame().center());
    EXPECT_TRUE(open.picture(now += 0.033)->insets.empty()) << "the pointer is drawn over the clip";
    c->placeLaser(std::nullopt);
    EXPECT_FALSE(open.picture(now += 0.033)->insets.empty());
    c->clearVideos();
    SlideMedia::setFolder({});
}

} // namespace
} // namespace korvessa
