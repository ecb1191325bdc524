// A deck in the running studio, end to end: opened from the recent-documents rail, its slide
// with a video put on air, the program picture and the virtual camera (read by
// gst-launch-1.0 pipewiresrc) show the slide and the moving clip, and the clip's tone reaches
// the media bus.

#include "../../KorvessaCore/Media/MediaMovies.hpp"
#include "HostileDocuments.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Decks/DeckWebView.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/SourceTabs/SourceTabsView.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <csignal>

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QTest>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <fstream>
#include <thread>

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

const auto* const prepared = ::testing::AddGlobalTestEnvironment(new test::BrowserEngineEnvironment);

// A PDF of `pages` pages, each with its number written on it ("one", "two", ...).
void writeHandout(const fs::path& pdf, int pages) {
    static const char* const words[] = {"one", "two", "three", "four"};
    QPdfWriter writer(QString::fromStdString(pdf.string()));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        painter.drawText(200, 200, words[page % 4]);
    }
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
    // Its slide is laid out off the main thread too.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().canvas->videoCount() == 1; }, 60s));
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

// The phone is told the slides of a presentation the slide reader shows, and no count for a
// document its viewer shows, whatever pages the viewer has.
TEST_F(DeckStudio, ThePhoneHearsTheSlideCountOfTheReaderAndNoneOfTheViewer) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    ASSERT_TRUE(decks.history() && studio().sceneControl().wiring());
    StudioCommands& commands = studio().sceneControl().wiring()->commands();
    decks.history()->onPick(PackageBuilder::deck({QString(), QString(), QString()}).write("studio-count.pptx"));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    EXPECT_EQ(commands.remoteState().slides, 3);
    EXPECT_EQ(commands.remoteState().slide, 1);

    const fs::path pdf = test::makeTempDir("studio-count") / "handout.pdf";
    writeHandout(pdf, 2);
    decks.history()->onPick(pdf);
    // The viewer has counted its pages.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen && !decks.activeOfficeSession().usingKit &&
                                         decks.activeOfficeSession().slideCount() == 2; }, 60s));
    EXPECT_EQ(commands.remoteState().slides, 0);
    EXPECT_EQ(commands.remoteState().slide, 1);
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

// A deck without slides opens and says it has none, never "Slide 1 / 0"; stepping names none.
TEST_F(DeckStudio, ADeckWithoutSlidesSaysItHasNone) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    auto* status = windowPart<QLabel>("deckStatus");
    ASSERT_TRUE(status);
    ASSERT_TRUE(decks.history());
    decks.history()->onPick(PackageBuilder::deck({}).write("studio-empty.pptx"));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    // What the line adds of the scene on air follows the deck's own words.
    const QString empty = QString::fromStdString(L10n::t("office.status.deckEmpty", "studio-empty.pptx"));
    EXPECT_TRUE(settleUntil([&] { return status->text().startsWith(empty); }, 10s)) << status->text().toStdString();
    EXPECT_FALSE(status->text().contains("/ 0")) << status->text().toStdString();
    EXPECT_EQ(DeckDocuments::slideStatus(decks.activeOfficeSession()).toStdString(), L10n::t("office.status.noSlides"));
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
    writeHandout(pdf, 2);
    decks.history()->onPick(pdf);
    EXPECT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen && statusText().starts_with("handout"); }, 60s))
        << statusText();
    EXPECT_EQ(statusText(), "handout.pdf — PDF. On air: " + layout + ".");

    // Brought back to the front from another tab, the document says where it stands.
    decks.addOfficeTab();
    decks.selectTab(0);
    EXPECT_EQ(statusText(), "handout.pdf — PDF. Page 1.");
}

// A PDF opened from the rail at the defaults, then clicked into: its pages take the keyboard's
// focus while the studio's screen-reader support (built with the settings window at launch) is
// asked about objects of the web engine, which carry no C++ type information.
TEST_F(DeckStudio, APdfsPagesTakeTheFocusOfAClick) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    const fs::path pdf = test::makeTempDir("studio-focus") / "handout.pdf";
    writeHandout(pdf, 1);
    ASSERT_TRUE(decks.history());
    decks.history()->onPick(pdf);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    QWidget* window = studio().window().studioWindow();
    window->activateWindow();
    std::vector<QPointer<QWidget>> targets;
    ASSERT_TRUE(settleUntil([&] {
        targets.clear();
        // The studio opens the browser engine as a module: its views are known here by class name.
        for (QWidget* view : window->findChildren<QWidget*>())
            if (view->inherits("QWebEngineView") && view->isVisible() && view->focusProxy()) targets.emplace_back(view->focusProxy());
        return !targets.empty();
    }, 30s)) << "no page of the PDF is shown";
    for (const QPointer<QWidget>& target : targets) {
        if (!target) continue;
        const QPoint centre = target->rect().center();
        QTest::mouseClick(target, Qt::LeftButton, {}, centre);
        target->setFocus(Qt::MouseFocusReason);
        settle();
    }
    EXPECT_TRUE(decks.activeOfficeSession().isOpen);
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const QPointer<QWidget>& t) { return t && t->hasFocus(); }))
        << "no page took the focus";
}

