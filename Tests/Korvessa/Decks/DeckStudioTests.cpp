// A deck in the running studio, end to end: opened from the recent-documents rail, its slide
// with a video put on air, the program picture and the virtual camera (read by
// gst-launch-1.0 pipewiresrc) show the slide and the moving clip, and the clip's tone reaches
// the media bus.

#include "../../KorvessaCore/Media/MediaMovies.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/SourceTabs/SourceTabsView.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Platform/Paths.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>

#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace sorrelin::test;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360;

// Slide 1: the clip over the slide's left half, a black bar across the right half's middle.
// Slide 2: empty.
fs::path clipDeck() {
    const auto movie = test::makeMovie({.name = "studio-deck-clip", .seconds = 8, .sound = true});
    const QString video = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/>"
                          "</p:nvPr></p:nvPicPr><p:blipFill/><p:spPr>" + xfrm(0, 0, 4572000, 5143500) + "</p:spPr></p:pic>";
    const QString bar = "<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"bar\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" +
                        xfrm(5029200, 2286000, 3657600, 571500) +
                        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></p:spPr></p:sp>";
    auto deck = PackageBuilder::deck({video + bar, QString()});
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    deck.add("ppt/media/media1.mp4", QByteArray::fromStdString(bytes));
    deck.add("ppt/slides/_rels/slide1.xml.rels",
             relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"}}));
    return deck.write("studio-clip.pptx");
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb at(const std::uint8_t* bgra, int stride, int x, int y) {
    const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}
bool dark(Rgb c) { return c.r < 60 && c.g < 60 && c.b < 60; }
bool light(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

// The slide shows when the right half has the black bar in its middle and white above it.
bool showsSlide(const std::uint8_t* bgra, int stride, int width, int height) {
    return dark(at(bgra, stride, width * 3 / 4, height / 2)) && light(at(bgra, stride, width * 3 / 4, height / 5));
}
// The clip's left half, sampled: what changes while it plays.
std::vector<std::uint8_t> clipSamples(const std::uint8_t* bgra, int stride, int width, int height) {
    std::vector<std::uint8_t> samples;
    for (int y = height / 3; y < height * 2 / 3; y += 4)
        for (int x = 4; x < width / 2 - 4; x += 4) samples.push_back(bgra[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4 + 1]);
    return samples;
}

class DeckStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        pipewireError = startVirtualCamera(kWidth, kHeight);
        SlideMedia::setFolder(test::makeTempDir("studio-deck-media") / "media");
    }
    void TearDown() override {
        StudioFixture::TearDown();
        SlideMedia::setFolder({});
    }
    void putSlideOnAir() { putOnAir(StageFill::slide()); }
    void putOnAir(const StageFill& fill) {
        ShowContainer box;
        box.id = "D";
        box.w = box.h = 1;
        box.fills = {fill};
        studio().program().wiring()->setEditBoxes({box});
        studio().program().wiring()->syncAirFromLayout();
        studio().program().wiring()->placeOutput();
    }
    std::string pipewireError;
};

TEST_F(DeckStudio, ADeckWithAVideoOnAirReachesTheVirtualCameraMoving) {
    for (const char* program : {"ffmpeg", "gst-launch-1.0", "pipewire", "wireplumber"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    ASSERT_EQ(pipewireError, "");
    DeckDocuments& decks = *studio().window().decks();
    float mediaPeak = 0;
    Connection levels = studio().audio().desk()->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& peaks) {
        if (auto found = peaks.find(KorvessaAudioBus::media); found != peaks.end()) mediaPeak = std::max(mediaPeak, found->second);
    });

    // Opened from the recent-documents rail, as a user would.
    const fs::path deck = clipDeck();
    studio().window().mainWindow()->showSourceTab(1);  // the document pane
    ASSERT_TRUE(decks.history());
    decks.history()->remember(deck);
    ASSERT_TRUE(decks.history()->onPick);
    decks.history()->onPick(deck);
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    ASSERT_EQ(decks.activeOfficeSession().canvas->videoCount(), 1u);
    putSlideOnAir();

    // The program shows the slide, and the clip moves in it.
    ShowCompositor& compositor = *studio().program().wiring()->compositor();
    auto programFrame = [&] {
        PixelBuffer frame = compositor.lastFrame();
        return frame && frame.format() == PixelFormat::bgra && showsSlide(frame.plane(0).data(), static_cast<int>(frame.bytesPerRow(0)), frame.width(), frame.height())
                   ? std::optional<PixelBuffer>(frame)
                   : std::nullopt;
    };
    ASSERT_TRUE(settleUntil([&] { return programFrame().has_value(); }, 60s)) << "the slide is not on air";
    const PixelBuffer first = *programFrame();
    const auto firstClip = clipSamples(first.plane(0).data(), static_cast<int>(first.bytesPerRow(0)), first.width(), first.height());
    EXPECT_TRUE(settleUntil(
        [&] {
            auto now = programFrame();
            return now && clipSamples(now->plane(0).data(), static_cast<int>(now->bytesPerRow(0)), now->width(), now->height()) != firstClip;
        },
        30s))
        << "the clip does not move on air";

    // The virtual camera: a client reads a few seconds of frames while the studio keeps running.
    const fs::path out = test::makeTempDir("deck-camera") / "frames.raw";
    constexpr int frames = 45;
    auto client = readVirtualCamera(frames, out);
    ASSERT_TRUE(client);
    EXPECT_TRUE(settleUntil([&] { return !client->isRunning(); }, 90s));
    EXPECT_EQ(client->waitFor(5s), 0);
    std::string bytes;
    ASSERT_TRUE(Paths::readFile(out, bytes));
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    ASSERT_GE(bytes.size(), frameBytes * 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t count = bytes.size() / frameBytes;
    const std::uint8_t* last = data + (count - 1) * frameBytes;
    EXPECT_TRUE(showsSlide(last, kWidth * 4, kWidth, kHeight)) << "the virtual camera does not show the slide";
    bool moved = false;
    const auto firstSeen = clipSamples(data, kWidth * 4, kWidth, kHeight);
    for (std::size_t i = 1; i < count && !moved; ++i)
        moved = clipSamples(data + i * frameBytes, kWidth * 4, kWidth, kHeight) != firstSeen;
    EXPECT_TRUE(moved) << "the clip stands still in the virtual camera";

    // The clip's tone reaches the media bus.
    EXPECT_TRUE(settleUntil([&] { return mediaPeak > 0.01f; }, 20s)) << "media bus peak " << mediaPeak;
    levels.disconnect();

    // With the lens on, the mouse over the slide puts the lens on air there.
    studio().program().state().setLensOn(true);
    DeckCanvas* canvas = decks.operatorCanvas();
    ASSERT_TRUE(canvas);
    const QPointF at = canvas->displayFrame().center();
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &move);
    const auto lens = studio().program().wiring()->compositeJob().lens;
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->source, StageFill::slide());
    EXPECT_NEAR(lens->point.x, 0.5, 0.01);
    studio().program().state().setLensOn(false);

    // The Slide menu steps the deck.
    QMenu* slides = studio().window().studioWindow()->menuBar()->findChild<QMenu*>("menu.slide");
    ASSERT_TRUE(slides);
    ASSERT_GE(slides->actions().size(), 2);
    slides->actions()[1]->trigger();
    EXPECT_EQ(decks.activeOfficeSession().currentSlide(), 1);
    slides->actions()[0]->trigger();
    EXPECT_EQ(decks.activeOfficeSession().currentSlide(), 0);
}

