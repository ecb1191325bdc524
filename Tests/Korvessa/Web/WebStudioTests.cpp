// The web pane in the running studio: an address typed into the pane's field loads the page, and
// with the web source on air its colour reaches the program picture; the address is remembered.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "WebOnAir.hpp"
#include "../AudioDesk/PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/OutputWindows/StageBoard.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/ConferencePicture.hpp"
#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/FavoritesPanel.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "Korvessa/Web/WebElementStage.hpp"
#include "Korvessa/Web/WebElementStrip.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Korvessa/Web/WebPopupWindow.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaWeb/ZoomLink.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <QElapsedTimer>

namespace korvessa {
namespace {

const auto* const prepared = ::testing::AddGlobalTestEnvironment(new test::BrowserEngineEnvironment);

constexpr const char* kOnAirPage = R"(<html><body style='margin:0;background:#3366cc'><script>
    var c = new AudioContext(); var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
    o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
    </script></body></html>)";

class WebStudio : public test::StudioFixture {
protected:
    void putWebOnAir() { test::putAloneOnAir(*studio().program().wiring(), StageFill::web()); }

    // Opens `path` in the shown tab, with the element "#box" bound to the site's first element
    // slot and reporting its crop.
    WebDeck& openWithBoxBound(test::FixtureServer& server, const std::string& path) {
        studio().window().mainWindow()->showSourceTab(3);
        WebSources& web = *studio().window().web();
        WebDeck& deck = web.shown();
        web.open(server.url(path));
        EXPECT_TRUE(settleUntil([&] { return deck.currentURL() == server.url(path) && deck.page() && !deck.page()->isLoading(); },
                                std::chrono::seconds(60)));
        WebElementDesk& desk = *web.elements;
        desk.attach(&deck);
        EXPECT_EQ(desk.adoptSite("127.0.0.1", "", {{{0, 0, 0.3, 0.3}, {0.1, 0.1, 0.8, 0.8}, "#box", true}}), "elem1");
        desk.reinject();
        EXPECT_TRUE(settleUntil([&] { return desk.liveCrop("elem1").has_value(); }, std::chrono::seconds(30)));
        return deck;
    }

    // What a script run in the deck's page answers.
    static std::string ask(WebDeck& deck, const std::string& script) {
        std::optional<std::string> answer;
        deck.page()->evaluateJavaScript(script, [&](const std::string& text) { answer = text; });
        settleUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
        return answer.value_or("<no answer>");
    }

    // How many right clicks reached a page that counts them in `window.menus` (0 for others).
    static int pageMenus(WebPage& page) {
        std::string answer;
        page.evaluateJavaScript("String(window.menus)", [&](const std::string& text) { answer = text; });
        settleUntil([&] { return !answer.empty(); }, std::chrono::seconds(20));
        return std::atoi(answer.c_str());
    }

    // Right clicks at `at` in the pane until `picked` (the engine takes input a moment after the
    // page first shows). A click the page saw is repeated only after 10 s without a pick, as the
    // same element may be placed twice; pages that do not count their clicks get one every 2.5 s. The pointer moves
    // there first: a right click picks the element it hovers.
    static bool rightClickUntil(WebPage& page, WebPageView* view, QPoint at, const std::function<bool()>& picked) {
        int before = pageMenus(page);
        int round = 0;
        QElapsedTimer sinceClick;
        bool reached = false;
        return settleUntil([&] {
            if (picked()) return true;
            // A click that reached the page before its hover did picks nothing: after a long
            // wait with no pick, the next click cannot place the element twice.
            if (reached && sinceClick.elapsed() > 10000) {
                reached = false;
                before = pageMenus(page);
                // A pointer that stays put sends the page no move: the next round comes from a step aside.
                const int step = (++round % 3) * 4;
                QMouseEvent aside(QEvent::MouseMove, QPointF(at + QPoint(step + 6, step + 6)),
                                  view->mapToGlobal(QPointF(at + QPoint(step + 6, step + 6))), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(view, &aside);
            }
            if (!reached && (!sinceClick.isValid() || sinceClick.elapsed() > 2500)) {
                if (sinceClick.isValid() && pageMenus(page) > before) {
                    reached = true;  // its pick is on its way
                    return false;
                }
                QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(view, &move);
                QTest::mouseClick(view, Qt::RightButton, {}, at);
                sinceClick.start();
            }
            return false;
        }, std::chrono::seconds(90));
    }
};

// Counts program samples near the page's blue.
int blueSamples(const PixelBuffer& frame) { return test::samplesNear(frame, 0x33, 0x66, 0xcc); }

TEST_F(WebStudio, ATypedAddressOnAirReachesTheProgramPicture) {
    test::FixtureServer server;
    server.add("/onair", kOnAirPage);
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);  // the web tab
    ASSERT_TRUE(window.addressBar());
    window.addressBar()->setText(QString::fromStdString(server.url("/onair")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    putWebOnAir();
    ASSERT_TRUE(settleUntil([&] { return blueSamples(studio().program().wiring()->compositor()->lastFrame()) > 200; },
                            std::chrono::seconds(60)))
        << "blue samples " << blueSamples(studio().program().wiring()->compositor()->lastFrame()) << " on air "
        << studio().program().wiring()->webOnAir() << " page " << studio().window().web()->deck->currentURL();
    EXPECT_EQ(UserDefaults::standard().string("korvessa.web.lastURL"), server.url("/onair"));
}

// A still page loaded while another source is on air, put on air afterwards: it has nothing new
// to paint, yet the program shows it.
TEST_F(WebStudio, AStillPageLoadedOffAirShowsOnceOnAir) {
    test::FixtureServer server;
    server.add("/still", "<html><body style='margin:0;background:#3366cc'></body></html>");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    test::putAloneOnAir(*studio().program().wiring(), StageFill::media());
    WebDeck& deck = studio().window().web()->shown();
    studio().window().web()->open(server.url("/still"));
    ASSERT_TRUE(settleUntil([&] {
        const auto shown = deck.currentFrame();
        return shown && !deck.page()->isLoading() && blueSamples(shown->buffer) > 200;
    }, std::chrono::seconds(60)));
    // The program runs a while without the page, and the page settles.
    const auto frame = [&] { return studio().program().wiring()->compositor()->lastFrame(); };
    settleUntil([] { return false; }, std::chrono::seconds(3));
    ASSERT_FALSE(studio().program().wiring()->webOnAir());
    EXPECT_LT(blueSamples(frame()), 5);

    putWebOnAir();
    EXPECT_TRUE(settleUntil([&] { return blueSamples(frame()) > 200; }, std::chrono::seconds(30)))
        << "blue samples " << blueSamples(frame()) << ", frames the page rendered " << deck.page()->framesRendered();
}

// On air, a page is laid out at the shape chosen in the pane (16:9 when nothing was chosen), so
// a box of that shape shows all of it: bars at its left and right edges reach the program.
TEST_F(WebStudio, APageOnAirIsLaidOutAtTheChosenShape) {
    test::FixtureServer server;
    server.add("/edges", "<html><body style='margin:0;background:#3366cc'>"
                         "<div style='position:fixed;left:0;top:0;bottom:0;width:6vw;background:#cc3333'></div>"
                         "<div style='position:fixed;right:0;top:0;bottom:0;width:6vw;background:#33cc33'></div></body></html>");
    MainWindow& window = *studio().window().mainWindow();
    window.windowWidget()->resize(1800, 800);  // a pane far wider than 16:9
    window.showSourceTab(3);
    WebDeck& deck = studio().window().web()->shown();
    studio().window().web()->open(server.url("/edges"));
    putWebOnAir();
    const auto frame = [&] { return studio().program().wiring()->compositor()->lastFrame(); };
    ASSERT_TRUE(settleUntil([&] { return blueSamples(frame()) > 200; }, std::chrono::seconds(60)));
    ASSERT_TRUE(deck.view() && deck.page());
    const QSize pane = deck.view()->size();
    const auto program = studio().program().wiring()->compositor()->lastFrame();
    ASSERT_TRUE(program);
    const double programAspect = double(program.width()) / program.height();
    // The page's own shape, once it followed the pane.
    EXPECT_TRUE(settleUntil([&] {
        return std::abs(double(deck.page()->width()) / deck.page()->height() - programAspect) < 0.03;
    }, std::chrono::seconds(20))) << "page " << deck.page()->width() << "x" << deck.page()->height() << " in a pane of "
                                  << pane.width() << "x" << pane.height();
    // A column of the program 2 % in from each edge.
    const auto edgeColour = [&](bool left) {
        const PixelBuffer shown = frame();
        if (!shown || shown.format() != PixelFormat::bgra) return QColor();
        const int x = left ? shown.width() / 50 : shown.width() - 1 - shown.width() / 50;
        const std::uint8_t* p = shown.plane(0).data() + static_cast<std::size_t>(shown.height() / 2) * shown.bytesPerRow(0) +
                                static_cast<std::size_t>(x) * 4;
        return QColor(p[2], p[1], p[0]);
    };
    const auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
    };
    EXPECT_TRUE(settleUntil([&] { return near(edgeColour(true), 0xcc, 0x33, 0x33) && near(edgeColour(false), 0x33, 0xcc, 0x33); },
                            std::chrono::seconds(20)))
        << "left " << edgeColour(true).name().toStdString() << " right " << edgeColour(false).name().toStdString();
}

// A page that repaints on every frame it is given.
constexpr const char* kSpinningPage = R"(<html><body style='margin:0'><script>
    var n = 0;
    function spin() { document.body.style.background = 'rgb(' + (n++ % 200) + ',40,90)'; requestAnimationFrame(spin); }
    spin();
    </script></body></html>)";

// With two web tabs open every started tab paints only as its use needs: the pane's tab at 60,
// the tab on air at the output rate, one in use elsewhere at 8, and with the pane away and
// nothing on air both are hidden and render nothing.
TEST_F(WebStudio, EveryWebTabPaintsOnlyAsFastAsItsUseNeeds) {
    // The hidden tab browser made no engine page at launch.
    ASSERT_TRUE(studio().window().web()->browser);
    EXPECT_EQ(studio().window().web()->browser->enginePages(), 0);
    test::FixtureServer server;
    server.add("/spin", kSpinningPage);
    MainWindow& window = *studio().window().mainWindow();
    ASSERT_TRUE(studio().window().sourceTabs() && window.addressBar());
    window.showSourceTab(3);  // the web tab
    auto open = [&] {
        window.addressBar()->setText(QString::fromStdString(server.url("/spin")));
        QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    };
    open();
    WebDeck* first = &studio().window().web()->shown();
    studio().window().sourceTabs()->newTab();
    WebDeck* second = &studio().window().web()->shown();
    ASSERT_TRUE(first && second && first != second);
    open();
    ASSERT_TRUE(settleUntil([&] { return first->page() && second->page() && first->currentURL() == server.url("/spin") &&
                                          second->currentURL() == server.url("/spin"); },
                            std::chrono::seconds(60)));
    struct Paint {
        bool hidden;
        int fps;
        bool operator==(const Paint&) const = default;
    };
    auto paint = [](WebDeck* deck) { return Paint {deck->page()->paintHidden(), deck->page()->frameRate()}; };
    auto reaches = [&](Paint a, Paint b) {
        return settleUntil([&] { return paint(first) == a && paint(second) == b; }, std::chrono::seconds(20));
    };
    EXPECT_TRUE(reaches({true, 8}, {false, 60})) << "pane shown, second tab selected: " << paint(first).fps << " " << paint(second).fps;

    window.showSourceTab(0);  // the pane goes away, nothing on air
    ASSERT_FALSE(window.paneShown(StageFill::Kind::web));
    ASSERT_TRUE(reaches({true, 1}, {true, 1})) << paint(first).fps << " " << paint(second).fps;
    const long firstFrames = first->page()->framesRendered(), secondFrames = second->page()->framesRendered();
    settleUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(first->page()->framesRendered(), firstFrames);
    EXPECT_EQ(second->page()->framesRendered(), secondFrames);

    // The first tab on air: it paints at the output rate, the other is in use at 8.
    studio().program().state().setAirWebTab(0);
    putWebOnAir();
    const int output = std::clamp(static_cast<int>(studio().program().state().outputFPS), 1, 60);
    EXPECT_TRUE(reaches({false, output}, {true, 8})) << paint(first).fps << " " << paint(second).fps;
    EXPECT_TRUE(settleUntil([&] { return first->page()->framesRendered() > firstFrames + 5; }, std::chrono::seconds(30)));
    EXPECT_EQ(second->page()->framesRendered(), secondFrames);
}

// The share of a 5 × 5 grid over the shown part of a board picture that is near a colour.
double shownShare(const SourcePicture& picture, int r, int g, int b) {
    const QImage* image = BoardSpace::imageOf(picture);
    if (!image || image->isNull()) return 0;
    int near = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double x = picture.look.x + (i + 0.5) / 5 * picture.look.width;
            const double y = picture.look.y + (j + 0.5) / 5 * picture.look.height;  // y up
            const int px = std::clamp(int(x * image->width()), 0, image->width() - 1);
            const int py = std::clamp(int((1 - y) * image->height()), 0, image->height() - 1);
            const QColor c = image->pixelColor(px, py);
            near += std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
        }
    return near / 25.0;
}

