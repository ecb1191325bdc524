// Document sessions as the window uses them: a deck opened from a file reaches the program's
// slide picture and deck state, slides step and resume, page documents go to the server.

#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Decks/DeckFindBar.hpp"
#include "Korvessa/Decks/DeckLens.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/DocumentPaneBinding.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaMovies.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Platform/UserDefaults.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/MainThreadGaps.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

namespace korvessa {
namespace {

using namespace sorrelin::test;

::testing::AssertionResult waitFor(const std::function<bool()>& done, int ms = 20000) {
    return test::eventually(done, std::chrono::milliseconds(ms), test::qtEventsBetween);
}

TEST(DeckSessions, ADeckReachesTheProgramStepsAndResumes) {
    test::ensureApplication();
    QWidget window;
    auto* host = new QWidget;
    auto* pane = new QVBoxLayout(&window);
    auto* body = new QHBoxLayout;
    body->addWidget(host, 1);
    pane->addLayout(body);
    window.resize(1400, 900);
    window.show();

    DeckDocuments documents;
    documents.attach(host, pane, body);
    std::pair<int, int> shown {-2, -2};
    const Connection slides = documents.onSlide.connect([&](int current, int count) { shown = {current, count}; });
    EXPECT_FALSE(documents.programDecks()->deck()->isOpen);
    EXPECT_FALSE(documents.pictureSource()->picture());

    const auto deck = PackageBuilder::deck({textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("One")),
                                            textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Two")),
                                            textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Three"))})
                          .write("session.pptx");
    ASSERT_TRUE(documents.open(deck));
    const auto state = documents.programDecks()->deck();
    EXPECT_TRUE(state->isOpen);
    EXPECT_TRUE(state->usingKit);
    EXPECT_FALSE(state->pageMode);
    EXPECT_NEAR(state->slideSize.width / state->slideSize.height, 16.0 / 9.0, 0.01);
    EXPECT_EQ(shown, std::make_pair(0, 3));
    // The program's own picture of the slide, laid out off the main thread (the canvas's still
    // may stand in for it until then).
    ASSERT_TRUE(waitFor([&] {
        const auto live = documents.pictureSource()->picture();
        return live && live->buffer.width() == 1920;
    }));
    const auto picture = documents.pictureSource()->picture();
    EXPECT_EQ(picture->buffer.width(), 1920);
    EXPECT_EQ(picture->buffer.height(), 1080);
    EXPECT_EQ(picture->buffer.format(), PixelFormat::bgra);
    EXPECT_EQ(documents.history()->store().items.front().path, deck.string());

    documents.step(1);
    EXPECT_EQ(shown, std::make_pair(1, 3));
    EXPECT_EQ(documents.activeOfficeSession().stageCanvas->index(), 2); // the audience canvas follows
    ASSERT_TRUE(waitFor([&] {
        auto now = documents.pictureSource()->picture();
        return now && now->buffer.plane(0).data() != picture->buffer.plane(0).data();
    }));
    EXPECT_EQ(DeckDocuments::savedDeckSlide(deck), 1);

    // Opened again later, the deck resumes where it was.
    DeckDocuments later;
    ASSERT_TRUE(later.open(deck));
    EXPECT_EQ(later.activeOfficeSession().canvas->index(), 2);

    const auto dir = test::makeTempDir("session");
    std::ofstream(dir / "old.key") << "x";
    auto refused = documents.open(dir / "old.key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "deck.unsupported");
    EXPECT_TRUE(documents.programDecks()->deck()->usingKit); // the deck stays
}

// The document pane's pieces in a shown window.
struct Pane {
    QWidget window;
    QWidget* host = new QWidget;
    QVBoxLayout* pane = new QVBoxLayout(&window);
    QHBoxLayout* body = new QHBoxLayout;
    Pane() {
        body->addWidget(host, 1);
        pane->addLayout(body);
        window.resize(1400, 900);
        window.show();
    }
};

std::filesystem::path threeSlides(const std::string& name) {
    return PackageBuilder::deck({textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("One")),
                                 textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Two")),
                                 textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Three"))})
        .write(QString::fromStdString(name));
}

TEST(DeckSessions, ANewTabTakesTheNextDocumentAndTheOpenOneIsNotOpenedAgain) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    const auto a = threeSlides("tab-a.pptx"), b = threeSlides("tab-b.pptx"), c = threeSlides("tab-c.pptx");
    ASSERT_TRUE(documents.open(a));
    ASSERT_EQ(documents.officeTabs.size(), 1u);
    documents.step(1);
    ASSERT_TRUE(documents.open(a));
    EXPECT_EQ(documents.activeOfficeSession().canvas->index(), 2) << "the open deck was opened again";

    documents.addOfficeTab();
    ASSERT_EQ(documents.officeTabs.size(), 2u);
    EXPECT_EQ(documents.activeOfficeTab, 1);
    EXPECT_EQ(documents.activeOfficeSession().title, "New Office Tab");
    EXPECT_FALSE(documents.activeOfficeSession().isOpen);
    ASSERT_TRUE(documents.open(b));
    EXPECT_EQ(documents.officeTabs[0]->url, a);
    EXPECT_EQ(documents.officeTabs[1]->url, b);
    // Opening while a document tab is shown loads into that tab.
    ASSERT_TRUE(documents.open(c));
    EXPECT_EQ(documents.officeTabs.size(), 2u);
    EXPECT_EQ(documents.officeTabs[1]->url, c);
}

// Without a document nothing ticks; a document opened later reaches the program at once, and
// once its tab has closed the program's slide goes and the ticks stop again.
TEST(DeckSessions, TheTicksRunFromTheFirstTabUntilTheLastHasClosed) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    EXPECT_TRUE(waitFor([&] { return !documents.ticking(); }, 5000)) << "ticking without a document";

    ASSERT_TRUE(documents.open(threeSlides("ticks.pptx")));
    EXPECT_TRUE(documents.ticking());
    ASSERT_TRUE(waitFor([&] {
        const auto live = documents.pictureSource()->picture();
        return live && live->buffer.width() == 1920;
    }));
    const auto first = documents.pictureSource()->picture();
    documents.step(1);
    EXPECT_TRUE(waitFor([&] {
        const auto now = documents.pictureSource()->picture();
        return now && now->buffer.plane(0).data() != first->buffer.plane(0).data();
    })) << "the next slide did not reach the program";

    documents.closeTab(0);
    EXPECT_TRUE(waitFor([&] { return !documents.ticking() && !documents.pictureSource()->picture(); }, 5000));
    documents.addOfficeTab();
    EXPECT_TRUE(documents.ticking()) << "a new tab did not start the ticks";
}

// Closing a tab before the shown one keeps that document shown; closing the document on air puts
// the one shown then on air, and it stays on air when another tab is chosen.
// A tab without a document is no blank page: it says how to open one, in the current language,
// and its button opens the chooser; a document replaces the hint, a new empty tab brings it back.
TEST(DeckSessions, ATabWithoutADocumentSaysHowToOpenOne) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    auto* stack = p.host->findChild<QStackedWidget*>();
    ASSERT_TRUE(stack);
    QWidget* hint = documents.openHint();
    ASSERT_TRUE(hint);
    EXPECT_EQ(stack->currentWidget(), hint);
    auto* text = hint->findChild<QLabel*>();
    auto* button = hint->findChild<QPushButton*>();
    ASSERT_TRUE(text && button);
    EXPECT_TRUE(waitFor([&] { return text->isVisible() && button->isVisible(); }, 5000));
    EXPECT_EQ(text->text().toStdString(), L10n::t("office.open.message"));
    EXPECT_EQ(button->text().toStdString(), L10n::t("office.open.title"));

    AppLanguage::setCurrent(AppLanguage::de);
    EXPECT_TRUE(waitFor([&] { return button->text().toStdString() == L10n::text(AppLanguage::de, "office.open.title"); }, 5000));
    EXPECT_EQ(text->text().toStdString(), L10n::text(AppLanguage::de, "office.open.message"));
    AppLanguage::setCurrent(AppLanguage::en);

    button->click();
    QFileDialog* chooser = nullptr;
    EXPECT_TRUE(waitFor([&] { return (chooser = p.window.findChild<QFileDialog*>()) != nullptr; }, 5000));
    if (chooser) chooser->reject();

    ASSERT_TRUE(documents.open(threeSlides("hint.pptx")));
    EXPECT_EQ(stack->currentWidget(), documents.activeOfficeSession().canvas.data());
    documents.addOfficeTab();
    EXPECT_EQ(stack->currentWidget(), hint);
}

TEST(DeckSessions, ClosingATabKeepsTheShownAndTheOnAirDocuments) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    std::vector<std::filesystem::path> files;
    for (const char* name : {"close-a.pptx", "close-b.pptx", "close-c.pptx", "close-d.pptx"}) {
        files.push_back(threeSlides(name));
        if (!documents.officeTabs.empty()) documents.addOfficeTab();
        ASSERT_TRUE(documents.open(files.back()));
    }
    ASSERT_EQ(documents.officeTabs.size(), 4u);
    documents.selectTab(2);
    documents.setOnAir(true);
    ASSERT_EQ(documents.airOfficeSession->url, files[2]);