namespace {

// The browser engine's renderer processes of this test (the studio runs in it): those named as
// renderers, and those its zygote forked (they keep the zygote's command line).
std::vector<pid_t> rendererProcesses() {
    const std::vector<test::ProcessListing> all = test::processes();
    std::map<pid_t, const test::ProcessListing*> byPid;
    for (const test::ProcessListing& process : all) byPid[process.pid] = &process;
    const auto zygote = [&](pid_t pid) {
        const auto it = byPid.find(pid);
        return it != byPid.end() && it->second->commandLine.find("--type=zygote") != std::string::npos;
    };
    const auto underThisTest = [&](pid_t pid) {
        for (auto it = byPid.find(pid); it != byPid.end() && it->second->parent > 1; it = byPid.find(it->second->parent))
            if (it->second->parent == ::getpid()) return true;
        return false;
    };
    std::vector<pid_t> found;
    for (const test::ProcessListing& process : all) {
        const bool forked = zygote(process.pid) && zygote(process.parent);
        if (process.commandLine.find("--type=renderer") == std::string::npos && !forked) continue;
        if (underThisTest(process.pid)) found.push_back(process.pid);
    }
    return found;
}

} // namespace

// Another program kills the document pane's renderer: the pane says its page stopped instead of
// staying blank, the status line says so, and a click on the pane loads the document again.
TEST_F(DeckStudio, AKilledRendererIsSaidInThePaneAndAClickLoadsTheDocumentAgain) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    auto* status = windowPart<QLabel>("deckStatus");
    ASSERT_TRUE(status);
    const fs::path pdf = test::makeTempDir("studio-renderer") / "handout.pdf";
    writeHandout(pdf, 1);
    ASSERT_TRUE(decks.history());
    decks.history()->onPick(pdf);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    QWidget* window = studio().window().studioWindow();
    ASSERT_TRUE(settleUntil([&] { return !rendererProcesses().empty(); }, 30s)) << "no renderer runs";
    // Let the page load before its renderer goes.
    (void)settleUntil([] { return false; }, 1500ms);
    for (pid_t pid : rendererProcesses()) ::kill(pid, SIGKILL);
    QWidget* cover = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (QWidget* c : window->findChildren<QWidget*>("deckRendererStopped"))
            if (c->isVisible()) cover = c;
        return cover != nullptr;
    }, 30s)) << "the pane stays blank with no word";
    const auto said = [&](const char* key) { return status->text().toStdString() == L10n::t(key); };
    EXPECT_TRUE(settleUntil([&] { return said("helper.web.lost"); }, 10s)) << status->text().toStdString();
    QLabel* words = cover->findChild<QLabel*>();
    ASSERT_TRUE(words);
    EXPECT_NE(words->text().toStdString().find(L10n::t("web.page.clickToReload")), std::string::npos);

    QTest::mouseClick(cover, Qt::LeftButton, {}, cover->rect().center());
    EXPECT_TRUE(settleUntil([&] { return !cover->isVisible(); }, 5s));
    EXPECT_TRUE(settleUntil([&] { return said("helper.web.back"); }, 10s)) << status->text().toStdString();
    EXPECT_TRUE(settleUntil([&] { return !rendererProcesses().empty(); }, 30s)) << "the page was not loaded again";
    EXPECT_TRUE(decks.activeOfficeSession().isOpen);
}