// Counts program samples near the picked element's red.
int redSamples(const PixelBuffer& frame) { return test::samplesNear(frame, 0xcc, 0x33, 0x33); }

// With picking on, a right click on the page makes the element under it its site's element
// source: the page on air then shows only that element, and the slot is kept.
TEST_F(WebStudio, APickedElementAloneGoesOnAir) {
    test::FixtureServer server;
    server.add("/elements", "<html><body style='margin:0;background:#3366cc'><div id='clip' style='position:absolute;"
                            "left:0;top:0;width:40%;height:40%;background:#cc3333'></div></body></html>");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    window.addressBar()->setText(QString::fromStdString(server.url("/elements")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    putWebOnAir();
    const auto frame = [&] { return studio().program().wiring()->compositor()->lastFrame(); };
    ASSERT_TRUE(settleUntil([&] { return blueSamples(frame()) > 200; }, std::chrono::seconds(60)));

    ASSERT_TRUE(window.webBar().elementPick && window.webBar().elementGuide && window.webBar().sceneCaption);
    EXPECT_FALSE(window.webBar().sceneCaption->isVisible()) << "the closed panel leaves no caption beside the page";
    window.webBar().elementPick->click();
    EXPECT_EQ(window.webBar().elementPick->text().toStdString(), L10n::t("web.element.hide"));
    EXPECT_FALSE(window.webBar().elementGuide->isHidden());
    EXPECT_TRUE(window.webBar().sceneCaption->isVisible());

    WebDeck& deck = studio().window().web()->shown();
    WebPageView* view = deck.view();
    ASSERT_TRUE(view);
    WebElementDesk& desk = *studio().window().web()->elements;
    QElapsedTimer sinceClick;
    // The engine takes input a moment after the page first shows: click until it answers.
    ASSERT_TRUE(settleUntil([&] {
        if (!desk.records().empty()) return true;
        if (!sinceClick.isValid() || sinceClick.elapsed() > 700) {
            QTest::mouseClick(view, Qt::RightButton, {}, QPoint(view->width() / 5, view->height() / 5));
            sinceClick.start();
        }
        return false;
    }, std::chrono::seconds(60)));
    const WebElementRecord slot = desk.records().front();
    EXPECT_EQ(slot.id, "elem1");
    EXPECT_EQ(slot.selector, "#clip");
    EXPECT_EQ(slot.host, "127.0.0.1");
    EXPECT_TRUE(settleUntil([&] { return redSamples(frame()) > 200 && blueSamples(frame()) < 5; }, std::chrono::seconds(60)))
        << "red " << redSamples(frame()) << " blue " << blueSamples(frame());

    // The scenes board's thumbnail of the web source and the stage show the element alone too.
    ASSERT_TRUE(studio().window().boards() && studio().window().boards()->board());
    std::optional<SourcePicture> thumbnail;
    EXPECT_TRUE(settleUntil([&] {
        thumbnail = studio().window().boards()->board()->questions->sourcePreview(StageFill::web());
        return thumbnail && shownShare(*thumbnail, 0xcc, 0x33, 0x33) > 0.95;
    }, std::chrono::seconds(30))) << "red share " << (thumbnail ? shownShare(*thumbnail, 0xcc, 0x33, 0x33) : -1.0);
    StageBoard* stage = studio().window().boards()->stage();
    ASSERT_TRUE(stage);
    // The picture well has no meta object of its own: found by its C++ type.
    const auto stagedElement = [&]() -> WebElementPicture* {
        for (QWidget* child : stage->findChildren<QWidget*>())
            if (auto* picture = dynamic_cast<WebElementPicture*>(child)) return picture;
        return nullptr;
    };
    WebElementPicture* staged = nullptr;
    EXPECT_TRUE(settleUntil([&] {
        staged = stagedElement();
        if (!staged || !staged->showsPicture() || staged->isHidden() || staged->width() < 16 || staged->height() < 16) return false;
        const QImage shot = staged->grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return std::abs(middle.red() - 0xcc) < 40 && std::abs(middle.green() - 0x33) < 40 && std::abs(middle.blue() - 0x33) < 40;
    }, std::chrono::seconds(30))) << "the stage shows no element: view " << bool(staged) << " picture "
                                   << (staged && staged->showsPicture()) << " hidden " << (staged && staged->isHidden()) << " size "
                                   << (staged ? staged->width() : 0) << "x" << (staged ? staged->height() : 0);

    window.webBar().elementPick->click();
    EXPECT_EQ(window.webBar().elementPick->text().toStdString(), L10n::t("web.element.show"));
    EXPECT_TRUE(window.webBar().elementGuide->isHidden());
    EXPECT_FALSE(window.webBar().sceneCaption->isVisible());
    EXPECT_EQ(SourceSlotStore::loadElements(), desk.records());

    // The slot's tile in the pane removes it: the whole page is on air again.
    ASSERT_TRUE(studio().window().web()->elementStrip());
    auto* tile = studio().window().web()->elementStrip()->findChild<QWidget*>("elementTile.elem1");
    ASSERT_TRUE(tile);
    auto* remove = tile->findChild<QPushButton*>("remove");
    ASSERT_TRUE(remove);
    remove->click();
    EXPECT_TRUE(desk.records().empty());
    EXPECT_TRUE(SourceSlotStore::loadElements().empty());
    EXPECT_TRUE(settleUntil([&] { return blueSamples(frame()) > 200; }, std::chrono::seconds(60))) << "blue " << blueSamples(frame());
    EXPECT_TRUE(settleUntil([&] { return !stagedElement(); }, std::chrono::seconds(30)))
        << "a removed element stays on the stage";
}

// The picking engine can first reach a document before its root element exists (a load just
// begun): its right-click picking must still be there once the page is.
TEST_F(WebStudio, PickingWorksOnADocumentTheEngineReachedBeforeItsRoot) {
    test::FixtureServer server;
    // The page takes its root away as it finishes loading, so the engine (injected after every load)
    // first meets it without one.
    server.add("/early", "<html><body style='margin:0'><canvas id='c' width='64' height='36' "
                         "style='display:block;width:100vw;height:100vh'></canvas><script>onload = function () {"
                         " window.__root = document.documentElement; document.removeChild(window.__root); };"
                         "</script></body></html>");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    window.addressBar()->setText(QString::fromStdString(server.url("/early")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    WebDeck& deck = studio().window().web()->shown();
    ASSERT_TRUE(settleUntil([&] { return deck.page() && deck.currentURL() == server.url("/early"); }, std::chrono::seconds(60)));
    const auto run = [&](const std::string& script) {
        std::string answer;
        deck.page()->evaluateJavaScript(script, [&](const std::string& text) { answer = text; });
        return settleUntil([&] { return !answer.empty(); }, std::chrono::seconds(20)) ? answer : std::string();
    };
    ASSERT_TRUE(settleUntil([&] { return run("String(!!window.__korvessaElem && !document.documentElement)") == "true"; },
                            std::chrono::seconds(60)))
        << "the engine never met the page without its root";
    WebElementDesk& desk = *studio().window().web()->elements;
    desk.setInspecting(true);
    ASSERT_EQ(run("document.appendChild(window.__root); document.getElementById('c').dispatchEvent(new MouseEvent('contextmenu',"
                  " {clientX: 10, clientY: 10, bubbles: true, cancelable: true})); 'back'"),
              "back");
    EXPECT_TRUE(settleUntil([&] { return desk.picksHeard() > 0; }, std::chrono::seconds(20))) << "the right click picked nothing";
    desk.setInspecting(false);
}

// Picking a canvas and then a video on one site: the site's slot elem1 holds both as items
// (stored exactly so, read back with jq) and the program cuts each from the page picture at the
// rectangle the page reports for it. A message or a popup name without the page's token changes
// nothing.
TEST_F(WebStudio, ACanvasAndAVideoPickedOnOneSiteMakeOneSlot) {
    if (!test::haveProgram("jq")) GTEST_SKIP() << "jq is missing";
    test::FixtureServer server;
    server.add("/feeds", R"(<html><body style='margin:0;background:#3366cc'>
        <canvas id='c' width='320' height='180' style='position:fixed;left:0;top:0;width:50vw;height:50vh'></canvas>
        <video id='v' muted autoplay style='position:fixed;left:50vw;top:50vh;width:50vw;height:50vh'></video>
        <script>
        // Right clicks that reached the page, counted ahead of every other listener.
        window.menus = 0; window.addEventListener('contextmenu', function () { window.menus++; }, true);
        var c = document.getElementById('c').getContext('2d'), n = 0;
        (function paint() { c.fillStyle = 'rgb(204,51,51)'; c.fillRect(0, 0, 320, 180);
          c.fillStyle = (n++ % 2) ? 'rgb(204,51,52)' : 'rgb(204,51,51)'; c.fillRect(0, 0, 2, 2);
          requestAnimationFrame(paint); })();
        var s = document.createElement('canvas'); s.width = 320; s.height = 240; var sg = s.getContext('2d');
        setInterval(function () { sg.fillStyle = 'rgb(51,204,51)'; sg.fillRect(0, 0, 320, 240); }, 40);
        var v = document.getElementById('v'); v.srcObject = s.captureStream(25);
        // The studio pauses the media of a page off air: this one keeps its video going.
        setInterval(function () { if (v.paused) v.play(); }, 300);
        // Forged: neither the token nor a window name with it.
        console.log('__KORVESSA__{"t":"pick","selector":"body","x":0,"y":0,"w":1,"h":1}');
        setTimeout(function () { window.open('about:blank', '__korvessa_feed_0123456789abcdef0123456789abcdef_1_elem3', 'popup=yes,width=64,height=36'); }, 300);
        </script></body></html>)");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    window.addressBar()->setText(QString::fromStdString(server.url("/feeds")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    WebDeck& deck = studio().window().web()->shown();
    ASSERT_TRUE(settleUntil([&] { return deck.page() && deck.page()->latest() && deck.currentURL() == server.url("/feeds"); },
                            std::chrono::seconds(60)));
    // The stored pieces below are for a 16:9 page: the pane keeps the page at that shape.
    ASSERT_TRUE(deck.view());
    deck.view()->setFrameAspect(16.0 / 9.0);
    deck.view()->setFixedSize(1280, 720);
    ASSERT_TRUE(settleUntil([&] {
        const WebPage* page = deck.page();
        const auto frame = page ? page->latest() : std::nullopt;
        return page && page->width() * 9 == page->height() * 16 && frame && frame->buffer.width() == page->width();
    }, std::chrono::seconds(30))) << deck.page()->width() << "x" << deck.page()->height();
    window.webBar().elementPick->click();
    WebElementDesk& desk = *studio().window().web()->elements;
    WebPageView* view = deck.view();
    ASSERT_TRUE(view);
    settleUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_TRUE(desk.records().empty()) << "an untokened pick made a slot";

    auto pickAt = [&](QPoint at, const std::string& selector) {
        return rightClickUntil(*deck.page(), view, at, [&] {
            const auto slot = desk.slotOfHost("127.0.0.1");
            const auto scenes = slot ? desk.scenes(*slot) : std::vector<WebElementScene> {};
            return std::any_of(scenes.begin(), scenes.end(), [&](const WebElementScene& item) { return item.label == selector; });
        });
    };
    // What the page and the application looked like when a pick did not arrive.
    auto pickState = [&] {
        std::string answer;
        deck.page()->evaluateJavaScript(
            "JSON.stringify({send: typeof window.__korvessaSend, pick: !!(window.__korvessaElem && window.__korvessaElem.pick),"
            " hover: window.__korvessaElem && window.__korvessaElem.hover ? window.__korvessaElem.hover.tagName : null,"
            " menus: window.menus, size: [innerWidth, innerHeight], url: location.href})",
            [&](const std::string& text) { answer = text; });
        settleUntil([&] { return !answer.empty(); }, std::chrono::seconds(10));
        std::string labels;
        if (const auto slot = desk.slotOfHost("127.0.0.1"))
            for (const WebElementScene& item : desk.scenes(*slot)) labels += item.label + " ";
        const QWidget* modal = QApplication::activeModalWidget();
        const QWidget* popup = QApplication::activePopupWidget();
        return "page " + answer + ", inspecting " + std::to_string(desk.inspecting()) + ", messages " +
               std::to_string(desk.messagesHeard()) + ", picks " + std::to_string(desk.picksHeard()) + ", items [" + labels + "], view " +
               std::to_string(view->width()) + "x" + std::to_string(view->height()) + (view->isVisible() ? " shown" : " hidden") +
               ", modal " + (modal ? modal->metaObject()->className() : std::string("none")) + ", popup " +
               (popup ? popup->metaObject()->className() : std::string("none"));
    };
    ASSERT_TRUE(pickAt(QPoint(view->width() / 4, view->height() / 4), "#c")) << "the canvas was not picked: " << pickState();
    ASSERT_TRUE(pickAt(QPoint(view->width() * 3 / 4, view->height() * 3 / 4), "#v")) << "the video was not picked: " << pickState();
    ASSERT_EQ(desk.records().size(), 1u);
    EXPECT_EQ(desk.records().front().id, "elem1");

    UserDefaults::standard().synchronize();
    const std::string settings = UserDefaults::standard().file().string();
    const auto elements = ChildProcess::run({"jq", "-c", ".\"korvessa.web.elements\"", settings});
    ASSERT_TRUE(elements);
    EXPECT_EQ(elements->out, R"([{"crop":"0.0,0.5,0.5,0.5","host":"127.0.0.1","id":"elem1","label":"127.0.0.1",)"
                             R"("piece":"0.08,0.29000000000000004,0.42,0.42","selector":"#c"}])"
                             "\n");
    const auto items = ChildProcess::run({"jq", "-r", ".\"korvessa.web.siteItems.json\".\"127.0.0.1\"", settings});
    ASSERT_TRUE(items);
    EXPECT_EQ(items->out, R"([{"crop":"0.0,0.5,0.5,0.5","isVideo":true,"piece":"0.08,0.29000000000000004,0.42,0.42","selector":"#c"},)"
                          R"({"crop":"0.5,0.0,0.5,0.5","isVideo":true,"piece":"0.12,0.26,0.42,0.42","selector":"#v"}])"
                          "\n");

    // Each item's place in the page is where the page says it is.
    ASSERT_TRUE(settleUntil([&] { return desk.liveCrop("#c") && desk.liveCrop("#v"); }, std::chrono::seconds(30)));
    const auto scenes = studio().window().web()->program->elementScenes("elem1");
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_NEAR(scenes[0].crop.y, 0.5, 0.01);
    EXPECT_NEAR(scenes[1].crop.x, 0.5, 0.01);
    EXPECT_NEAR(scenes[1].crop.width, 0.5, 0.01);
    EXPECT_NEAR(scenes[1].rect.x, 0.12, 1e-9) << "placed by its piece";

    // The canvas and the video each become a feed of their own, at their own size and colour.
    const auto feedColour = [&](const std::string& key, int r, int g, int b) {
        const auto picture = studio().program().wiring()->pictures()->picture(key);
        return picture && test::samplesNear(picture->buffer, r, g, b) > 100;
    };
    ASSERT_TRUE(settleUntil([&] { return desk.feedLive("elem1") && desk.feedLive("elem1~1") && feedColour("elem1", 204, 51, 51) &&
                                         feedColour("elem1~1", 51, 204, 51); },
                            std::chrono::seconds(60)))
        << "feeds " << desk.feedLive("elem1") << desk.feedLive("elem1~1") << " pictures "
        << !!studio().program().wiring()->pictures()->picture("elem1") << !!studio().program().wiring()->pictures()->picture("elem1~1");
    EXPECT_EQ(desk.pictureSize("elem1"), (Size {320, 180}));
    ASSERT_TRUE(desk.feedPage("elem1~1"));
    EXPECT_EQ(desk.feedPage("elem1~1")->width(), 320);
    EXPECT_EQ(desk.feedPage("elem1~1")->height(), 240);
    EXPECT_FALSE(desk.feedPage("elem3")) << "a popup named without the page's token became a feed";

    // Removing the slot forgets the site's items and empties the stage of the site on screen.
    studio().window().web()->removeElement("elem1");
    EXPECT_TRUE(desk.records().empty());
    ASSERT_TRUE(studio().window().web()->elementStage());
    EXPECT_TRUE(studio().window().web()->elementStage()->items.empty());
    EXPECT_FALSE(UserDefaults::standard().object("korvessa.web.siteItems.json")->contains("127.0.0.1"));
    window.webBar().elementPick->click();
}

// A picked canvas on air comes from its feed: the page's cover over half of it stays out. When
// the canvas goes, its feed stops and the slot falls back to its region of the page picture.
TEST_F(WebStudio, APickedCanvasFeedsTheProgramAndFallsBackToItsCropWhenItStops) {
    test::FixtureServer server;
    server.add("/feed", R"(<html><body style='margin:0;background:#3366cc'>
        <canvas id='c' width='320' height='180' style='position:fixed;left:0;top:0;width:50vw;height:50vh'></canvas>
        <div style='position:fixed;left:25vw;top:0;width:25vw;height:50vh;background:rgb(204,51,51);pointer-events:none'></div>
        <script>
        window.menus = 0; window.addEventListener('contextmenu', function () { window.menus++; }, true);
        var c = document.getElementById('c').getContext('2d');
        (function paint() { c.fillStyle = 'rgb(51,204,51)'; c.fillRect(0, 0, 320, 180); requestAnimationFrame(paint); })();
        </script></body></html>)");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    window.addressBar()->setText(QString::fromStdString(server.url("/feed")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    putWebOnAir();
    const auto frame = [&] { return studio().program().wiring()->compositor()->lastFrame(); };
    const auto green = [&] { return test::samplesNear(frame(), 51, 204, 51); };
    ASSERT_TRUE(settleUntil([&] { return blueSamples(frame()) > 200; }, std::chrono::seconds(60)));

    window.webBar().elementPick->click();
    WebDeck& deck = studio().window().web()->shown();
    WebPageView* view = deck.view();
    ASSERT_TRUE(view);
    WebElementDesk& desk = *studio().window().web()->elements;
    ASSERT_TRUE(deck.page());
    ASSERT_TRUE(rightClickUntil(*deck.page(), view, QPoint(view->width() / 8, view->height() / 4), [&] { return !desk.records().empty(); }));
    ASSERT_EQ(desk.records().front().selector, "#c");

    ASSERT_TRUE(settleUntil([&] { return desk.feedLive("elem1") && green() > 200 && redSamples(frame()) < 5; }, std::chrono::seconds(60)))
        << "feed " << desk.feedLive("elem1") << " green " << green() << " red " << redSamples(frame());
    EXPECT_EQ(desk.pictureSize("elem1"), (Size {320, 180}));

    ASSERT_TRUE(deck.page());
    deck.page()->evaluateJavaScript("document.getElementById('c').remove()");
    ASSERT_TRUE(settleUntil([&] { return !desk.feedLive("elem1") && redSamples(frame()) > 200; }, std::chrono::seconds(60)))
        << "feed " << desk.feedLive("elem1") << " red " << redSamples(frame());
    EXPECT_FALSE(studio().program().wiring()->pictures()->picture("elem1")) << "a stale feed still hands out pictures";
    window.webBar().elementPick->click();
}

// A bound element is followed in the page: players' chrome is hidden by the clean style, a
// scroll pins its box in place with a placeholder keeping the flow, and unbinding puts the page
// back as it was.
TEST_F(WebStudio, ABoundElementIsPinnedWhileThePageScrollsAndReleasedWhenUnbound) {
    test::FixtureServer server;
    server.add("/pin", "<html><body style='margin:0;height:3000px;background:#3366cc'><div style='height:100px'></div>"
                       "<div id='box' style='width:400px;height:200px;background:#cc3333'></div><p id='after'>after</p></body></html>");
    WebDeck& deck = openWithBoxBound(server, "/pin");
    if (HasFailure()) return;
    WebElementDesk& desk = *studio().window().web()->elements;
    const auto ask = [&](const std::string& script) { return WebStudio::ask(deck, script); };
    EXPECT_EQ(ask("document.getElementById('box').getAttribute('data-korvessa-clean')"), "1");
    EXPECT_EQ(ask("String(!!document.getElementById('korvessa-clean-style'))"), "true");

    // The operator's wheel over the page (the engine takes input a moment after the page shows).
    WebPageView* view = deck.view();
    ASSERT_TRUE(view);
    QElapsedTimer sinceWheel;
    ASSERT_TRUE(settleUntil([&] {
        if (ask("document.getElementById('box').getAttribute('data-korvessa-pin')") == "elem1") return true;
        if (!sinceWheel.isValid() || sinceWheel.elapsed() > 1000) {
            const QPointF at(view->width() / 2.0, view->height() / 2.0);
            QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view, &wheel);
            sinceWheel.start();
        }
        return false;
    }, std::chrono::seconds(30)));
    ASSERT_TRUE(settleUntil([&] { return ask("String(window.scrollY > 0)") == "true"; }, std::chrono::seconds(10)));
    EXPECT_EQ(ask("String(Math.round(document.getElementById('box').getBoundingClientRect().top))"), "100") << "it stays in place";
    EXPECT_EQ(ask("String(document.querySelectorAll('korvessa-ph').length)"), "1");
    EXPECT_EQ(ask("String(Math.round(document.getElementById('after').getBoundingClientRect().top + window.scrollY))"),
              ask("String(Math.round(document.querySelector('korvessa-ph').getBoundingClientRect().bottom + window.scrollY + "
                  "parseFloat(getComputedStyle(document.getElementById('after')).marginTop)))"))
        << "the placeholder keeps the page's flow";

    desk.remove("elem1");
    EXPECT_TRUE(settleUntil([&] { return ask("String(document.querySelectorAll('[data-korvessa-pin],korvessa-ph,[data-korvessa-clean]').length)") == "0"; },
                            std::chrono::seconds(10)));
    EXPECT_EQ(ask("document.getElementById('box').style.position"), "");
}

// A pin gives the box back as the page styled it, holds no place for a box the page took away,
// and a slot bound to another element never pins the one it followed before; a box that fixed
// positioning cannot hold is not pinned until the window is resized.
TEST_F(WebStudio, APinGivesBackThePagesOwnStyleAndHoldsNoPlaceForAGoneBox) {
    test::FixtureServer server;
    server.add("/pins", "<html><body style='margin:0;height:3000px'><div style='height:100px'></div>"
                        "<div id='box' style='margin-top:12px;width:400px;height:200px;background:#cc3333'></div>"
                        "<p>after</p></body></html>");
    WebDeck& deck = openWithBoxBound(server, "/pins");
    if (HasFailure()) return;
    const auto ask = [&](const std::string& script) { return WebStudio::ask(deck, script); };
    const std::string wheel = "dispatchEvent(new WheelEvent('wheel')); ";
    ASSERT_EQ(ask(wheel + "document.getElementById('box').getAttribute('data-korvessa-pin')"), "elem1");
    EXPECT_EQ(ask("dispatchEvent(new Event('resize')); document.getElementById('box').style.marginTop"), "12px")
        << "the page's own margin was lost with the pin";

    EXPECT_EQ(ask("__korvessaBind('elem1', '#gone'); " + wheel + "String(document.querySelectorAll('[data-korvessa-pin]').length)"), "0")
        << "the element the slot followed before was pinned";

    ASSERT_EQ(ask("__korvessaBind('elem1', '#box'); " + wheel + "document.getElementById('box').getAttribute('data-korvessa-pin')"), "elem1");
    ASSERT_EQ(ask("document.getElementById('box').remove(); String(document.querySelectorAll('korvessa-ph').length)"), "1");
    EXPECT_TRUE(settleUntil([&] { return ask("String(document.querySelectorAll('korvessa-ph').length)") == "0"; }, std::chrono::seconds(10)))
        << "the placeholder still holds the gone box's place";

    // Under a transformed ancestor a fixed box would jump: it is left to scroll with the page, and
    // tried again only after a resize.
    const std::string pinnable = "String(!__korvessaElem.nopin.elemT) + ' ' + document.querySelectorAll('#moved[data-korvessa-pin]').length";
    EXPECT_EQ(ask("var t = document.createElement('div'); t.style.cssText = 'margin:40px;transform:translateX(1px)';"
                  "t.innerHTML = \"<div id='moved' style='width:300px;height:120px'></div>\"; document.body.insertBefore(t, document.body.firstChild);"
                  "window.scrollTo(0, 0); __korvessaBind('elemT', '#moved'); " + wheel + pinnable), "false 0");
    EXPECT_EQ(ask("dispatchEvent(new Event('resize')); " + pinnable), "true 0");
    EXPECT_EQ(ask(wheel + pinnable), "false 0");
}

// The pointer leaving a page view leaves the page too: its hover effects end (a player's
// controls, the picking outline, the presenter's pointer) instead of staying in its picture; and
// back over the view, the page follows the pointer again.
class WebPageViewInput : public test::StudioFixture {};

TEST_F(WebPageViewInput, ThePointerLeavingTheViewLeavesThePage) {
    test::FixtureServer server;
    server.add("/hover", "<html><body style='margin:0;height:2000px;background:#3366cc'><script>window.left = 0;"
                         "window.moves = 0; document.addEventListener('mousemove', function () { window.moves++; });"
                         "document.addEventListener('mouseout', function (e) { if (!e.relatedTarget) window.left++; });"
                         "</script></body></html>");
    WebPage::Options options;
    options.width = 320;
    options.height = 180;
    WebPage page(options);
    ASSERT_TRUE(page.isValid());
    WebPageView view;
    view.setPage(&page);
    view.resize(320, 180);
    view.show();
    bool loaded = false;
    page.onLoadEnd = [&](bool) { loaded = true; };
    page.loadURL(server.url("/hover"));
    ASSERT_TRUE(settleUntil([&] { return loaded; }, std::chrono::seconds(30)));
    const auto count = [&](const char* name) {
        std::optional<std::string> answer;
        page.evaluateJavaScript(std::string("String(window.") + name + ")", [&](const std::string& text) { answer = text; });
        settleUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
        return std::atoi(answer.value_or("0").c_str());
    };
    int round = 0;
    const auto moveOver = [&] {
        const QPointF at(160 + (++round % 5), 90);
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &move);
        settleUntil([] { return false; }, std::chrono::milliseconds(50));
        return count("moves") >= 3;
    };
    // The engine takes input a moment after the page first shows (a leave as it starts to is
    // lost); once it follows the pointer, the pointer moves on and out at once.
    ASSERT_TRUE(settleUntil(moveOver, std::chrono::seconds(30))) << "the pointer never reached the page";
    settleUntil([] { return false; }, std::chrono::milliseconds(300));
    const QPointF last(150, 80);
    QMouseEvent move(QEvent::MouseMove, last, view.mapToGlobal(last), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(settleUntil([&] { return count("left") > 0; }, std::chrono::seconds(10))) << "the page never saw the pointer leave";
    const int moves = count("moves");
    EXPECT_TRUE(settleUntil([&] {
        moveOver();
        return count("moves") > moves;
    }, std::chrono::seconds(20))) << "the page no longer follows the pointer once it came back";
}

// Clearing the web data loads the shown page again, so it no longer shows what the cleared
// cookies and cache gave it.
TEST_F(WebStudio, ClearingTheWebDataLoadsTheShownPageAgain) {
    test::FixtureServer server;
    server.add("/cleared", "<html><body style='background:#3366cc'>page</body></html>");
    studio().window().mainWindow()->showSourceTab(3);
    WebSources& web = *studio().window().web();
    WebDeck& deck = web.shown();
    int loads = 0;
    const Connection counting = deck.onLoadEnd.connect([&](bool) { ++loads; });
    web.open(server.url("/cleared"));
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/cleared") && loads > 0 && !deck.page()->isLoading(); },
                            std::chrono::seconds(60)));
    const int before = loads;
    web.clearBrowsingData();
    EXPECT_TRUE(settleUntil([&] { return loads > before; }, std::chrono::seconds(30))) << "the page was not loaded again";
    EXPECT_EQ(deck.currentURL(), server.url("/cleared"));
}

// With the lens switched on in the window, the mouse over the web page opens the lens window on
// the spot under it, magnified from the page's live picture; leaving the page closes it.
TEST_F(WebStudio, TheLensWindowMagnifiesTheSpotUnderTheMouse) {
    test::FixtureServer server;
    server.add("/lens", "<html><body style='margin:0;background:#3366cc'><div style='position:absolute;"
                        "left:0;top:0;width:50%;height:50%;background:#cc3333'></div></body></html>");
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    window.addressBar()->setText(QString::fromStdString(server.url("/lens")));
    QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
    WebDeck& deck = studio().window().web()->shown();
    ASSERT_TRUE(settleUntil([&] { return deck.page() && deck.page()->latest() && deck.currentURL() == server.url("/lens"); },
                            std::chrono::seconds(60)));
    ASSERT_TRUE(window.lensSwitch());
    window.lensSwitch()->click();  // on
    EXPECT_TRUE(studio().program().state().lensOn);
    PanelLens* lens = studio().window().web()->lens();
    ASSERT_TRUE(lens);
    WebPageView* view = deck.view();
    const auto centreOf = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        const QImage& seen = lens->picture();
        return seen.isNull() ? QColor() : seen.pixelColor(seen.width() / 2, seen.height() / 2);
    };
    const QRectF area = view->pageArea();
    const QPoint onRed = (area.topLeft() + QPointF(area.width() * 0.25, area.height() * 0.25)).toPoint();
    const QPoint onBlue = (area.topLeft() + QPointF(area.width() * 0.75, area.height() * 0.75)).toPoint();
    const auto near = [](QColor c, int r, int b) { return std::abs(c.red() - r) < 12 && std::abs(c.blue() - b) < 12; };
    // The page paints its own colours a moment after it loads.
    EXPECT_TRUE(settleUntil([&] { return near(centreOf(onRed), 0xcc, 0x33); }, std::chrono::seconds(60)))
        << centreOf(onRed).name().toStdString();
    EXPECT_TRUE(lens->isVisible());
    EXPECT_TRUE(near(centreOf(onBlue), 0x33, 0xcc)) << centreOf(onBlue).name().toStdString();
    EXPECT_NEAR(lens->picture().width(), lens->lensSize().width() / 3.0 * deck.page()->width() / area.width(), 3)
        << "a third of the lens";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(lens->isVisible());
    window.lensSwitch()->click();  // off
    EXPECT_FALSE(studio().program().state().lensOn);
}