    documents.closeTab(0);
    EXPECT_EQ(documents.activeOfficeSession().url, files[2]) << "the shown document moved to another tab";
    EXPECT_EQ(documents.sessionInUse().url, files[2]);

    documents.selectTab(2);  // d
    documents.closeTab(1);   // c, on air
    ASSERT_TRUE(documents.airOfficeSession);
    EXPECT_EQ(documents.airOfficeSession->url, files[3]);
    documents.selectTab(0);  // b
    EXPECT_EQ(documents.activeOfficeSession().url, files[1]);
    EXPECT_EQ(documents.sessionInUse().url, files[3]) << "choosing a tab does not move the document on air";
}

// A deck whose first slide plays a clip of `movie`.
std::filesystem::path clipDeck(const std::filesystem::path& movie, const std::string& name) {
    auto deck = PackageBuilder::deck(
        {"<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/>"
         "</p:nvPr></p:nvPicPr><p:blipFill/><p:spPr>" + xfrm(0, 0, 4572000, 5143500) + "</p:spPr></p:pic>",
         textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("after"))});
    std::ifstream in(movie, std::ios::binary);
    deck.add("ppt/media/media1.mp4", QByteArray::fromStdString(std::string((std::istreambuf_iterator<char>(in)), {})));
    deck.add("ppt/slides/_rels/slide1.xml.rels",
             relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"}}));
    return deck.write(QString::fromStdString(name));
}

std::shared_ptr<MediaPlayer> clipPlayer(OfficeSession& session) {
    for (QObject* child : session.canvas->children())
        if (auto* view = dynamic_cast<SlideVideoView*>(child)) return view->player;
    return nullptr;
}

// The slides leaving the air pause the clips of the document that was on air, also when the
// operator is looking at another document meanwhile.
TEST(DeckSessions, GoingOffAirPausesTheClipsOfTheDocumentThatWasOnAir) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    test::ensureApplication();
    const auto movie = test::makeMovie({.name = "air-clip", .seconds = 8, .sound = false});
    SlideMedia::setFolder(test::makeTempDir("air-clip-media") / "media");
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    ASSERT_TRUE(documents.open(clipDeck(movie, "air-a.pptx")));
    documents.setOnAir(true);
    documents.addOfficeTab();
    ASSERT_TRUE(documents.open(clipDeck(movie, "air-b.pptx")));
    OfficeSession& onAir = *documents.officeTabs[1];
    ASSERT_EQ(documents.airOfficeSession, &onAir) << "a document opened while the slides are on air goes on air";
    documents.selectTab(0);
    OfficeSession& shown = documents.activeOfficeSession();
    ASSERT_EQ(documents.sessionInUse().url, onAir.url);
    ASSERT_TRUE(waitFor([&] {
        const auto a = clipPlayer(shown), b = clipPlayer(onAir);
        return a && b && a->isPlaying() && b->isPlaying() && a->currentTime() > 0.1 && b->currentTime() > 0.1;
    })) << "both clips play";