// Decks that keep the reader long, opened from the recent-documents rail at the defaults: the
// window thread answers within 100 ms all along (a 5 ms timer on it notes each turn). Past the
// reader's bounds the deck is refused with the bound's own text; a deck at the shape bound opens,
// goes on air and steps to its next slide, each slide laid out off the window thread.
TEST_F(DeckStudio, TheWindowAnswersWhileHeavyDecksOpen) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    putSlideOnAir();
    ASSERT_TRUE(decks.history());
    QString status;
    const Connection line = decks.onStatus.connect([&](const QString& text) { status = text; });
    using Clock = std::chrono::steady_clock;
    Clock::time_point last;
    Clock::duration longest {};
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    // The longest the window went without answering from `step` until `until` held.
    const auto longestWait = [&](const char* what, const std::function<void()>& step, const std::function<bool()>& until) {
        last = Clock::now();
        longest = {};
        beat.start(5);
        step();
        EXPECT_TRUE(settleUntil(until, 180s)) << what;
        beat.stop();
        longest = std::max(longest, Clock::now() - last);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest);
        std::printf("%s: the window answered within %lld ms\n", what, static_cast<long long>(ms.count()));
        return ms;
    };

    struct Refused {
        const char* name;
        QString tree;
        const char* code;
    };
    const Refused refused[] = {
        {"shapes.pptx", rectangles(100000), "deck.tooManyShapes"},
        {"groups.pptx", nested("p:grpSp", 200000, rectangles(1)), "deck.tooDeep"},
        {"unknown.pptx", nested("u", 300000), "deck.tooDeep"},
    };
    for (const auto& deck : refused) {
        SCOPED_TRACE(deck.name);
        const fs::path file = PackageBuilder::deck({deck.tree}).write(deck.name);
        status.clear();
        const auto waited = longestWait(deck.name, [&] { decks.history()->onPick(file); }, [&] {
            return status.toStdString() == L10n::errorText(deck.code) || decks.activeOfficeSession().isOpen;
        });
        EXPECT_LT(waited, 100ms);
        EXPECT_EQ(status.toStdString(), L10n::errorText(deck.code));
        EXPECT_TRUE(decks.officeTabs.empty()) << "a refused deck left a tab";
        if (!decks.officeTabs.empty()) decks.closeTab(0);
    }

    // Two slides at the bound, the second with a word on it.
    constexpr int kShapes = 10000;
    const fs::path busy =
        PackageBuilder::deck({rectangles(kShapes), rectangles(kShapes - 1) + textShape(90000, {}, xfrm(914400, 914400, 3657600, 914400), para("Two"))})
            .write("busy.pptx");
    const auto drawn = [&] {
        const OfficeSession& s = decks.activeOfficeSession();
        return s.isOpen && s.canvas && !s.canvas->slideImage().isNull() && s.stageCanvas && !s.stageCanvas->slideImage().isNull() &&
               decks.pictureSource()->picture().has_value();
    };
    EXPECT_LT(longestWait("busy.pptx", [&] { decks.history()->onPick(busy); }, drawn), 100ms);
    ASSERT_TRUE(drawn());
    const qint64 first = decks.activeOfficeSession().canvas->slideImage().cacheKey();
    QMenu* slides = studio().window().studioWindow()->menuBar()->findChild<QMenu*>("menu.slide");
    ASSERT_TRUE(slides);
    ASSERT_GE(slides->actions().size(), 2);
    const auto next = [&] { return drawn() && decks.activeOfficeSession().canvas->slideImage().cacheKey() != first; };
    EXPECT_LT(longestWait("busy.pptx, slide 2", [&] { slides->actions()[1]->trigger(); }, next), 100ms);
    EXPECT_EQ(decks.activeOfficeSession().currentSlide(), 1);

    // Find reads every slide's text: the word typed into the bar and Return.
    slides->actions()[0]->trigger();
    decks.openFind();
    auto* bar = static_cast<DeckFindBar*>(decks.findBar());
    ASSERT_TRUE(bar);
    const auto find = [&] {
        bar->field()->setText("Two");
        Q_EMIT bar->field()->textEdited("Two");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(bar->field(), &enter);
    };
    const auto found = [&] { return decks.activeOfficeSession().find->hits().size() == 1 && decks.activeOfficeSession().currentSlide() == 1; };
    EXPECT_LT(longestWait("busy.pptx, find", find, found), 100ms);
}

// Run by the case below in a child of this program: it ends while a queue, held by its own work
// as a deck's thumbnail queue is, is still drawing text for a slide's thumbnail.
TEST_F(DeckStudio, DISABLED_EndsWhileAThumbnailIsStillBeingDrawn) {
    auto queue = std::make_shared<DispatchQueue>("korvessa.test.thumbnail", QoS::utility);
    queue->async([queue] {
        // Past the studio's close, into the program's own end.
        std::this_thread::sleep_for(2s);
        QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setFont(QFont());
        painter.drawText(8, 40, QStringLiteral("Two"));
    });
}

// A heavy deck's thumbnail can still be drawing when the test program ends: the program lets it
// finish before Qt goes, as the studio's own main does, and ends cleanly.
TEST(DeckStudioEnd, TheProgramEndsCleanlyWhileAThumbnailIsStillBeingDrawn) {
    const auto result = ChildProcess::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=DeckStudio.DISABLED_EndsWhileAThumbnailIsStillBeingDrawn"},
                                          {}, std::chrono::seconds(120));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->out << result->err;
    EXPECT_NE(result->out.find("[  PASSED  ] 1 test"), std::string::npos) << result->out;
}

// A document made by LibreOffice from `source` (its own profile), or none when it fails.
std::optional<fs::path> converted(const fs::path& source, const std::string& filter) {
    const fs::path folder = source.parent_path();
    ChildProcess::Options options;
    options.newProcessGroup = true;
    options.environment = {"HOME=" + folder.string(), "SAL_USE_VCLPLUGIN=svp"};
    auto run = ChildProcess::run({"soffice", "-env:UserInstallation=file://" + (folder / "profile").string(), "--headless", "--norestore",
                                  "--convert-to", filter, "--outdir", folder.string(), source.string()},
                                 {}, 180s, &options);
    const fs::path made = folder / (source.stem().string() + "." + filter.substr(0, filter.find(':')));
    if (!run || run->status != 0 || !fs::exists(made)) return std::nullopt;
    return made;
}