// The meeting tab in the window: a text that names no meeting changes only the status; a
// meeting number joins (Leave on, the link kept without its passcode, which the keychain keeps);
// Leave ends it. No picture is the conference's before the page paints or after Leave.
TEST_F(WebStudio, TheMeetingTabJoinsAndLeaves) {
    ConferenceDeck* meeting = studio().window().web()->meeting();
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->parentWidget(), windowPart("conferencePane"));
    const auto status = [&] { return meeting->status()->text().toStdString(); };
    EXPECT_EQ(status(), L10n::t("conference.status.idle"));
    meeting->field()->setText("12345678");
    QTest::keyClick(meeting->field(), Qt::Key_Return);
    EXPECT_EQ(status(), L10n::t("conference.status.rejected"));
    EXPECT_FALSE(meeting->joined());
    EXPECT_FALSE(meeting->leaveButton()->isEnabled());
    EXPECT_FALSE(studio().program().wiring()->providers().web->meetingJoined());

    UserDefaults::standard().set(ZoomLink::webHostKey, std::string("127.0.0.1"));  // nothing leaves the machine
    const std::string link = "https://zoom.us/j/85012345678?pwd=Secret1";
    meeting->field()->setText(QString::fromStdString(link));
    meeting->joinButton()->click();
    EXPECT_TRUE(meeting->joined());
    EXPECT_TRUE(meeting->leaveButton()->isEnabled());
    EXPECT_EQ(status(), L10n::t("conference.status.joining"));
    EXPECT_TRUE(studio().program().wiring()->providers().web->meetingJoined());
    EXPECT_EQ(UserDefaults::standard().string(ConferenceDeck::linkKey), "https://zoom.us/j/85012345678");
    EXPECT_EQ(Keychain::read(ConferenceDeck::passcodeItem), link);
    EXPECT_FALSE(meeting->picture()->picture()) << "nothing painted yet";
    // Nothing answers on the service's host here: a page that did not load is no meeting.
    EXPECT_TRUE(settleUntil([&] { return status() == L10n::t("conference.status.unreachable"); }, std::chrono::seconds(60))) << status();
    EXPECT_TRUE(meeting->joined()) << "the operator leaves";
    // A scene change that leaves the conference off air keeps the meeting out of the program mix;
    // the conference on air lets it in again.
    studio().program().wiring()->providers().sourceTabs->pauseSourcesOffAir();
    studio().program().wiring()->providers().sourceTabs->refreshConferencePause();
    EXPECT_TRUE(AppPlayback::shared().paused(KorvessaAudioBus::conference));
    test::putAloneOnAir(*studio().program().wiring(), StageFill::conference());
    EXPECT_FALSE(AppPlayback::shared().paused(KorvessaAudioBus::conference));

    meeting->leaveButton()->click();
    EXPECT_FALSE(meeting->joined());
    EXPECT_FALSE(meeting->leaveButton()->isEnabled());
    EXPECT_EQ(status(), L10n::t("conference.status.idle"));
    EXPECT_FALSE(meeting->picture()->picture());
    EXPECT_FALSE(meeting->deck().started());
    Keychain::remove(ConferenceDeck::passcodeItem);
}