    documents.setOnAir(false);
    EXPECT_FALSE(clipPlayer(onAir)->isPlaying()) << "the clip that was on air plays on";
    SlideMedia::setFolder({});
}

// Choosing the shown tab again leaves its find alone; leaving a tab takes its matches off its
// slides and empties the bar.
TEST(DeckSessions, FindStaysOnTheShownTabAndLeavesWithIt) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    ASSERT_TRUE(documents.open(threeSlides("find-a.pptx")));
    documents.openFind();
    documents.activeOfficeSession().find->query("Two");
    ASSERT_TRUE(waitFor([&] { return !documents.activeOfficeSession().find->reading(); }));
    DeckCanvas* first = documents.activeOfficeSession().canvas;
    ASSERT_TRUE(first);
    ASSERT_EQ(first->highlights.size(), 1u);
    ASSERT_TRUE(documents.findBar()->isVisibleTo(&p.window));

    documents.selectTab(0);
    EXPECT_TRUE(documents.findBar()->isVisibleTo(&p.window)) << "choosing the shown tab closed the find";
    EXPECT_EQ(first->highlights.size(), 1u);

    documents.addOfficeTab();
    ASSERT_TRUE(documents.open(threeSlides("find-b.pptx")));
    documents.selectTab(0);
    EXPECT_FALSE(documents.findBar()->isVisibleTo(&p.window));
    EXPECT_TRUE(first->highlights.empty()) << "matches of a find the bar no longer shows";
}