// The document pane of the window as a user meets it, each document opened from the
// recent-documents rail at the defaults: the slide-shape control, the notes column, the
// thumbnail rail, the slide field and the status line follow each document and tab.
// Word, Excel and PDF files that cannot be shown, picked in the recent-documents rail while a PDF
// is on air: each is refused in the status line with its reason; the PDF stays shown, served and
// on air, no tab is added and the recent documents stay as they were. A good Word file opens.
TEST_F(DeckStudio, ADocumentThatCannotBeShownIsRefusedAndWhatWasOnAirStays) {
    if (!test::haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is missing";
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    auto* status = windowPart<QLabel>("deckStatus");
    ASSERT_TRUE(status && decks.history());
    putSlideOnAir();
    const fs::path folder = test::makeTempDir("studio-hostile");
    const fs::path handout = folder / "handout.pdf";
    test::writeBytes(handout, test::pagesPdf(2));
    decks.history()->onPick(handout);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    OfficeSession* shown = &decks.activeOfficeSession();
    ASSERT_EQ(&decks.sessionInUse(), shown);
    const auto recent = decks.history()->store().items;
    const auto tabs = decks.officeTabs.size();

    const auto hostile = test::hostileDocuments(folder, "file://" + (folder / "outside.txt").string());
    EXPECT_EQ(hostile.size(), 9u) << "the locked PDF was not made";
    for (const auto& [file, code] : hostile) {
        SCOPED_TRACE(file.filename().string());
        const std::string reason = L10n::errorText(code);
        decks.history()->onPick(file);
        EXPECT_TRUE(settleUntil([&] { return status->text().toStdString() == reason; }, 60s)) << status->text().toStdString();
        settle();
        EXPECT_EQ(decks.officeTabs.size(), tabs);
        EXPECT_EQ(&decks.activeOfficeSession(), shown);
        EXPECT_EQ(&decks.sessionInUse(), shown) << "the PDF left the air";
        EXPECT_EQ(shown->url, handout);
        EXPECT_EQ(shown->title, "handout.pdf");
        EXPECT_EQ(shown->service.kind(), "pdf");
        EXPECT_EQ(shown->service.pages(), 2);
        EXPECT_TRUE(decks.programDecks()->deck()->pageMode);
        EXPECT_EQ(decks.history()->store().items, recent) << "it joined the recent documents";
    }

    const fs::path letter = test::wordFile(folder, "letter.docx", "A fine letter");
    decks.history()->onPick(letter);
    EXPECT_TRUE(settleUntil([&] { return shown->url == letter; }, 90s)) << status->text().toStdString();
    EXPECT_EQ(status->text().toStdString().rfind("letter.docx — Word.", 0), 0u) << status->text().toStdString();
    EXPECT_EQ(&decks.sessionInUse(), shown);
    EXPECT_EQ(decks.history()->store().items.front().path, letter.string());
}

TEST_F(DeckStudio, TheDocumentPaneFollowsEachDocument) {
    if (!test::haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is missing";
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    auto* shape = windowPart<SourceShapeSwitch>("pptShapeControl");
    auto* notesColumn = windowPart<QWidget>("notesColumn");
    auto* notes = windowPart<QPlainTextEdit>("notesView");
    auto* rail = windowPart<QWidget>("deckThumbnails");
    auto* railButton = windowPart<QPushButton>("deckThumbnailsButton");
    auto* field = windowPart<QLineEdit>("slideField");
    auto* status = windowPart<QLabel>("deckStatus");
    ASSERT_TRUE(shape && notesColumn && notes && rail && railButton && field && status);
    QWidget* window = studio().window().view().windowWidget();
    const auto shows = [&](QWidget* part) { return part->isVisibleTo(window); };
    const auto shaped = [&](int segment, const char* label) {
        return shape->selectedSegment() == segment && shape->toolTip().toStdString() == L10n::t("shape.loaded", std::string(label));
    };
    ASSERT_TRUE(decks.history());
    const auto pick = [&](const fs::path& file) { decks.history()->onPick(file); };

    // A 16:9 deck: a note on its first slide, none on its second.
    auto deck = PackageBuilder::deck({textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("One")), QString()});
    deck.add("ppt/notesSlides/notesSlide1.xml",
             QByteArray("<?xml version=\"1.0\"?><p:notes ") + kDrawingNs +
                 "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:txBody>"
                 "<a:p><a:r><a:t>  Greet the room. </a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>");
    deck.add("ppt/slides/_rels/slide1.xml.rels", relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                                         {"rId2", "notesSlide", "../notesSlides/notesSlide1.xml"}}));
    pick(deck.write("talk.pptx"));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen && notes->toPlainText() == "Greet the room."; }, 60s))
        << notes->toPlainText().toStdString();
    EXPECT_TRUE(shows(notesColumn));
    EXPECT_TRUE(shaped(0, "16:9")) << shape->selectedSegment() << " " << shape->toolTip().toStdString();
    EXPECT_FALSE(shape->isEnabled()) << "it shows the shape, it does not choose one";
    railButton->click();
    EXPECT_TRUE(shows(rail));

    // The slide field: 2 and Return goes there and ends the editing; 0 or a negative number is
    // ignored.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto type = [&](const char* text) {
        field->setFocus();
        EXPECT_TRUE(settleUntil([&] { return field->hasFocus(); }, 5s));
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    };
    type("2");
    EXPECT_EQ(decks.activeOfficeSession().currentSlide(), 1);
    EXPECT_FALSE(field->hasFocus()) << "the field kept its focus after Return";
    EXPECT_EQ(notes->toPlainText().toStdString(), L10n::t("notes.none"));
    EXPECT_TRUE(shows(notesColumn)) << "a slide without notes hid the notes column";
    for (const char* ignored : {"0", "-3"}) {
        type(ignored);
        EXPECT_EQ(decks.activeOfficeSession().currentSlide(), 1) << ignored;
    }

    // A PDF in the same tab: no notes column, no deck notes, no empty rail; its shape 4:3.
    const fs::path folder = test::makeTempDir("pane-documents");
    const fs::path pdf = folder / "handout.pdf";
    writeHandout(pdf, 1);
    pick(pdf);
    ASSERT_TRUE(settleUntil([&] { return status->text().startsWith("handout.pdf"); }, 60s)) << status->text().toStdString();
    EXPECT_FALSE(shows(notesColumn));
    EXPECT_TRUE(notes->toPlainText().isEmpty()) << notes->toPlainText().toStdString();
    EXPECT_FALSE(shows(rail)) << "the thumbnail rail stayed beside a page document";
    EXPECT_TRUE(shaped(1, "4:3")) << shape->toolTip().toStdString();

    // A Word 97 document is a Word document in the status line; a workbook is 16:9.
    { std::ofstream(folder / "memo.txt") << "A memo for the show.\n"; }
    const auto doc = converted(folder / "memo.txt", "doc:MS Word 97");
    ASSERT_TRUE(doc);
    pick(*doc);
    ASSERT_TRUE(settleUntil([&] { return status->text().startsWith("memo.doc"); }, 120s)) << status->text().toStdString();
    EXPECT_EQ(status->text().toStdString(), decks.onAirNote(QStringLiteral("memo.doc — Word.")).toStdString());
    { std::ofstream(folder / "sheet.csv") << "a,b\n1,2\n"; }
    const auto sheet = converted(folder / "sheet.csv", "xlsx:Calc MS Excel 2007 XML");
    ASSERT_TRUE(sheet);
    pick(*sheet);
    ASSERT_TRUE(settleUntil([&] { return status->text().startsWith("sheet.xlsx"); }, 60s)) << status->text().toStdString();
    EXPECT_TRUE(shaped(0, "16:9")) << shape->toolTip().toStdString();

    // A document whose publishing fails says so and is not a recent document.
    const fs::path broken = folder / "broken.pdf";
    fs::create_directories(broken);
    pick(broken);
    ASSERT_TRUE(settleUntil([&] { return status->text().toStdString() == L10n::errorText("deck.unreadable"); }, 60s))
        << status->text().toStdString();
    for (const auto& item : decks.history()->store().items) EXPECT_NE(item.path, broken.string()) << "a document that did not open is listed";

    // A new empty tab: nothing of the documents stands beside it.
    decks.addOfficeTab();
    settle();
    EXPECT_FALSE(shows(rail));
    EXPECT_FALSE(shows(notesColumn));
    EXPECT_EQ(shape->selectedSegment(), 0);
    EXPECT_EQ(shape->toolTip().toStdString(), L10n::t("shape.tip.slide"));
}

} // namespace
} // namespace korvessa