// The meeting tab's buttons, status and translation popup change with the studio's language.
TEST_F(WebStudio, TheMeetingTabFollowsTheLanguage) {
    ConferenceDeck* meeting = studio().window().web()->meeting();
    ASSERT_TRUE(meeting);
    const std::string englishJoin = L10n::t("conference.join");
    for (const AppLanguage language : {AppLanguage::de, AppLanguage::en}) {
        AppLanguage::setCurrent(language);
        settle();
        SCOPED_TRACE(std::string(language.rawValue()));
        if (language == AppLanguage::de) {
            EXPECT_NE(L10n::t("conference.join"), englishJoin);
        }
        EXPECT_EQ(meeting->joinButton()->text().toStdString(), L10n::t("conference.join"));
        EXPECT_EQ(meeting->leaveButton()->text().toStdString(), L10n::t("conference.leave"));
        EXPECT_EQ(meeting->status()->text().toStdString(), L10n::t("conference.status.idle"));
        EXPECT_EQ(meeting->liveButton()->text().toStdString(), L10n::t("conference.translation"));
        EXPECT_EQ(meeting->translateButton()->text().toStdString(), L10n::t("conference.translation.start"));
    }
}

// The meeting page's own scripts on a page shaped like the client's: the browser join link is
// followed and the name filled, the agreement is left to the operator; the studio microphone is
// chosen in the client's menu and the choice is reported once made.
TEST_F(WebStudio, TheMeetingScriptsJoinFromTheBrowserAndPickTheStudioMicrophone) {
    test::FixtureServer server;
    server.add("/client", "<html><head><title>client</title></head><body><button id='wc_agree1' onclick=\"document.title='agreed'\">I agree</button>"
                          "<a class='join-from-browser' href='#' onclick=\"document.body.dataset.joined='1';return false\">join</a>"
                          "<input id='inputname'><ul><li role='menuitemradio' aria-checked='false'>Built-in Audio</li>"
                          "<li role='menuitemradio' aria-checked='false' onclick=\"this.setAttribute('aria-checked','true');"
                          "document.title='mic'\">Korvessa Virtual Microphone</li></ul></body></html>");
    WebDeck deck;
    std::vector<std::string> messages;
    const Connection heard = deck.onConsoleMessage.connect([&](const std::string& message) { messages.push_back(message); });
    deck.load(server.url("/client"));
    ASSERT_TRUE(settleUntil([&] { return deck.page() && deck.page()->title() == "client"; }, std::chrono::seconds(60)));
    deck.page()->evaluateJavaScript(ConferenceDeck::joinFromBrowserScript());
    deck.page()->evaluateJavaScript(ConferenceDeck::microphonePickScript());
    deck.page()->evaluateJavaScript("document.title = [document.title, document.body.dataset.joined, "
                                    "document.getElementById('inputname').value].join('|')");
    ASSERT_TRUE(settleUntil([&] { return deck.page()->title().find('|') != std::string::npos; }, std::chrono::seconds(30)))
        << deck.page()->title();
    EXPECT_EQ(deck.page()->title(), "mic|1|Korvessa") << "the agreement is never clicked";
    ASSERT_TRUE(settleUntil([&] { return !messages.empty(); }, std::chrono::seconds(30)));
    EXPECT_NE(messages.front().find("\"t\":\"mic\""), std::string::npos) << messages.front();
    deck.closeSession();
}

