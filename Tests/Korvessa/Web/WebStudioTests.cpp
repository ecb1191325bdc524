// The web pane in the running studio: an address typed into the pane's field loads the page, and
// with the web source on air its colour reaches the program picture; the address is remembered.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/FavoritesPanel.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Korvessa/Web/WebPopupWindow.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QNativeGestureEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

// The engine is set up before the fixture makes the application.
struct PrepareEngine : ::testing::Environment {
    void SetUp() override { WebRuntime::prepare(WebRuntime::currentSetup()); }
};
const auto* const prepared = ::testing::AddGlobalTestEnvironment(new PrepareEngine);

constexpr const char* kOnAirPage = R"(<html><body style='margin:0;background:#3366cc'><script>
    var c = new AudioContext(); var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
    o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
    </script></body></html>)";

class WebStudio : public test::StudioFixture {
protected:
    void putWebOnAir() {
        ShowContainer box;
        box.id = "W";
        box.w = box.h = 1;
        box.fills = {StageFill::web()};
        delegate->program->setEditBoxes({box});
        delegate->program->syncAirFromLayout();
        delegate->program->placeOutput();
    }
};

// Counts program samples near the page's blue.
int blueSamples(const PixelBuffer& frame) {
    if (!frame || frame.format() != PixelFormat::bgra) return 0;
    int count = 0;
    const auto bytes = frame.plane(0);
    for (int y = 0; y < frame.height(); y += 8)
        for (int x = 0; x < frame.width(); x += 8) {
            const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * frame.bytesPerRow(0) + static_cast<std::size_t>(x) * 4;
            if (std::abs(p[0] - 0xcc) < 12 && std::abs(p[1] - 0x66) < 12 && std::abs(p[2] - 0x33) < 12) ++count;
        }
    return count;
}

TEST_F(WebStudio, ATypedAddressOnAirReachesTheProgramPicture) {
    test::FixtureServer server;
    server.add("/onair", kOnAirPage);
    MainWindow& window = *delegate->mainWindow;
    window.showSourceTab(3);  // the web tab
    ASSERT_TRUE(window.addressField);
    window.addressField->setText(QString::fromStdString(server.url("/onair")));
    QTest::keyClick(window.addressField->lineEdit(), Qt::Key_Return);
    putWebOnAir();
    ASSERT_TRUE(settleUntil([&] { return blueSamples(delegate->program->compositor()->lastFrame()) > 200; },
                            std::chrono::seconds(60)))
        << "blue samples " << blueSamples(delegate->program->compositor()->lastFrame()) << " on air "
        << delegate->program->webOnAir() << " page " << delegate->web->deck->currentURL();
    EXPECT_EQ(UserDefaults::standard().string("korvessa.web.lastURL"), server.url("/onair"));
}

// The heart keeps the shown page; after a relaunch the history offers the address and the
// favourites panel opens the kept page.
TEST_F(WebStudio, AFavouriteAndTheHistorySurviveARelaunch) {
    test::FixtureServer server;
    server.add("/kept", kOnAirPage);
    server.add("/later", "<html><body style='margin:0;background:#33cc66'>later</body></html>");
    const std::string kept = server.url("/kept"), later = server.url("/later");
    auto openTyped = [&](const std::string& address) {
        MainWindow& window = *delegate->mainWindow;
        window.showSourceTab(3);
        window.addressField->setText(QString::fromStdString(address));
        QTest::keyClick(window.addressField->lineEdit(), Qt::Key_Return);
        return settleUntil([&] { return delegate->web->deck->currentURL() == address; }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(openTyped(kept));
    ASSERT_TRUE(delegate->mainWindow->heartButton);
    EXPECT_FALSE(delegate->mainWindow->heartButton->isChecked());
    delegate->mainWindow->heartButton->click();
    EXPECT_TRUE(delegate->web->favorites->isFavorite(kept));
    EXPECT_TRUE(delegate->mainWindow->heartButton->isChecked());
    EXPECT_EQ(delegate->web->favorites->items().front().title, "127.0.0.1");
    ASSERT_TRUE(openTyped(later));
    EXPECT_FALSE(delegate->mainWindow->heartButton->isChecked());
    ASSERT_TRUE(UserDefaults::standard().synchronize());

    TearDown();
    SetUp();
    EXPECT_EQ(UserDefaults::standard().string("korvessa.web.lastURL"), later);
    const auto& suggestions = delegate->mainWindow->addressField->suggestions();
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), kept), suggestions.end());

    delegate->mainWindow->favoritesButton->click();
    FavoritesPanel* panel = delegate->web->favoritesPanel();
    ASSERT_TRUE(panel->isVisible());
    const auto& items = delegate->web->favorites->items();
    const auto at = std::find_if(items.begin(), items.end(), [&](const FavoritePage& page) { return page.url == kept; });
    ASSERT_NE(at, items.end());
    QListWidget* list = panel->list();
    list->setCurrentRow(static_cast<int>(at - items.begin()));
    const QPoint row = list->visualItemRect(list->currentItem()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    EXPECT_TRUE(settleUntil([&] { return delegate->web->deck->currentURL() == kept; }, std::chrono::seconds(60)));
    EXPECT_TRUE(delegate->mainWindow->heartButton->isChecked());
    EXPECT_EQ(delegate->mainWindow->addressField->text().toStdString(), kept);
}