namespace korvessa {
namespace {

// A Word package of three pages, cut by two page breaks; each page opens with a band of its own
// colour (red, green, blue) under large text.
fs::path threePageLetter(const fs::path& folder) {
    PackageBuilder package;
    package.add("[Content_Types].xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    package.add("_rels/.rels",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"word/document.xml\"/></Relationships>");
    const auto band = [](const char* text, const char* fill) {
        return std::string("<w:p><w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"") + fill +
               "\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"400\"/></w:rPr><w:t>" + text + "</w:t><w:br/><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    const std::string pageBreak = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    package.add("word/document.xml",
                QByteArray::fromStdString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                                          band("One", "FF0000") + pageBreak + band("Two", "00C000") + pageBreak + band("Three", "0000FF") +
                                          "</w:body></w:document>"));
    const auto written = package.write("three-pages.docx");
    const fs::path target = folder / "three-pages.docx";
    fs::copy_file(written, target, fs::copy_options::overwrite_existing);
    return target;
}

// The colour of the program picture where a page's band is: 1 red, 2 green, 3 blue, 0 other.
int programBand(const PixelBuffer& frame) {
    if (!frame || frame.format() != PixelFormat::bgra) return 0;
    const Rgb c = at(frame.plane(0).data(), static_cast<int>(frame.bytesPerRow(0)), frame.width() * 9 / 10, frame.height() / 10);
    if (c.r > 180 && c.g < 90 && c.b < 90) return 1;
    if (c.g > 140 && c.r < 90 && c.b < 90) return 2;
    if (c.b > 180 && c.r < 90 && c.g < 90) return 3;
    return 0;
}

// What a viewer page shows, read through its title: `probe` is a script expression over the
// document `d` of its rendition, in the rendition's own coordinates (the viewer's scale does not
// enter). Empty when the page does not answer within a few seconds.
std::string paneShows(QWidget* view, const QString& probe) {
    static int asked = 0;
    if (!view) return {};
    const QString token = QStringLiteral("probe%1:").arg(++asked);
    const QString script = QStringLiteral(
        "(function(){var t='%1';try{var f=document.querySelector('#doc iframe');var d=f&&f.contentDocument;"
        "document.title=t+(d?(%2):'');}catch(e){document.title=t+'error '+e;}})()").arg(token, probe);
    if (!runInDeckWebView(view, script)) return {};
    QString title;
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        title = view->property("title").toString();
        if (title.startsWith(token)) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        DispatchQueue::main().drain();
    }
    return title.startsWith(token) ? title.mid(token.size()).toStdString() : std::string();
}

// Which page's band stands at the top of the pane: 1 red, 2 green, 3 blue.
const QString shownPage = QStringLiteral(
    "(function(){var e=d.elementFromPoint(d.documentElement.clientWidth*0.9,60);var p=e&&e.closest('p');"
    "var c=p?d.defaultView.getComputedStyle(p).backgroundColor:'';"
    "return {'rgb(255, 0, 0)':'1','rgb(0, 192, 0)':'2','rgb(0, 0, 255)':'3'}[c]||('none '+c);})()");
// The first row of the sheet at the top of the pane.
const QString shownRow = QStringLiteral(
    "(function(){var e=d.elementFromPoint(50,40);var c=e&&e.closest('tr');return c?c.textContent.trim().split(/\\s+/)[0]:'none';})()");

class DocumentSteps : public DeckStudio {
protected:
    QPushButton* stepButton(const char* key) const {
        for (QPushButton* b : studio().window().view().windowWidget()->findChildren<QPushButton*>())
            if (b->toolTip().toStdString() == L10n::t(key)) return b;
        return nullptr;
    }
    PixelBuffer programFrame() const { return studio().program().wiring()->compositor()->lastFrame(); }
};

// A three-page letter from the recent-documents rail, its slides on air, stepped with the
// pane's › and ‹ buttons at the defaults: the pane and the program go page by page, stop at
// the last page, and the status says which page of how many; a PDF counts pages too; a new
// empty tab leaves the letter's status behind.
TEST_F(DocumentSteps, AWordDocumentStepsByItsPagesInThePaneAndOnAir) {
    if (!test::haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is missing";
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    putSlideOnAir();
    auto* status = windowPart<QLabel>("deckStatus");
    QPushButton* next = stepButton("deck.next");
    QPushButton* previous = stepButton("deck.previous");
    ASSERT_TRUE(status && next && previous && decks.history());
    const fs::path folder = test::makeTempDir("studio-steps");
    const fs::path letter = threePageLetter(folder);
    decks.history()->onPick(letter);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 120s)) << status->text().toStdString();
    OfficeSession& session = decks.activeOfficeSession();
    ASSERT_TRUE(settleUntil([&] { return programBand(programFrame()) == 1 && paneShows(session.control, shownPage) == "1"; }, 90s))
        << "program " << programBand(programFrame()) << ", pane " << paneShows(session.control, shownPage);
    EXPECT_TRUE(settleUntil([&] { return session.service.pages() == 3; }, 30s)) << session.service.pages();
    // The page box reads the first page as soon as the pages are counted, before any step.
    auto* field = windowPart<QLineEdit>("slideField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(settleUntil([&] { return field->text() == "1"; }, 20s)) << field->text().toStdString();

    const auto expectPage = [&](int page, int count) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_EQ(status->text().toStdString(), "Page " + std::to_string(page) + " of " + std::to_string(count));
        EXPECT_TRUE(settleUntil([&] { return programBand(programFrame()) == page; }, 30s)) << "the program shows " << programBand(programFrame());
        EXPECT_TRUE(settleUntil([&] { return paneShows(session.control, shownPage) == std::to_string(page); }, 30s))
            << "the pane shows " << paneShows(session.control, shownPage);
    };
    next->click();
    expectPage(2, 3);
    next->click();
    expectPage(3, 3);
    next->click();
    expectPage(3, 3);
    EXPECT_EQ(session.currentSlide(), 2);
    previous->click();
    expectPage(2, 3);