// The heart keeps the shown page; after a relaunch the history offers the address and the
// favourites panel opens the kept page.
TEST_F(WebStudio, AFavouriteAndTheHistorySurviveARelaunch) {
    test::FixtureServer server;
    server.add("/kept", kOnAirPage);
    server.add("/later", "<html><body style='margin:0;background:#33cc66'>later</body></html>");
    const std::string kept = server.url("/kept"), later = server.url("/later");
    auto openTyped = [&](const std::string& address) {
        MainWindow& window = *studio().window().mainWindow();
        window.showSourceTab(3);
        window.addressBar()->setText(QString::fromStdString(address));
        QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
        return settleUntil([&] { return studio().window().web()->deck->currentURL() == address; }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(openTyped(kept));
    ASSERT_TRUE(studio().window().mainWindow()->webBar().heart);
    EXPECT_FALSE(studio().window().mainWindow()->webBar().heart->isChecked());
    studio().window().mainWindow()->webBar().heart->click();
    EXPECT_TRUE(studio().window().web()->favorites->isFavorite(kept));
    EXPECT_TRUE(studio().window().mainWindow()->webBar().heart->isChecked());
    EXPECT_EQ(studio().window().web()->favorites->items().front().title, "127.0.0.1");
    ASSERT_TRUE(openTyped(later));
    EXPECT_FALSE(studio().window().mainWindow()->webBar().heart->isChecked());
    ASSERT_TRUE(UserDefaults::standard().synchronize());

    TearDown();
    SetUp();
    EXPECT_EQ(UserDefaults::standard().string("korvessa.web.lastURL"), later);
    const auto& suggestions = studio().window().mainWindow()->addressBar()->suggestions();
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), kept), suggestions.end());

    studio().window().mainWindow()->webBar().favorites->click();
    FavoritesPanel* panel = studio().window().web()->favoritesPanel();
    ASSERT_TRUE(panel->isVisible());
    const auto& items = studio().window().web()->favorites->items();
    const auto at = std::find_if(items.begin(), items.end(), [&](const FavoritePage& page) { return page.url == kept; });
    ASSERT_NE(at, items.end());
    QListWidget* list = panel->list();
    list->setCurrentRow(static_cast<int>(at - items.begin()));
    const QPoint row = list->visualItemRect(list->currentItem()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    EXPECT_TRUE(settleUntil([&] { return studio().window().web()->deck->currentURL() == kept; }, std::chrono::seconds(60)));
    EXPECT_TRUE(studio().window().mainWindow()->webBar().heart->isChecked());
    EXPECT_EQ(studio().window().mainWindow()->addressBar()->text().toStdString(), kept);
}