// The find bar speaks to the shown tab's find alone; the document notices and the tabs' choices
// reach the bound pane and every other receiver.
TEST(DeckSessions, TheBarFindsInTheShownTabAloneAndEveryReceiverHearsTheTabs) {
    test::ensureApplication();
    Pane p;
    auto* tabs = new SourceTabStrip;
    p.pane->addWidget(tabs);
    DeckDocuments documents;
    DocumentPaneControls controls;
    controls.host = p.host;
    controls.pane = p.pane;
    controls.body = p.body;
    controls.tabs = tabs;
    const Connections pane = bindDocumentPane(documents, controls);
    int documentNotices = 0;
    std::vector<int> chosen;
    Connections other;
    other += documents.onDocument.connect([&] { ++documentNotices; });
    other += tabs->onSelect.connect([&](int i) { chosen.push_back(i); });

    ASSERT_TRUE(documents.open(threeSlides("bar-a.pptx")));
    documents.addOfficeTab();
    ASSERT_TRUE(documents.open(threeSlides("bar-b.pptx")));
    EXPECT_GT(documentNotices, 0);
    EXPECT_EQ(tabs->items().size(), 2u) << "the pane heard the documents too";
    ASSERT_EQ(documents.officeTabs.size(), 2u);
    const OfficeSession& a = *documents.officeTabs[0];
    const OfficeSession& b = *documents.officeTabs[1];
    auto* bar = static_cast<DeckFindBar*>(documents.findBar());
    ASSERT_TRUE(bar);

    bar->onQuery(QStringLiteral("Two"));
    ASSERT_TRUE(waitFor([&] { return !b.find->reading(); }));
    EXPECT_EQ(b.find->hits().size(), 1u);
    EXPECT_FALSE(a.find->reading());
    EXPECT_TRUE(a.find->hits().empty()) << "the tab left behind still listens to the bar";

    tabs->onSelect(0);  // the first chip chosen
    EXPECT_EQ(documents.activeOfficeTab, 0) << "the pane did not hear the choice";
    EXPECT_EQ(chosen, std::vector<int> {0});
    bar->onQuery(QStringLiteral("Three"));
    ASSERT_TRUE(waitFor([&] { return !a.find->reading(); }));
    EXPECT_EQ(a.find->hits().size(), 1u);
    EXPECT_FALSE(b.find->reading());
    EXPECT_TRUE(b.find->hits().empty()) << "the tab left behind still listens to the bar";
}

TEST(DeckSessions, AFindThatMovesToAnotherSlideMovesTheSlideNumberAndTheStatusWithIt) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    std::optional<std::pair<int, int>> shown;
    std::vector<QString> statuses;
    Connections heard;
    heard += documents.onSlide.connect([&](int current, int count) { shown = {current, count}; });
    heard += documents.onStatus.connect([&](const QString& text) { statuses.push_back(text); });
    ASSERT_TRUE(documents.open(threeSlides("find-moves.pptx")));
    auto* bar = static_cast<DeckFindBar*>(documents.findBar());
    ASSERT_TRUE(bar);
    const OfficeSession& s = documents.activeOfficeSession();

    shown.reset();
    statuses.clear();
    bar->onQuery(QStringLiteral("three"));
    ASSERT_TRUE(waitFor([&] { return !s.find->reading() && !s.find->hits().empty(); }));
    EXPECT_EQ(s.canvas->index(), 3);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, std::make_pair(2, 3));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().toStdString(), L10n::t("office.status.slide", 3, 3));

    bar->onQuery(QStringLiteral("t")); // Two and Three
    ASSERT_EQ(s.find->hits().size(), 2u);
    bar->onStep(-1);
    EXPECT_EQ(s.canvas->index(), 2);
    EXPECT_EQ(*shown, std::make_pair(1, 3));
    EXPECT_EQ(statuses.back().toStdString(), L10n::t("office.status.slide", 2, 3));
}