    // A PDF of two pages in the same tab counts pages too, and stops at its last.
    const fs::path pdf = folder / "handout.pdf";
    test::writeBytes(pdf, test::pagesPdf(2));
    decks.history()->onPick(pdf);
    ASSERT_TRUE(settleUntil([&] { return session.url == pdf && status->text().startsWith("handout.pdf"); }, 60s));
    for (int i = 0; i < 3; ++i) next->click();
    EXPECT_EQ(status->text().toStdString(), "Page 2 of 2");

    // A new empty tab says nothing of the document left behind.
    decks.addOfficeTab();
    settle();
    EXPECT_EQ(status->text().toStdString(), "");
}


// A PDF of three letter pages filled red, green and blue.
std::string colouredPdf() {
    std::vector<std::string> objects {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"};
    for (const char* fill : {"1 0 0", "0 0.75 0", "0 0 1"}) {
        const std::string paint = std::string(fill) + " rg 0 0 612 792 re f";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(paint.size()) + " >>\nstream\n" + paint + "\nendstream");
    }
    return test::handPdf(objects);
}

// A three-page PDF from the recent-documents rail on air at the defaults, stepped with ›: the
// program shows each page in turn, and the viewer's picture of it shows no scroll bar.
TEST_F(DocumentSteps, APdfStepsOnAirPageByPageWithoutAScrollBar) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    putSlideOnAir();
    QPushButton* next = stepButton("deck.next");
    ASSERT_TRUE(next && decks.history());
    const fs::path pdf = test::makeTempDir("studio-pdf-steps") / "colours.pdf";
    test::writeBytes(pdf, colouredPdf());
    decks.history()->onPick(pdf);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s));
    OfficeSession& session = decks.activeOfficeSession();
    // The colour at the middle of the program: 1 red, 2 green, 3 blue, 0 other.
    const auto shown = [&] {
        const PixelBuffer frame = programFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return 0;
        const Rgb c = at(frame.plane(0).data(), static_cast<int>(frame.bytesPerRow(0)), frame.width() / 2, frame.height() / 2);
        if (c.r > 180 && c.g < 90 && c.b < 90) return 1;
        if (c.g > 140 && c.r < 90 && c.b < 90) return 2;
        if (c.b > 180 && c.r < 90 && c.g < 90) return 3;
        return 0;
    };
    ASSERT_TRUE(settleUntil([&] { return shown() == 1; }, 90s)) << shown();
    for (int page : {2, 3}) {
        next->click();
        EXPECT_TRUE(settleUntil([&] { return shown() == page; }, 30s)) << "page " << page << ": the program shows " << shown();
    }
    // Beside the page the viewer is black to its right edge: no scroll bar goes on air.
    const auto picture = session.feed.picture(0);
    ASSERT_TRUE(picture && picture->buffer.format() == PixelFormat::bgra);
    const PixelBuffer& view = picture->buffer;
    int lit = 0;
    for (int y = view.height() / 8; y < view.height(); y += view.height() / 8)
        for (int x = view.width() - 16; x < view.width(); x += 3) {
            const Rgb c = at(view.plane(0).data(), static_cast<int>(view.bytesPerRow(0)), x, y);
            lit += c.r + c.g + c.b > 90;
        }
    EXPECT_EQ(lit, 0) << "light samples at the viewer's right edge";
}