// Pinch and smart zoom change the page's zoom; a two-finger horizontal scroll pages back once
// per gesture, a mouse wheel never does; a frame aspect sizes the page to it.
TEST_F(WebStudio, ThePageViewZoomsSwipesAndKeepsItsAspect) {
    test::FixtureServer server;
    server.add("/one", "<html><head><title>one</title></head><body style='height:3000px'>one</body></html>");
    server.add("/two", "<html><head><title>two</title></head><body style='height:3000px'>two</body></html>");
    WebDeck& deck = *studio().window().web()->deck;
    studio().window().mainWindow()->showSourceTab(3);
    for (const char* path : {"/one", "/two"}) {
        deck.load(server.url(path));
        ASSERT_TRUE(settleUntil([&] { return deck.page() && deck.page()->title() == path + 1 && deck.page()->canGoBack() == (path[1] == 't'); },
                                std::chrono::seconds(60)));
    }
    WebPageView* view = deck.view();
    ASSERT_TRUE(view && deck.page());
    const QPointF mid(view->width() / 2.0, view->height() / 2.0);
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, mid, mid, view->mapToGlobal(mid), value, {});
        QCoreApplication::sendEvent(view, &event);
    };
    gesture(Qt::ZoomNativeGesture, 0.1);
    gesture(Qt::ZoomNativeGesture, 0.1);
    EXPECT_NEAR(deck.page()->zoomLevel(), 0.8, 1e-6);
    deck.page()->setZoomLevel(0.005);
    gesture(Qt::SmartZoomNativeGesture, 0);
    EXPECT_NEAR(deck.page()->zoomLevel(), 1, 1e-6);
    gesture(Qt::SmartZoomNativeGesture, 0);
    EXPECT_NEAR(deck.page()->zoomLevel(), 0, 1e-6);

    auto scroll = [&](QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        QWheelEvent event(mid, view->mapToGlobal(mid), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(view, &event);
    };
    ASSERT_TRUE(deck.page()->canGoBack());
    int swipes = 0;
    const Connection counting = view->onNavigateSwipe.connect([&](bool) { ++swipes; });
    scroll({}, {240, 0}, Qt::NoScrollPhase);  // a wheel: never a swipe
    scroll({40, 3}, {}, Qt::ScrollBegin);
    scroll({30, 20}, {}, Qt::ScrollUpdate);  // mostly vertical: does not count
    scroll({30, 1}, {}, Qt::ScrollUpdate);
    settle();
    EXPECT_EQ(deck.currentURL(), server.url("/two"));
    scroll({30, 0}, {}, Qt::ScrollUpdate);  // 100 in all: back, once
    scroll({200, 0}, {}, Qt::ScrollUpdate);
    scroll({}, {}, Qt::ScrollEnd);
    EXPECT_EQ(swipes, 1);
    EXPECT_TRUE(settleUntil([&] { return deck.page()->title() == "one" && deck.page()->canGoForward(); }, std::chrono::seconds(30)));

    view->resize(1600, 900);
    view->setFrameAspect(9.0 / 16.0);
    EXPECT_NEAR(view->pageArea().width(), 506.25, 1e-6);
    EXPECT_NEAR(view->pageArea().left(), (1600 - 506.25) / 2, 1e-6);
    EXPECT_EQ(deck.page()->width(), 506);
    EXPECT_EQ(deck.page()->height(), 900);
}