// The slides in the scene before any document is open: the document tab's air toggle turns live
// as soon as a document opens, without another scene change.
TEST_F(DeckStudio, OpeningADocumentLightsTheSlidesAirToggle) {
    DeckDocuments& decks = *studio().window().decks();
    putSlideOnAir();
    ASSERT_GT(windowPart<SourceTabBar>("sourceTabRow")->airButtons().size(), 1u);
    QPushButton* air = windowPart<SourceTabBar>("sourceTabRow")->airButtons()[1];
    ASSERT_TRUE(air);
    EXPECT_FALSE(air->property("airLive").toBool()) << "no document yet";
    ASSERT_TRUE(decks.history());
    decks.history()->onPick(PackageBuilder::deck({QString(), QString()}).write("studio-air.pptx"));
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    EXPECT_TRUE(air->property("airLive").toBool()) << "the toggle waits for the next scene change";
}

// With documents on air, a document opened in another tab goes on air in place of the first.
TEST_F(DeckStudio, ADocumentOpenedWhileDocumentsAreOnAirGoesOnAir) {
    DeckDocuments& decks = *studio().window().decks();
    putSlideOnAir();
    ASSERT_TRUE(decks.history());
    decks.history()->onPick(PackageBuilder::deck({QString(), QString()}).write("studio-first.pptx"));
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    OfficeSession* first = &decks.activeOfficeSession();
    EXPECT_EQ(&decks.sessionInUse(), first);
    decks.addOfficeTab();
    decks.history()->onPick(PackageBuilder::deck({QString(), QString(), QString()}).write("studio-second.pptx"));
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    EXPECT_NE(&decks.activeOfficeSession(), first);
    EXPECT_EQ(&decks.sessionInUse(), &decks.activeOfficeSession()) << "the first document stayed on air";
}