// How much of two program pictures differs, 0 ... 1, over a grid of samples.
double pictureChange(const PixelBuffer& a, const PixelBuffer& b) {
    if (!a || !b || a.width() != b.width() || a.height() != b.height()) return 1;
    int changed = 0, total = 0;
    for (int y = 2; y < a.height(); y += 3)
        for (int x = 2; x < a.width(); x += 3, ++total) {
            const Rgb p = at(a.plane(0).data(), static_cast<int>(a.bytesPerRow(0)), x, y);
            const Rgb q = at(b.plane(0).data(), static_cast<int>(b.bytesPerRow(0)), x, y);
            changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60;
        }
    return total ? double(changed) / total : 1;
}

// A workbook taller than four screens, its slides on air: › goes screen by screen in the pane
// and on air and stops at the last; the operator's wheel over the pane moves the program and the
// status follows; on air the sheet shows no scroll bar; a sheet wider than the screen is shown
// whole.
TEST_F(DocumentSteps, AWorkbookStepsByItsScreensAndThePanesScrollReachesTheProgram) {
    if (!test::haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is missing";
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    putSlideOnAir();
    auto* status = windowPart<QLabel>("deckStatus");
    QPushButton* next = stepButton("deck.next");
    QPushButton* previous = stepButton("deck.previous");
    ASSERT_TRUE(status && next && previous && decks.history());
    const fs::path folder = test::makeTempDir("studio-sheet-steps");
    {
        std::ofstream csv(folder / "figures.csv");
        csv << "Row,Value,Note\n";
        for (int i = 1; i <= 160; ++i) csv << "R" << i << "," << i * 3 << ",note " << i << "\n";
    }
    const auto sheet = converted(folder / "figures.csv", "xlsx:Calc MS Excel 2007 XML");
    ASSERT_TRUE(sheet);
    decks.history()->onPick(*sheet);
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 120s)) << status->text().toStdString();
    OfficeSession& session = decks.activeOfficeSession();
    ASSERT_TRUE(settleUntil([&] { return session.service.pages() >= 4 && paneShows(session.control, shownRow) == "Row"; }, 90s))
        << session.service.pages() << " " << paneShows(session.control, shownRow);
    const int screens = static_cast<int>(session.service.pages());
    settleUntil([] { return false; }, 1500ms);
    PixelBuffer shown = programFrame();
    ASSERT_TRUE(shown);

    // Along the right edge of the program: the sheet, white, and no scroll bar.
    for (int y = shown.height() / 10; y < shown.height() * 9 / 10; y += 8)
        EXPECT_TRUE(light(at(shown.plane(0).data(), static_cast<int>(shown.bytesPerRow(0)), shown.width() - 3, y))) << "at " << y;

    std::string row = "Row";
    for (int page = 2; page <= screens; ++page) {
        SCOPED_TRACE("screen " + std::to_string(page));
        next->click();
        EXPECT_EQ(status->text().toStdString(), "Page " + std::to_string(page) + " of " + std::to_string(screens));
        EXPECT_TRUE(settleUntil([&] { return pictureChange(programFrame(), shown) > 0.01; }, 30s)) << "the program stayed";
        std::string now;
        EXPECT_TRUE(settleUntil([&] { now = paneShows(session.control, shownRow); return now != row && now.rfind("R", 0) == 0; }, 30s))
            << "the pane shows " << now;
        row = now;
        settleUntil([] { return false; }, 1s);
        shown = programFrame();
    }
    next->click();
    settleUntil([] { return false; }, 1500ms);
    EXPECT_EQ(status->text().toStdString(), "Page " + std::to_string(screens) + " of " + std::to_string(screens));
    EXPECT_EQ(session.currentSlide(), screens - 1);
    EXPECT_EQ(paneShows(session.control, shownRow), row);
    EXPECT_LT(pictureChange(programFrame(), shown), 0.01) << "the program went past the last screen";

    // Back to the top, then the wheel over the pane.
    for (int i = 0; i < screens; ++i) previous->click();
    ASSERT_TRUE(settleUntil([&] { return paneShows(session.control, shownRow) == "Row"; }, 30s));
    settleUntil([] { return false; }, 1500ms);
    const PixelBuffer top = programFrame();
    QWidget* target = session.control->focusProxy() ? session.control->focusProxy() : session.control.data();
    ASSERT_TRUE(settleUntil([&] {
        const QPointF centre = QRectF(target->rect()).center();
        QWheelEvent wheel(centre, target->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &wheel);
        return session.service.slide() >= 1;
    }, 30s)) << "the pane's scroll did not reach the server";
    EXPECT_TRUE(settleUntil([&] { return pictureChange(programFrame(), top) > 0.01; }, 30s)) << "the program did not follow the pane";
    EXPECT_TRUE(settleUntil([&] {
        return status->text().toStdString() == "Page " + std::to_string(session.service.slide() + 1) + " of " + std::to_string(screens);
    }, 10s)) << status->text().toStdString();

    // A sheet wider than the screen is shown whole, the same in the pane and on air.
    {
        std::ofstream csv(folder / "wide.csv");
        for (int r = 0; r < 3; ++r) {
            for (int c = 1; c <= 60; ++c) csv << (c > 1 ? "," : "") << "C" << c << "R" << r;
            csv << "\n";
        }
    }
    const auto wide = converted(folder / "wide.csv", "xlsx:Calc MS Excel 2007 XML");
    ASSERT_TRUE(wide);
    decks.history()->onPick(*wide);
    ASSERT_TRUE(settleUntil([&] { return session.url == *wide && session.service.pages() >= 1; }, 120s));
    const QString lastColumn = QStringLiteral(
        "(function(){var c=d.evaluate(\"//td[normalize-space()='C60R0']\",d,null,9,null).singleNodeValue;if(!c)return 'none';"
        "var r=c.getBoundingClientRect();return r.right<=d.documentElement.clientWidth+1?'inside':'outside';})()");
    EXPECT_TRUE(settleUntil([&] { return paneShows(session.control, lastColumn) == "inside"; }, 30s))
        << paneShows(session.control, lastColumn);
}
} // namespace
} // namespace korvessa