// A popup the page opens gets a window of its own titled after its host, then its page title;
// closing one window ends its page and leaves the other.
TEST_F(WebStudio, PopupsOpenInWindowsOfTheirOwn) {
    test::FixtureServer server;
    server.add("/popup", "<html><head><title>Sign in</title></head><body>popup</body></html>");
    server.add("/opener", "<html><body><script>window.open('/popup', 'a', 'width=400,height=500');"
                          "window.open('/popup', 'b', 'width=400,height=500');</script></body></html>");
    studio().window().mainWindow()->showSourceTab(3);
    studio().window().web()->deck->load(server.url("/opener"));
    ASSERT_TRUE(settleUntil([] { return WebPopupWindow::sessions().size() == 2; }, std::chrono::seconds(60)))
        << WebPopupWindow::sessions().size() << " popup windows";
    WebPopupWindow* first = WebPopupWindow::sessions()[0];
    // Until its page loads the window may carry a passing title: it ends titled after its page.
    EXPECT_TRUE(settleUntil([&] { return first->windowTitle() == "Sign in"; }, std::chrono::seconds(30)))
        << first->windowTitle().toStdString();
    EXPECT_GE(first->width(), 400);
    EXPECT_GE(first->height(), 500);
    first->resize(100, 100);  // never below its least size
    EXPECT_GE(first->width(), 320);
    EXPECT_GE(first->height(), 360);
    first->close();
    settle();
    ASSERT_EQ(WebPopupWindow::sessions().size(), 1u);
    EXPECT_NE(WebPopupWindow::sessions()[0], first);
    WebPopupWindow::closeAll();
    EXPECT_TRUE(WebPopupWindow::sessions().empty());
}