// A deck opened into the tab that shows another names the tab from the start, and the status
// says it opens; one that cannot be opened gives the tab back its name.
TEST_F(DeckStudio, TheTabNamesTheDeckItOpensFromTheStart) {
    DeckDocuments& decks = *studio().window().decks();
    SourceTabStrip* tabs = studio().window().mainWindow()->tabStrip(SourceTabsView::Strip::office);
    ASSERT_TRUE(tabs && decks.history());
    const auto shownTitle = [&]() -> std::string {
        settle();  // the strip rebuilds on the next turn
        for (const SourceTabItem& item : tabs->items())
            if (item.selected) return item.title;
        return {};
    };
    decks.history()->onPick(PackageBuilder::deck({QString(), QString()}).write("studio-before.pptx"));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    ASSERT_EQ(shownTitle(), "studio-before.pptx");

    const fs::path next = PackageBuilder::deck({QString(), QString(), QString()}).write("studio-next.pptx");
    decks.history()->onPick(next);
    EXPECT_EQ(decks.activeOfficeSession().title, "studio-next.pptx") << "the tab kept the deck before";
    EXPECT_EQ(shownTitle(), "studio-next.pptx");
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().url == next; }, 60s));
    EXPECT_EQ(shownTitle(), "studio-next.pptx");

    const fs::path broken = test::makeTempDir("studio-broken") / "studio-broken.pptx";
    std::ofstream(broken) << "not a presentation";
    decks.history()->onPick(broken);
    EXPECT_EQ(decks.activeOfficeSession().title, "studio-broken.pptx");
    EXPECT_TRUE(settleUntil([&] { return decks.activeOfficeSession().title == "studio-next.pptx"; }, 60s))
        << decks.activeOfficeSession().title;
    EXPECT_EQ(decks.activeOfficeSession().url, next);
    EXPECT_EQ(shownTitle(), "studio-next.pptx");
}

// The status line under the document pane after a document opens: the file, the reader or the
// kind of document, where it stands, and the on-air layout while that shows the slides.
TEST_F(DeckStudio, TheStatusLineNamesTheOpenedDocumentAndTheLayoutThatShowsIt) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    putOnAir(StageFill::web());
    QLabel* status = nullptr;
    const auto statusText = [&] { return status ? status->text().toStdString() : std::string(); };
    ASSERT_TRUE(decks.history());
    const fs::path deck = PackageBuilder::deck({QString(), QString(), QString()}).write("studio-status.pptx");
    decks.history()->onPick(deck);
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    for (QLabel* label : studio().window().studioWindow()->findChildren<QLabel*>())
        if (label->text().startsWith("studio-status.pptx")) status = label;
    ASSERT_TRUE(status) << "no status line names the deck";
    EXPECT_EQ(statusText(), "studio-status.pptx — PowerPoint. Slide 1 / 3.");

    // With the slides on air, a PDF opened into the same tab names the scene on air too, in the
    // program's shape (not the layout the library had last).
    putSlideOnAir();
    const std::string layout = studio().program().wiring()->layoutLabel();
    const auto& sets = studio().program().state().containerSets;
    const auto active = std::find_if(sets.begin(), sets.end(), [&](const ContainerSet& s) { return s.id == studio().program().state().activeSetID; });
    ASSERT_NE(active, sets.end());
    EXPECT_EQ(layout, ContainerSets::title(*active, static_cast<int>(active - sets.begin())) + " (16:9)");
    const fs::path pdf = test::makeTempDir("studio-status") / "handout.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        QPainter painter(&writer);
        painter.drawText(200, 200, "one");
        writer.newPage();
        painter.drawText(200, 200, "two");
    }
    decks.history()->onPick(pdf);
    EXPECT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen && statusText().starts_with("handout"); }, 60s))
        << statusText();
    EXPECT_EQ(statusText(), "handout.pdf — PDF. On air: " + layout + ".");

    // Brought back to the front from another tab, the document says where it stands.
    decks.addOfficeTab();
    decks.selectTab(0);
    EXPECT_EQ(statusText(), "handout.pdf — PDF. Page 1.");
}

} // namespace
} // namespace korvessa