// A deck open in a shown document pane, with the mouse moved over its operator canvas.
struct PresenterDeck {
    Pane p;
    DeckDocuments documents;
    DeckCanvas* canvas = nullptr;
    bool on = true;
    enum Switch { pointer, lens };
    // `on` stands for the one switch; the other stays off.
    PresenterDeck(const std::string& name, Switch which) {
        documents.attach(p.host, p.pane, p.body);
        struct Switches final : DeckDocuments::Switches {
            Switches(const bool& on, Switch which) : on(on), which(which) {}
            bool pointerOn() const override { return which == pointer && on; }
            bool lensOn() const override { return which == lens && on; }
            const bool& on;
            const Switch which;
        };
        documents.setSwitches(std::make_unique<Switches>(on, which));
        if (documents.open(threeSlides(name))) canvas = documents.operatorCanvas();
    }
    void move(QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(canvas, &event);
    }
};

TEST(DeckSessions, ThePointerFollowsTheMouseOnTheOperatorCanvasWhileItIsOn) {
    test::ensureApplication();
    PresenterDeck deck("pointer.pptx", PresenterDeck::pointer);
    auto& [p, documents, canvas, on] = deck;
    ASSERT_TRUE(canvas);
    DeckCanvas* mirror = documents.activeOfficeSession().stageCanvas;
    ASSERT_TRUE(waitFor([&] { return documents.activeOfficeSession().feed.program.renders() > 0; }));
    auto move = [&](QPointF at) { deck.move(at); };
    const QRectF slide = canvas->displayFrame();
    move(slide.center());
    ASSERT_TRUE(canvas->laser()->unit);
    EXPECT_NEAR(canvas->laser()->unit->x(), 0.5, 0.01);
    EXPECT_NEAR(canvas->laser()->unit->y(), 0.5, 0.01);
    EXPECT_EQ(mirror->laser()->unit, canvas->laser()->unit);
    // The pointer reaches the on-air picture.
    const int before = documents.activeOfficeSession().feed.program.renders();
    move(slide.center() + QPointF(40, 0));
    EXPECT_TRUE(waitFor([&] { return documents.activeOfficeSession().feed.program.renders() > before; }));

    on = false;
    EXPECT_TRUE(waitFor([&] { return !canvas->laser()->unit && !mirror->laser()->unit; }, 2000)) << "switched off at rest";
    move(slide.center());
    EXPECT_FALSE(canvas->laser()->unit);
    EXPECT_FALSE(mirror->laser()->unit);
    on = true;
    move(slide.center());
    ASSERT_TRUE(canvas->laser()->unit);
    deck.leave();
    EXPECT_FALSE(canvas->laser()->unit);
    EXPECT_FALSE(mirror->laser()->unit);
    EXPECT_TRUE(documents.lensParts());
}

TEST(DeckSessions, TheLensMagnifiesTheSlideUnderTheMouseAndGoesOnAirThere) {
    test::ensureApplication();
    PresenterDeck deck("lens.pptx", PresenterDeck::lens);
    auto& [p, documents, canvas, on] = deck;
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(waitFor([&] { return canvas->isVisible() && canvas->lensParts().has_value(); }));
    const ProgramLens web {StageFill::web(), {0.1, 0.1}, LensShape::circle, {180, 180}, 3};
    // The program asks the decks first, then the source tabs' spot (here a web one).
    const auto decks = documents.programDecks();
    const auto program = [&] {
        const auto deckLens = decks->lensSpot();
        return deckLens ? deckLens : std::optional<ProgramLens>(web);
    };
    auto move = [&](QPointF at) { deck.move(at); };
    const QRectF slide = canvas->displayFrame();
    // A quarter in from the left, a quarter down from the top: on air y counts up.
    move(slide.topLeft() + QPointF(slide.width() / 4, slide.height() / 4));
    ASSERT_TRUE(documents.lensSpot());
    EXPECT_EQ(program()->source, StageFill::slide());
    EXPECT_NEAR(program()->point.x, 0.25, 0.01);
    EXPECT_NEAR(program()->point.y, 0.75, 0.01);
    EXPECT_EQ(program()->zoom, 3);
    ASSERT_TRUE(documents.lens());
    EXPECT_TRUE(documents.lens()->showing());
    EXPECT_EQ(documents.lens()->size(), QSize(180, 180));
    EXPECT_EQ(QSizeF(program()->size.width, program()->size.height), QSizeF(documents.lens()->size()));

    // Off the slide, after leaving, and with the lens off: the deck gives no lens.
    move(QPointF(slide.left() - 5, slide.center().y()));
    EXPECT_FALSE(documents.lensSpot());
    EXPECT_FALSE(documents.lens()->showing());
    EXPECT_EQ(program()->source, StageFill::web());
    move(slide.center());
    ASSERT_TRUE(documents.lensSpot());
    deck.leave();
    EXPECT_FALSE(documents.lensSpot());
    // Switched off while the mouse rests on the slide: the lens goes at once.
    move(slide.center());
    ASSERT_TRUE(documents.lens()->showing());
    on = false;
    EXPECT_TRUE(waitFor([&] { return !documents.lens()->isVisible() && !documents.lensSpot(); }, 2000));
    on = true;
    on = false;
    move(slide.center());
    EXPECT_FALSE(documents.lensSpot());
    EXPECT_FALSE(documents.lens()->isVisible());
}