// Page sound reaches the program on its bus unless the bus is kept out; pages are muted while
// translation takes their sound, and a page that went is not told again.
TEST(AppPlayback, PageSoundFollowsPausedBusesAndTranslation) {
    AppPlayback playback;
    std::vector<std::pair<KorvessaAudioBus, std::size_t>> program;
    std::size_t translated = 0;
    test::PlaybackHeard listening(playback);
    listening.program = [&](std::span<const float> stereo, double, KorvessaAudioBus bus) { program.emplace_back(bus, stereo.size()); };
    listening.untranslated = [&](std::span<const float> stereo, double, bool) { translated += stereo.size(); };
    const std::vector<float> block(960, 0.25f);
    playback.hearPage(block, 48000, KorvessaAudioBus::web);
    playback.hearPage(std::span<const float>(block.data(), 1), 48000, KorvessaAudioBus::web);  // less than a frame
    playback.hearPage(block, 0, KorvessaAudioBus::web);                                         // no rate
    playback.setPaused(KorvessaAudioBus::conference, true);
    playback.hearPage(block, 48000, KorvessaAudioBus::conference);
    ASSERT_EQ(program.size(), 1u);
    EXPECT_EQ(program[0].first, KorvessaAudioBus::web);

    std::vector<bool> mutes;
    Connection page = playback.attachPage([&](bool muted) { mutes.push_back(muted); });
    playback.setTranslating(true);
    playback.hearPage(block, 48000, KorvessaAudioBus::conference);  // paused: only translation hears it
    EXPECT_EQ(translated, block.size());
    EXPECT_EQ(program.size(), 1u);
    page.disconnect();
    playback.setTranslating(false);
    EXPECT_EQ(mutes, (std::vector<bool> {false, true}));
}

// The meeting tab with a loopback page in the meeting's deck: the lens over the meeting pane
// magnifies the page and places the program's lens on the conference source, the stage picture
// follows the meeting's frames, and live translation asks for a joined meeting.
TEST_F(WebStudio, TheLensAndTheStageFollowAJoinedMeetingPage) {
    test::FixtureServer server;
    server.add("/meeting", "<html><body style='margin:0;background:#3366cc'><div style='position:absolute;"
                           "left:0;top:0;width:50%;height:50%;background:#cc3333'></div></body></html>");
    ConferenceDeck* meeting = studio().window().web()->meeting();
    ASSERT_TRUE(meeting);
    // Before joining, translation is refused by the studio with its reason.
    MeetingTranslation* translation = studio().window().web()->meetingTranslation();
    ASSERT_TRUE(translation);
    translation->start({"de", "en", "en", "de"});
    EXPECT_EQ(meeting->translateStatus()->text().toStdString(), L10n::t("conference.translation.joinFirst"));

    UserDefaults::standard().set(ZoomLink::webHostKey, std::string("127.0.0.1"));  // nothing leaves the machine
    meeting->field()->setText("850 1234 5678");
    meeting->joinButton()->click();
    ASSERT_TRUE(meeting->joined());
    // The service's client is not here: the loopback page stands in for it in the meeting's deck.
    meeting->deck().load(server.url("/meeting"));
    WebDeck& deck = meeting->deck();
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/meeting") && deck.page() && deck.page()->latest(); }, std::chrono::seconds(60)));

    MainWindow& window = *studio().window().mainWindow();
    const auto& fills = studio().program().state().sourceFills;
    const auto at = std::find(fills.begin(), fills.end(), StageFill::conference());
    ASSERT_NE(at, fills.end());
    window.showSourceTab(static_cast<int>(at - fills.begin()));
    ASSERT_TRUE(window.paneShown(StageFill::Kind::conference));
    ConferencePicture* stage = studio().window().web()->conferenceStage();
    ASSERT_TRUE(stage);
    stage->resize(320, 180);
    stage->show();
    EXPECT_TRUE(settleUntil([&] { return stage->hasPicture(); }, std::chrono::seconds(30))) << "the meeting's frames reach the stage";

    window.lensSwitch()->click();  // on
    WebPageView* view = deck.view();
    ASSERT_TRUE(view && view->isVisible());
    PanelLens* lens = studio().window().web()->lens();
    ASSERT_TRUE(lens);
    const QRectF area = view->pageArea();
    const QPoint onRed = (area.topLeft() + QPointF(area.width() * 0.25, area.height() * 0.25)).toPoint();
    const auto centreAt = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        const QImage& seen = lens->picture();
        return seen.isNull() ? QColor() : seen.pixelColor(seen.width() / 2, seen.height() / 2);
    };
    const auto nearRed = [](QColor c) { return std::abs(c.red() - 0xcc) < 12 && std::abs(c.blue() - 0x33) < 12; };
    EXPECT_TRUE(settleUntil([&] { return nearRed(centreAt(onRed)); }, std::chrono::seconds(60))) << centreAt(onRed).name().toStdString();
    EXPECT_TRUE(lens->isVisible());
    EXPECT_EQ(lens->view(), view);
    const auto spot = studio().window().sourceTabs()->lensSpot();
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->source, StageFill::conference());
    EXPECT_NEAR(spot->point.x, 0.25, 0.03);
    EXPECT_NEAR(spot->point.y, 0.75, 0.03) << "y up";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(lens->isVisible());
    window.lensSwitch()->click();  // off

    // A one-language direction is refused by the studio too, whatever asks.
    translation->start({"en", "en", "en", "de"});
    EXPECT_EQ(translation->note(), L10n::t("conference.translation.same"));
    meeting->leaveButton()->click();
    EXPECT_FALSE(stage->hasPicture()) << "the stage empties when the meeting ends";
    Keychain::remove(ConferenceDeck::passcodeItem);
}

// The meeting's translation strip shows the languages of the studio's translation controls: a
// choice on the Translation page reaches it, and one made in the strip is what the page stores,
// shows in its menus and the bars over the panes, and starts with.
TEST_F(WebStudio, TheMeetingStripFollowsTheTranslationControls) {
    ConferenceDeck* meeting = studio().window().web()->meeting();
    ASSERT_TRUE(meeting && studio().settings().window());
    auto* micTo = studio().settings().window()->findChild<QComboBox*>("korvessa.translate.them");
    ASSERT_TRUE(micTo);
    const int german = micTo->findData(QString("de"));
    ASSERT_GE(german, 0);
    micTo->setCurrentIndex(german);
    Q_EMIT micTo->activated(german);
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.them").value_or(""), "de");
    EXPECT_EQ(meeting->languages().youTo, "de") << "the strip shows the page's choice";

    meeting->languageMenu(3)->setCurrentIndex(meeting->languageMenu(3)->findData(QString("fr")));
    Q_EMIT meeting->languageMenu(3)->activated(meeting->languageMenu(3)->currentIndex());
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.speaker.to").value_or(""), "fr");
    studio().window().web()->meetingTranslation()->refresh();
    EXPECT_EQ(meeting->languages().meetingTo, "fr") << "the strip keeps its own choice";

    meeting->languageMenu(0)->setCurrentIndex(meeting->languageMenu(0)->findData(QString("es")));
    Q_EMIT meeting->languageMenu(0)->activated(meeting->languageMenu(0)->currentIndex());
    const auto chosen = meeting->languages();
    const std::array<std::string, 4> four {chosen.youFrom, chosen.youTo, chosen.meetingFrom, chosen.meetingTo};
    EXPECT_EQ(four[0], "es");
    EXPECT_EQ(four[3], "fr");
    std::vector<TranslationBar*> bars;
    for (QWidget* child : studio().window().mainWindow()->windowWidget()->findChildren<QWidget*>())
        if (auto* bar = dynamic_cast<TranslationBar*>(child)) bars.push_back(bar);
    ASSERT_EQ(bars.size(), 2u);
    const char* keys[] = {"korvessa.translate.you", "korvessa.translate.them", "korvessa.translate.speaker.from",
                          "korvessa.translate.speaker.to"};
    for (std::size_t i = 0; i < four.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        auto* menu = studio().settings().window()->findChild<QComboBox*>(keys[i]);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->currentData().toString().toStdString(), four[i]) << "the Translation page shows the strip's choice";
        for (TranslationBar* bar : bars) {
            QComboBox* shown[] = {bar->micFromMenu, bar->micToMenu, bar->playFromMenu, bar->playToMenu};
            EXPECT_EQ(shown[i]->currentData().toString().toStdString(), four[i]) << "a bar shows the strip's choice";
        }
    }
    EXPECT_EQ(studio().translation().control()->languages(), four) << "a start uses the strip's choice";
}

} // namespace
} // namespace korvessa