// Pinch and smart zoom change the page's zoom; a two-finger horizontal scroll pages back once
// per gesture, a mouse wheel never does; a frame aspect sizes the page to it.
TEST_F(WebStudio, ThePageViewZoomsSwipesAndKeepsItsAspect) {
    test::FixtureServer server;
    server.add("/one", "<html><head><title>one</title></head><body style='height:3000px'>one</body></html>");
    server.add("/two", "<html><head><title>two</title></head><body style='height:3000px'>two</body></html>");
    WebDeck& deck = *delegate->web->deck;
    delegate->mainWindow->showSourceTab(3);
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
    const auto swiped = view->onNavigateSwipe;
    view->onNavigateSwipe = [&](bool back) {
        ++swipes;
        swiped(back);
    };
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
    delegate->mainWindow->showSourceTab(3);
    delegate->web->deck->load(server.url("/opener"));
    ASSERT_TRUE(settleUntil([] { return WebPopupWindow::sessions().size() == 2; }, std::chrono::seconds(60)))
        << WebPopupWindow::sessions().size() << " popup windows";
    WebPopupWindow* first = WebPopupWindow::sessions()[0];
    EXPECT_TRUE(first->windowTitle() == "127.0.0.1" || first->windowTitle() == "Sign in");
    EXPECT_TRUE(settleUntil([&] { return first->windowTitle() == "Sign in"; }, std::chrono::seconds(30)));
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
    playback.onProgram = [&](std::span<const float> stereo, double, KorvessaAudioBus bus) { program.emplace_back(bus, stereo.size()); };
    playback.onStereo = [&](std::span<const float> stereo, double) { translated += stereo.size(); };
    const std::vector<float> block(960, 0.25f);
    playback.hearPage(block, 48000, KorvessaAudioBus::web);
    playback.hearPage(std::span<const float>(block.data(), 1), 48000, KorvessaAudioBus::web);  // less than a frame
    playback.hearPage(block, 0, KorvessaAudioBus::web);                                         // no rate
    playback.setPaused(KorvessaAudioBus::conference, true);
    playback.hearPage(block, 48000, KorvessaAudioBus::conference);
    ASSERT_EQ(program.size(), 1u);
    EXPECT_EQ(program[0].first, KorvessaAudioBus::web);

    std::vector<bool> mutes;
    auto page = playback.attachPage([&](bool muted) { mutes.push_back(muted); });
    playback.setTranslating(true);
    playback.hearPage(block, 48000, KorvessaAudioBus::conference);  // paused: only translation hears it
    EXPECT_EQ(translated, block.size());
    EXPECT_EQ(program.size(), 1u);
    page.reset();
    playback.setTranslating(false);
    EXPECT_EQ(mutes, (std::vector<bool> {false, true}));
}

} // namespace
} // namespace korvessa