TEST(DeckSessions, TheSlideZoomCropsTheAudienceAndFramesTheOperatorCanvas) {
    test::ensureApplication();
    CameraFraming::store({0, 0, 1, 1}, CameraFraming::slideCropKey);
    Pane p;
    auto documents = std::make_unique<DeckDocuments>();
    documents->attach(p.host, p.pane, p.body);
    EXPECT_FALSE(documents->breathingFrame()) << "no deck is shown";
    ASSERT_TRUE(documents->open(threeSlides("zoom.pptx")));
    documents->zoomSlide(0.8);
    const Rect stored = CameraFraming::load(CameraFraming::slideCropKey);
    EXPECT_NEAR(stored.x, 0.1, 1e-9);
    EXPECT_NEAR(stored.width, 0.8, 1e-9);
    EXPECT_EQ(documents->activeOfficeSession().stageCanvas->outputCrop, QRectF(stored.x, stored.y, stored.width, stored.height));
    const auto frame = documents->breathingFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, &documents->slideZoom());
    EXPECT_EQ(frame->second, documents->operatorCanvas());
    EXPECT_FALSE(documents->slideZoom().overlay().isHidden()) << "the crop frame shows over the operator canvas";
    // The frame leaves the slide the canvas paints beneath it.
    const QImage seen = documents->operatorCanvas()->grab().toImage();
    const QColor middle = seen.pixelColor(seen.width() / 2, seen.height() / 2);
    EXPECT_GT(middle.alpha(), 250);
    EXPECT_GT(middle.lightness(), 200) << "the frame hides the slide";
    documents->resetSlideZoom();
    EXPECT_EQ(documents->activeOfficeSession().stageCanvas->outputCrop, QRectF(0, 0, 1, 1));

    // The frame goes with a closed tab's canvas; the zoom carries on from the stored crop.
    documents->closeTab(0);
    documents->zoomSlide(1.25);
    documents->zoomSlide(0.5);
    EXPECT_NEAR(CameraFraming::load(CameraFraming::slideCropKey).width, 0.5, 1e-9);
    documents->resetSlideZoom();
}

TEST(DeckSessions, NotesSizeIsKeptBetween12And40Points) {
    test::ensureApplication();
    DeckDocuments documents;
    const std::pair<double, double> cases[] = {{50, 40}, {10, 12}, {20, 20}};
    for (const auto& [asked, kept] : cases) {
        EXPECT_EQ(documents.rememberNotesFont(asked), kept);
        EXPECT_EQ(documents.notesFontSize(), kept);
        EXPECT_EQ(UserDefaults::standard().doubleValue(DeckDocuments::notesFontKey, 0), kept);
    }
    DeckDocuments later;
    EXPECT_EQ(later.notesFontSize(), 20);
}

TEST(DeckSessions, WithoutALivePictureTheSlideShowsAsAStill) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    ASSERT_TRUE(documents.open(threeSlides("still.pptx")));
    ASSERT_TRUE(waitFor([&] {
        return documents.pictureSource()->picture().has_value() && !documents.activeOfficeSession().canvas->slideImage().isNull();
    }));
    documents.activeOfficeSession().feed.stop();
    const QImage& slide = documents.activeOfficeSession().canvas->slideImage();
    ASSERT_FALSE(slide.isNull());
    const auto still = documents.pictureSource()->picture();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->buffer.width(), slide.width());
    EXPECT_EQ(still->buffer.height(), slide.height());
}

// A deck of `slides` blank slides at `cx` by `cy` EMU.
std::filesystem::path shapedDeck(const std::string& name, int slides, long long cx, long long cy) {
    std::vector<QString> trees(static_cast<std::size_t>(slides), textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("x")));
    std::vector<QString> rels;
    for (int i = 0; i < slides; ++i) rels.push_back(QStringLiteral("rId%1").arg(i + 10));
    auto builder = PackageBuilder::deck(trees);
    builder.add(QStringLiteral("ppt/presentation.xml"), presentationXml(rels, cx, cy));
    return builder.write(QString::fromStdString(name));
}

// The bound pane: the document view takes the document's shape, and a step says where it is.
TEST(DeckSessions, TheBoundPaneTakesTheSlideShapeAndSaysTheSlideAfterEachStep) {
    test::ensureApplication();
    Pane p;
    // The status line is inked as the main window inks it, before it stands in this window,
    // which is dark.
    auto* status = new QLabel;
    applyAppearance(nullptr, AppAppearance::light);
    setThemedInk(status, SystemColors::secondaryLabel());
    p.window.setPalette(darkPalette());
    p.pane->addWidget(status);
    DeckDocuments documents;
    DocumentPaneControls controls;
    controls.host = p.host;
    controls.pane = p.pane;
    controls.body = p.body;
    controls.status = status;
    const Connections pane = bindDocumentPane(documents, controls);
    auto shapeIs = [&](double aspect) {
        return waitFor([&] {
            const QRect r = p.host->geometry();
            return r.width() > 100 && std::abs(r.height() - r.width() / aspect) <= 1.5;
        }, 5000);
    };
    EXPECT_TRUE(shapeIs(4.0 / 3.0)) << "no document: 4:3";
    const struct {
        const char* name;
        long long cx, cy;
        double aspect;
    } decks[] = {{"wide.pptx", 9144000, 5143500, 16.0 / 9.0}, {"square.pptx", 9144000, 6858000, 4.0 / 3.0}};
    for (const auto& deck : decks) {
        ASSERT_TRUE(documents.open(shapedDeck(deck.name, 10, deck.cx, deck.cy))) << deck.name;
        EXPECT_TRUE(shapeIs(deck.aspect)) << deck.name << ": " << p.host->width() << " x " << p.host->height();
        // The view fits inside its place, at the top.
        const QWidget* box = p.host->parentWidget();
        EXPECT_EQ(p.host->y(), 0);
        EXPECT_LE(p.host->width(), box->width());
        EXPECT_LE(p.host->height(), box->height());
    }

    // Past the end stops at the last slide; the status line follows every step and jump.
    const struct {
        int jump, delta;
        const char* status;
    } moves[] = {{99, 0, "Slide 10 / 10"}, {-1, -1, "Slide 9 / 10"}, {0, 0, "Slide 1 / 10"}, {-1, -1, "Slide 1 / 10"}};
    for (const auto& move : moves) {
        if (move.jump >= 0) documents.jump(move.jump);
        else documents.step(move.delta);
        EXPECT_EQ(status->text().toStdString(), move.status);
    }
    EXPECT_EQ(status->palette().color(QPalette::WindowText), SystemColors::secondaryLabel().dark) << "readable on the dark window";
    applyAppearance(nullptr, AppAppearance::system);
}

// The open panel: window-modal over the pane, with what it takes said below the list; the
// chosen documents open one after another into the shown tab.
TEST(DeckSessions, TheOpenPanelSaysWhatItTakesAndOpensEachChosenDocument) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    const auto first = threeSlides("panel-a.pptx"), second = first.parent_path() / "panel-b.pptx";
    std::filesystem::copy_file(threeSlides("panel-b.pptx"), second);
    documents.showOpenPanel();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) panel = dialog;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), &p.window);
    auto* message = panel->findChild<QLabel*>(QStringLiteral("documentOpenMessage"));
    ASSERT_TRUE(message && message->isVisible());
    EXPECT_EQ(message->text().toStdString(), "Office or PDF: PowerPoint, Word, Excel, PDF. Older .ppt / .xls — save as .pptx / .xlsx.");
    panel->setDirectory(QString::fromStdString(first.parent_path().string()));
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("\"panel-a.pptx\" \"panel-b.pptx\""));
    static_cast<QDialog*>(panel)->accept();  // the panel's own answer to its button
    ASSERT_TRUE(waitFor([&] { return documents.activeOfficeSession().url == second; }));
    EXPECT_EQ(documents.officeTabs.size(), 1u);
    // Both were opened, the first before the second.
    const auto& recent = documents.history()->store().items;
    auto listed = [&](const std::filesystem::path& file) {
        return std::any_of(recent.begin(), recent.end(), [&](const auto& item) { return item.path == file.string(); });
    };
    EXPECT_TRUE(listed(first));
    EXPECT_TRUE(listed(second));
}

// A deck that does not read (cut off halfway) leaves no empty tab behind, and the next deck
// that opens takes its error off the status line.
TEST(DeckSessions, ADeckThatDoesNotReadLeavesNoTabAndTheNextDeckClearsItsError) {
    test::ensureApplication();
    Pane p;
    DeckDocuments documents;
    documents.attach(p.host, p.pane, p.body);
    QString status = "untouched";
    const Connection statusLine = documents.onStatus.connect([&](const QString& text) { status = text; });
    const auto good = threeSlides("whole.pptx");
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto cut = good.parent_path() / "cut.pptx";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);

    auto refused = documents.open(cut);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(documents.officeTabs.empty()) << "an empty tab was left";
    EXPECT_EQ(documents.activeOfficeTab, -1);
    // What the window does with a refusal.
    documents.onStatus(QString::fromStdString(refused.error().code));

    ASSERT_TRUE(documents.open(good));
    EXPECT_EQ(documents.officeTabs.size(), 1u);
    // The error gives way to the deck's own line.
    EXPECT_EQ(status.toStdString(), "whole.pptx — PowerPoint. Slide 1 / 3.");
    // Refused in a tab that shows a deck: the deck and its tab stay.
    ASSERT_FALSE(documents.open(cut));
    EXPECT_EQ(documents.officeTabs.size(), 1u);
    EXPECT_TRUE(documents.programDecks()->deck()->isOpen);
}

TEST(DeckSessions, AHostileDeckIsReadOffTheMainThreadAndRefusedWithItsReasonWhileTheWindowAnswers) {
    test::ensureApplication();
    QWidget window;
    auto* host = new QWidget;
    auto* pane = new QVBoxLayout(&window);
    auto* body = new QHBoxLayout;
    body->addWidget(host, 1);
    pane->addLayout(body);
    window.resize(1400, 900);
    window.show();
    DeckDocuments documents;
    documents.attach(host, pane, body);
    QString status;
    const Connection statusLine = documents.onStatus.connect([&](const QString& text) { status = text; });

    // A small file holding one 20 MB text run, and a small deck of 3,000 slides.
    const auto run = PackageBuilder::deck({textShape(2, {}, {}, para(QString(20 << 20, u'w')))}).write("one-run.pptx");
    const auto many = PackageBuilder::deck(std::vector<QString>(3000, textShape(2, {}, {}, para("x")))).write("many-slides.pptx");
    EXPECT_LT(std::filesystem::file_size(run), 200u << 10);
    EXPECT_LT(std::filesystem::file_size(many), 4u << 20);
    for (const auto& [file, code] : {std::pair {run, "deck.tooMuchText"}, std::pair {many, "deck.tooManySlides"}}) {
        SCOPED_TRACE(code);
        test::MainThreadGaps gaps;
        std::optional<Expected<void>> outcome;
        const auto started = std::chrono::steady_clock::now();
        documents.openChecked(file, [&](const Expected<void>& done) { outcome = done; });
        EXPECT_FALSE(outcome) << "the check does not run on the main thread";
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().code, code);
        EXPECT_EQ(status.toStdString(), L10n::errorText(code));
        EXPECT_TRUE(documents.officeTabs.empty()) << "no tab is left for it";
        // The window kept answering all along: it never stood still for half the check, nor for a
        // tenth of a second (two loaded cores keep it still for about 20 ms at most).
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took);
        const auto still = gaps.longest();
        EXPECT_LT(still, std::max(std::chrono::milliseconds(100), tookMs / 2))
            << "the window stood still " << still.count() << " ms of " << tookMs.count() << " ms";
    }
    // A deck within the bounds opens the same way, and only then.
    std::optional<Expected<void>> opened;
    documents.openChecked(threeSlides("fine.pptx"), [&](const Expected<void>& done) { opened = done; });
    ASSERT_TRUE(waitFor([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    EXPECT_TRUE(documents.programDecks()->deck()->isOpen);
}

} // namespace
} // namespace korvessa
