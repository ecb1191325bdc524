// The studio on a private X server: a loopback page in a web tab goes on air with the tab row's
// air toggle, its chip turns on air, its colour reaches the program's web source and the virtual
// camera (read by gst-launch-1.0 pipewiresrc on a private PipeWire), and its video is paused
// once a scene change takes the page off air. After a relaunch the web tabs and one media tab
// are back, and a box whose document is no longer open shows as an empty box does.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SourceTabs/PresenterDesk.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/Web/EmbeddedBrowser.hpp"
#include "Korvessa/Web/PointerOverlay.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

const auto* const prepared = ::testing::AddGlobalTestEnvironment(new test::BrowserEngineEnvironment);

// A green page with a video (a canvas stream) that plays itself at once and again at a click,
// whose title tells whether it is paused.
constexpr const char* page = R"(<!doctype html><html><body style="margin:0;background:#00ff00">
<canvas id="c" width="64" height="64" style="display:none"></canvas><video id="v" muted autoplay width="64" height="64"></video>
<script>
var c = document.getElementById('c'), g = c.getContext('2d'), n = 0;
setInterval(function () { g.fillStyle = 'rgb(0,' + (n++ % 255) + ',0)'; g.fillRect(0, 0, 64, 64); }, 40);
var v = document.getElementById('v');
v.srcObject = c.captureStream(25);
v.play().catch(function () {});
window.addEventListener('pointerdown', function () { v.play().catch(function () {}); });
setInterval(function () { document.title = 'videoPaused:' + v.paused; }, 200);
</script></body></html>)";

class SourceTabsStudio : public StudioFixture {
protected:
    void beforeLaunch() override {
        PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire = std::make_unique<PrivatePipeWire>(options);
        pipewireError = pipewire->start();
        // The camera service offers the stored size from its start: store it first, or a reader
        // asking for that size may find only the previous one.
        FrameBus::store(kWidth, kHeight, 25);
        if (pipewireError.empty()) camera = pipewire->spawn({(binaryDir() / "bin/korvessa-camera").string()});
        server = std::make_unique<FixtureServer>();
        server->add("/page", page);
        address = server->url("/page");
        auto& defaults = UserDefaults::standard();
        defaults.set("korvessa.web.tabs", nlohmann::json::array({address}));
        defaults.set("korvessa.web.tabs.active", 0);
        ShowContainer onAir;
        onAir.id = "x";
        onAir.x = onAir.y = 0.1;
        onAir.w = onAir.h = 0.5;
        onAir.fills = {StageFill::camera("cam1")};
        onAir.waiting = {StageFill::web()};
        ShowContainer other = onAir;
        other.id = "y";
        other.waiting = {};
        ContainerSets::save({{"a", "Page", {onAir}}, {"b", "Camera", {other}}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, "a");
    }
    void TearDown() override {
        StudioFixture::TearDown();
        if (camera) camera->stop();
        camera.reset();
        pipewire.reset();
    }
    // The frames a virtual camera client reads while the studio runs.
    std::vector<std::string> cameraFrames(int count) {
        const auto out = makeTempDir("tabs-camera") / "frames.raw";
        auto client = pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                       "num-buffers=" + std::to_string(count), "!",
                                       "video/x-raw,format=BGRA,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight),
                                       "!", "filesink", "location=" + out.string()});
        std::vector<std::string> frames;
        if (!client || !settleUntil([&] { return !client->isRunning(); }, std::chrono::seconds(90))) return frames;
        std::string bytes;
        const std::size_t frame = std::size_t(kWidth) * kHeight * 4;
        if (Paths::readFile(out, bytes))
            for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) frames.push_back(bytes.substr(at, frame));
        return frames;
    }
    // The web pane showing the first tab; the titles its page reports are kept in `reports`.
    WebDeck* showFirstWebTab() {
        if (studio().program().state().sourceFills[webTab] != StageFill::web()) return nullptr;
        studio().window().mainWindow()->showSourceTab(webTab);
        studio().window().sourceTabs()->webTabs().select(0);
        WebDeck* deck = studio().window().sourceTabs()->currentDeck();
        if (!deck) return nullptr;
        reportLink = deck->onTitleChange.connect([this](const std::string& title) { reports.push_back(title); });
        return deck;
    }
    // Whether the page reports its video paused (or playing) within a minute.
    bool videoReports(bool paused) {
        return settleUntil([&] { return !reports.empty() && reports.back() == (paused ? "videoPaused:true" : "videoPaused:false"); },
                           std::chrono::seconds(60));
    }
    std::string lastReport() const { return reports.empty() ? std::string("no report") : reports.back(); }
    static constexpr int webTab = 3;
    std::vector<std::string> reports;
    Connection reportLink;
    static constexpr int kWidth = 640, kHeight = 360;
    std::unique_ptr<PrivatePipeWire> pipewire;
    std::string pipewireError;
    std::unique_ptr<ChildProcess> camera;
    std::unique_ptr<FixtureServer> server;
    std::string address;
};

TEST_F(SourceTabsStudio, APageGoesOnAirWithItsAirToggleAndIsPausedWhenASceneChangeTakesItOff) {
    ASSERT_TRUE(studio().window().sourceTabs());
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    MainWindow& window = *studio().window().mainWindow();
    ASSERT_EQ(tabs.webTabs().tabs().size(), 1u);
    EXPECT_EQ(tabs.webTabs().tabs()[0].address, address);

    WebDeck* deck = showFirstWebTab();
    ASSERT_TRUE(deck);
    // A web tab holds back a page's own video until the operator touches the page.
    ASSERT_TRUE(videoReports(true)) << "the page's video waits: " << lastReport();
    QWidget* clicked = deck->view();
    ASSERT_TRUE(clicked && clicked->width() > 8);
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, QPoint(clicked->width() / 2, clicked->height() / 2));
    ASSERT_TRUE(videoReports(false)) << "after a click the page plays its video: " << lastReport();

    // The web tab's air toggle: the box that keeps the page waiting shows it.
    ASSERT_GT(windowPart<SourceTabBar>("sourceTabRow")->airButtons().size(), std::size_t(webTab));
    windowPart<SourceTabBar>("sourceTabRow")->airButtons()[webTab]->click();
    settle();
    EXPECT_TRUE(studio().program().wiring()->webOnAir());
    EXPECT_EQ(studio().program().wiring()->containers().front().fills, std::vector<StageFill> {StageFill::web()});
    const auto chips = tabs.webTabs().chips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_TRUE(chips[0].onAir) << "the chip's dot turns green";
    EXPECT_TRUE(windowPart<SourceTabBar>("sourceTabRow")->airButtons()[webTab]->property("airLive").toBool()) << "the tab row's toggle too";

    // The program's web source shows the page.
    std::optional<SourceFrame> frame;
    ASSERT_TRUE(settleUntil(
        [&] {
            frame = studio().program().state().pictures->picture(StageFill::web().token());
            return frame && frame->buffer.width() > 8;
        },
        std::chrono::seconds(30)));
    ASSERT_EQ(frame->buffer.format(), PixelFormat::bgra);
    const auto bytes = std::as_const(frame->buffer).plane(0);
    const std::size_t at = std::size_t(frame->buffer.height() / 2) * frame->buffer.bytesPerRow(0) + std::size_t(frame->buffer.width() / 2) * 4;
    ASSERT_LT(at + 3, bytes.size());
    EXPECT_GT(bytes[at + 1], 200) << "green";
    EXPECT_LT(bytes[at + 2], 60) << "red";
    // The virtual camera shows the page in the box (x 0.1 to 0.6, y 0.1 to 0.6 from the bottom).
    if (haveProgram("gst-launch-1.0")) {
        ASSERT_EQ(pipewireError, "");
        ASSERT_TRUE(camera);
        // The program draws the page first: on a busy machine its first frame can come late.
        ShowCompositor& compositor = *studio().program().wiring()->compositor();
        EXPECT_TRUE(settleUntil(
            [&] {
                const PixelBuffer shown = compositor.lastFrame();
                if (!shown || shown.format() != PixelFormat::bgra) return false;
                const std::size_t at = std::size_t(shown.height() * 0.65) * shown.bytesPerRow(0) + std::size_t(shown.width() * 0.35) * 4;
                const auto plane = shown.plane(0);
                return at + 3 < plane.size() && plane[at + 1] > 200 && plane[at + 2] < 60;
            },
            std::chrono::seconds(90)))
            << "the program does not show the page";
        const auto frames = cameraFrames(45);
        ASSERT_GE(frames.size(), 2u) << "no frames from the virtual camera";
        // The box's middle, in the newest frame (the first ones may be the idle picture).
        const std::size_t middle = std::size_t(kHeight * 0.65) * kWidth * 4 + std::size_t(kWidth * 0.35) * 4;
        const auto* pixel = reinterpret_cast<const std::uint8_t*>(frames.back().data()) + middle;
        std::string seen;
        for (const std::string& f : frames) seen += std::to_string(int(std::uint8_t(f[middle + 1]))) + " ";
        EXPECT_GT(pixel[1], 200) << "green in the virtual camera; green over the frames: " << seen;
        EXPECT_LT(pixel[2], 60) << "red in the virtual camera";
    }
    // The scenes board's thumbnail of the page is not empty.
    ASSERT_TRUE(studio().window().boards() && studio().window().boards()->board());
    const auto thumbnail = studio().window().boards()->board()->questions->sourcePreview(StageFill::web());
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->picture);

    QWidget* pageView = deck->view();
    ASSERT_TRUE(pageView && pageView->width() > 8);
    // The web pane's mute badge for the web bus stays above the page view added after it.
    QWidget* host = pageView->parentWidget();
    ASSERT_TRUE(host);
    settle();
    ProgramMuteOverlay* badge = nullptr;
    int badgeAt = -1, pageAt = -1;
    const auto children = host->children();
    for (int i = 0; i < children.size(); ++i) {
        if (auto* overlay = dynamic_cast<ProgramMuteOverlay*>(children[i]); overlay && overlay->bus() == KorvessaAudioBus::web) {
            badge = overlay;
            badgeAt = i;
        }
        if (children[i] == pageView) pageAt = i;
    }
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_GT(badgeAt, pageAt) << "later children are stacked above";

    // Pointing at the page puts the presenter pointer on the page in the program.
    QMouseEvent move(QEvent::MouseMove, QPointF(pageView->width() / 4.0, pageView->height() / 4.0), pageView->mapToGlobal(QPointF()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pageView, &move);
    studio().program().state().setPointerOn(true);
    const auto pointer = studio().program().wiring()->compositeJob().pointer;
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->source, StageFill::web());
    EXPECT_NEAR(pointer->point.x, 0.25, 0.01);
    EXPECT_NEAR(pointer->point.y, 0.75, 0.01) << "the program counts y up";

    // "Auto analyze" fits the scene to the open page.
    studio().sceneControl().wiring()->scenes().analyzeOpenSources();
    const auto& fitted = studio().program().wiring()->containers();
    EXPECT_TRUE(std::any_of(fitted.begin(), fitted.end(), [](const ShowContainer& box) {
        return std::find(box.fills.begin(), box.fills.end(), StageFill::web()) != box.fills.end();
    }));

    // Another scene without the page: the page's video pauses.
    studio().sceneControl().wiring()->scenes().useContainerSet("b");
    settle();
    EXPECT_FALSE(studio().program().wiring()->webOnAir());
    EXPECT_TRUE(settleUntil([&] { return !reports.empty() && reports.back() == "videoPaused:true"; }, std::chrono::seconds(20)));
    // The meeting left the air with that change too: its sound stays out of the program except
    // while its tab is open.
    const int meetingTab = 5;
    ASSERT_EQ(studio().program().state().sourceFills[meetingTab], StageFill::conference());
    EXPECT_TRUE(AppPlayback::shared().paused(KorvessaAudioBus::conference));
    window.showSourceTab(meetingTab);
    EXPECT_FALSE(AppPlayback::shared().paused(KorvessaAudioBus::conference)) << "heard while its tab is open";
    window.showSourceTab(webTab);
    EXPECT_TRUE(AppPlayback::shared().paused(KorvessaAudioBus::conference)) << "held out again on another tab";

    // Ctrl with a digit chooses that tab of the pane shown; Ctrl+T and Ctrl+W add and close.
    ASSERT_TRUE(window.paneShown(StageFill::Kind::web));
    // With the phone shape chosen, a new tab opens in the phone shape too.
    SourceShapeSwitch* shape = window.webShapeSwitch();
    ASSERT_TRUE(shape && shape->group()->button(2));
    shape->group()->button(2)->click();
    ASSERT_TRUE(tabs.currentDeck()->usesPhoneAgent());
    EXPECT_TRUE(tabs.handleSourceTabKey("t"));
    ASSERT_EQ(tabs.webTabs().tabs().size(), 2u);
    EXPECT_EQ(studio().program().state().activeWebTab, 1);
    WebDeck* added = tabs.currentDeck();
    ASSERT_TRUE(added && added->view());
    EXPECT_TRUE(added->usesPhoneAgent()) << "the new tab is a desktop page under the phone shape";
    EXPECT_EQ(added->view()->frameAspect(), std::optional<double>(0.5625));
    shape->group()->button(0)->click();
    QTest::keyClick(window.windowWidget(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(studio().program().state().activeWebTab, 0) << "Ctrl+1";
    EXPECT_FALSE(tabs.handleSourceTabKey("3")) << "no third tab";
    EXPECT_TRUE(tabs.handleSourceTabKey("2"));
    EXPECT_EQ(studio().program().state().activeWebTab, 1);
    EXPECT_TRUE(tabs.handleSourceTabKey("w"));
    EXPECT_EQ(tabs.webTabs().tabs().size(), 1u);
}

// The page on air keeps playing while another web tab is open; a scene change that takes the web
// source off air pauses it, not only the open tab's page.
TEST_F(SourceTabsStudio, AScenesChangePausesThePageThatWasOnAirWhileAnotherTabIsOpen) {
    ASSERT_TRUE(studio().window().sourceTabs());
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    WebDeck* onAir = showFirstWebTab();
    ASSERT_TRUE(onAir);
    ASSERT_TRUE(videoReports(true)) << "the page's video waits for a touch";
    QWidget* clicked = onAir->view();
    ASSERT_TRUE(clicked && clicked->width() > 8);
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, QPoint(clicked->width() / 2, clicked->height() / 2));
    ASSERT_TRUE(videoReports(false));
    windowPart<SourceTabBar>("sourceTabRow")->airButtons()[webTab]->click();
    settle();
    ASSERT_TRUE(studio().program().wiring()->webOnAir());

    // Another tab is opened and shown; the first stays on air and plays on.
    tabs.newTab();
    ASSERT_TRUE(settleUntil([&] { return tabs.currentDeck() && tabs.currentDeck() != onAir && tabs.currentDeck()->page(); },
                            std::chrono::seconds(30)));
    ASSERT_EQ(tabs.liveDeck(), onAir);
    settleUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(reports.back(), "videoPaused:false");

    studio().sceneControl().wiring()->scenes().useContainerSet("b");
    settle();
    EXPECT_FALSE(studio().program().wiring()->webOnAir());
    EXPECT_TRUE(videoReports(true)) << "the page that left the air pauses: " << lastReport();
}


// The pointer and lens switches beside the transport stay in step with the phone and the
// settings; the web bar's frame buttons crop the page the program shows; Ctrl+Shift+O hides and
// shows the on-air graphics even while a menu holds other keys.
// A relaunch with the page on air: the restored tab loads by itself, without a tap on its chip
// or on Go, and its colour reaches the program.
class RestoredPageStudio : public SourceTabsStudio {
protected:
    void beforeLaunch() override {
        SourceTabsStudio::beforeLaunch();
        ShowContainer onAir;
        onAir.id = "x";
        onAir.x = onAir.y = 0.1;
        onAir.w = onAir.h = 0.5;
        onAir.fills = {StageFill::web()};
        ContainerSets::save({{"a", "Page", {onAir}}}, ContainerSets::setsKey);
    }
};

TEST_F(RestoredPageStudio, APageOnAirLoadsAtLaunchWithoutATap) {
    ASSERT_TRUE(studio().program().wiring()->webOnAir());
    std::optional<SourceFrame> frame;
    const auto green = [&] {
        frame = studio().program().state().pictures->picture(StageFill::web().token());
        if (!frame || frame->buffer.width() <= 8 || frame->buffer.format() != PixelFormat::bgra) return false;
        const auto bytes = std::as_const(frame->buffer).plane(0);
        const std::size_t at = std::size_t(frame->buffer.height() / 2) * frame->buffer.bytesPerRow(0) + std::size_t(frame->buffer.width() / 2) * 4;
        return at + 3 < bytes.size() && bytes[at + 1] > 200 && bytes[at + 2] < 60;
    };
    EXPECT_TRUE(settleUntil(green, std::chrono::seconds(60))) << "the restored page on air stays blank";
    EXPECT_EQ(studio().window().sourceTabs()->webTabs().tabs()[0].address, address);
}

TEST_F(SourceTabsStudio, PresenterSwitchesFrameZoomAndGraphicsKeys) {
    ASSERT_TRUE(studio().window().sourceTabs() && studio().window().sourceTabs()->presenter());
    MainWindow& window = *studio().window().mainWindow();
    ProgramState& state = studio().program().state();
    ASSERT_TRUE(window.pointerSwitch() && window.lensSwitch());
    EXPECT_EQ(window.pointerSwitch()->isChecked(), state.pointerOn);

    // The window's pointer switch: off, stored, and no pointer anywhere.
    const bool wasOn = state.pointerOn;
    window.pointerSwitch()->click();
    EXPECT_EQ(state.pointerOn, !wasOn);
    EXPECT_EQ(UserDefaults::standard().boolValue("korvessa.pointer", wasOn), !wasOn);
    if (state.pointerOn) window.pointerSwitch()->click();
    ASSERT_FALSE(state.pointerOn);
    EXPECT_FALSE(window.pointerSwitch()->property("switchedOn").toBool());
    // The phone switches it on: the window's switch follows.
    RemoteCommand on;
    on.id = "p";
    on.op = RemoteOp::pointer;
    on.on = true;
    EXPECT_TRUE(studio().sceneControl().wiring()->commands().handleRemote(on).ok);
    EXPECT_TRUE(window.pointerSwitch()->isChecked());
    EXPECT_TRUE(window.pointerSwitch()->property("switchedOn").toBool());
    // The lens: the window's switch, then the settings' path through the shared state.
    const bool lensWas = state.lensOn;
    window.lensSwitch()->click();
    EXPECT_EQ(state.lensOn, !lensWas);
    EXPECT_EQ(UserDefaults::standard().boolValue("korvessa.lens", lensWas), !lensWas);
    state.setLensOn(false);
    state.changed(ProgramState::Change::presenter);
    EXPECT_FALSE(window.lensSwitch()->isChecked());

    // The web bar's frame buttons zoom the page's frame; the program's web piece takes the crop.
    const int webTab = 3;
    window.showSourceTab(webTab);
    settle();
    ASSERT_TRUE(window.webActions());
    EXPECT_TRUE(window.webActions()->command("web.frame.reset"));
    EXPECT_TRUE(window.webActions()->command("source.zoom.in"));
    const Rect zoomed = CameraFraming::load(CameraFraming::webCropKey);
    EXPECT_NEAR(zoomed.width, 0.8, 1e-9);
    EXPECT_NEAR(zoomed.x, 0.1, 1e-9);
    FrameZoom& zoom = studio().window().sourceTabs()->presenter()->webZoom();
    EXPECT_TRUE(zoom.overlay().isVisible()) << "the frame shows over the page";
    EXPECT_EQ(zoom.overlay().parentWidget(), window.host(MainView::Host::webDeck));
    LayoutPiece piece;
    piece.fill = StageFill::web();
    const Rect resolved = studio().program().wiring()->resolvedLook(piece);
    EXPECT_NEAR(resolved.width, 0.8, 1e-9) << "the program crops the page";
    // The page's mirror on the stage shows the same part of the page.
    ASSERT_TRUE(studio().window().web() && studio().window().web()->browser);
    OutputCanvas* stage = studio().window().web()->browser->stageView();
    ASSERT_TRUE(stage);
    EXPECT_NEAR(stage->crop().width, 0.8, 1e-9);
    EXPECT_NEAR(stage->crop().x, 0.1, 1e-9);
    EXPECT_TRUE(window.webActions()->command("source.zoom.out"));
    EXPECT_TRUE(CameraFraming::isFull(CameraFraming::load(CameraFraming::webCropKey)));
    EXPECT_FALSE(zoom.overlay().isVisible());
    EXPECT_TRUE(CameraFraming::isFull(stage->crop()));
    EXPECT_TRUE(window.webActions()->command("source.zoom.in"));
    EXPECT_TRUE(window.webActions()->command("web.frame.reset"));
    EXPECT_TRUE(CameraFraming::isFull(CameraFraming::load(CameraFraming::webCropKey)));

    // Ctrl+Shift+O twice: hidden, then shown again, each said in the status line.
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    const bool hidden = store.overlaysHidden();
    window.windowWidget()->activateWindow();
    QTest::keyClick(window.windowWidget(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(store.overlaysHidden(), !hidden);
    QTest::keyClick(window.windowWidget(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(store.overlaysHidden(), hidden);
    ASSERT_TRUE(windowPart<MainStatusBar>("statusBar")->message());
    EXPECT_EQ(windowPart<MainStatusBar>("statusBar")->message()->text().toStdString(), hidden ? "Overlays hidden." : "Overlays shown.");

    // With the layout library open the lens stays off the program; Escape closes the library
    // wherever the focus is, and goes no further.
    ASSERT_TRUE(studio().window().boards());
    studio().window().boards()->layouts().showLibrary();
    settle();
    QWidget* library = studio().window().boards()->layouts().library();
    ASSERT_TRUE(library && library->isVisible());
    state.setLensOn(true);
    QWidget* page = studio().window().sourceTabs()->currentDeck() ? studio().window().sourceTabs()->currentDeck()->view() : nullptr;
    if (page && page->isVisible()) {
        studio().window().sourceTabs()->trackMouse(page->mapToGlobal(QPointF(page->width() / 2.0, page->height() / 2.0)));
        EXPECT_FALSE(studio().window().sourceTabs()->lensSpot()) << "no lens while the library is open";
    }
    state.setLensOn(false);
    window.windowWidget()->setFocus();
    QTest::keyClick(window.windowWidget(), Qt::Key_Escape);
    EXPECT_FALSE(library->isVisible());

    // Ctrl+Shift+G opens the scene's graphics in the large editor, though Find Previous of the
    // Edit menu has the same keys.
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    window.windowWidget()->activateWindow();
    window.windowWidget()->setFocus();
    QTest::keyClick(window.windowWidget(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(board->editorWindow()) << "the keys opened no editor";
    EXPECT_TRUE(board->editorWindow()->isVisible());
    board->editorWindow()->close();
    settle();
}

// A two-page PDF with a word on each page, one of them accented.
std::filesystem::path wordsPdf() {
    const auto file = makeTempDir("findpdf") / "words.pdf";
    QPdfWriter writer(QString::fromStdString(file.string()));
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 40));
    painter.drawText(QPointF(500, 1500), QString::fromUtf8("Première page: café"));
    writer.newPage();
    painter.drawText(QPointF(500, 1500), QString::fromUtf8("Second page: Café again"));
    painter.end();
    return file;
}

// Asked again every few milliseconds, as below, the answer still arrives (a poll restarted by
// each question never read it).
TEST_F(SourceTabsStudio, AWordIsFoundInAPdfThroughItsViewerPage) {
    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    // The hidden web pane keeps its large size for the pages it holds.
    MainWindow& window = *studio().window().mainWindow();
    ASSERT_TRUE(windowPart("webPane") && windowPart("webPane")->isHidden());
    ASSERT_TRUE(window.paneSizing().count(windowPart("webPane")));
    EXPECT_EQ(windowPart("webPane")->size(), window.paneSizing().at(windowPart("webPane")));
    ASSERT_TRUE(decks.open(wordsPdf()));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen && decks.activeOfficeSession().control; },
                            std::chrono::seconds(60)));
    auto* bar = static_cast<DeckFindBar*>(decks.findBar());
    ASSERT_TRUE(bar && bar->onQuery);
    bar->open();
    bar->field()->setText(QString::fromUtf8("café"));
    // The page searches once it shows the document: ask again until it answers with hits.
    const bool found = settleUntil(
        [&] {
            if (bar->counter()->text().contains(" / ")) return true;
            // A document that finishes loading starts the find over: type again, as a user would.
            if (bar->field()->text().isEmpty()) bar->field()->setText(QString::fromUtf8("café"));
            bar->onQuery(QString::fromUtf8("café"));
            return false;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(found) << bar->counter()->text().toStdString();
    EXPECT_EQ(bar->counter()->text().toStdString(), "1 / 2") << "case and accents fold";
    bar->onStep(1);
    EXPECT_TRUE(settleUntil([&] { return bar->counter()->text() == "2 / 2"; }, std::chrono::seconds(20)))
        << bar->counter()->text().toStdString();

    // The Slide menu's next step, then steps past either end stay inside the two pages.
    OfficeSession& session = decks.activeOfficeSession();
    QMenu* slides = studio().window().studioWindow()->menuBar()->findChild<QMenu*>("menu.slide");
    ASSERT_TRUE(slides && slides->actions().size() >= 2);
    slides->actions()[1]->trigger();
    EXPECT_EQ(session.currentSlide(), 1);
    const struct {
        int delta, slide;
    } steps[] = {{5, 1}, {-5, 0}};
    for (const auto& step : steps) {
        studio().window().sourceTabs()->moveSlide(step.delta);
        EXPECT_EQ(session.currentSlide(), step.slide) << "after a step of " << step.delta;
        // A page document says the page it stands on, of how many.
        EXPECT_EQ(windowPart<QLabel>("deckStatus")->text().toStdString(), "Page " + std::to_string(step.slide + 1) + " of 2");
    }
    // The document view stands in a page document's 4:3.
    QWidget* host = window.host(MainView::Host::officeView);
    ASSERT_TRUE(host);
    EXPECT_TRUE(settleUntil([&] { return host->width() > 100 && std::abs(host->height() - host->width() * 0.75) <= 1.5; },
                            std::chrono::seconds(10)))
        << host->width() << " x " << host->height();
    // The arrow keys step the slides while the document pane shows, not while a field is typed in.
    if (QWidget* typing = QApplication::focusWidget()) typing->clearFocus();  // the find field
    QTest::keyClick(studio().window().studioWindow(), Qt::Key_Right);
    EXPECT_EQ(session.currentSlide(), 1) << "right arrow";
    ASSERT_TRUE(windowPart<QLineEdit>("slideField"));
    windowPart<QLineEdit>("slideField")->setFocus();
    QTest::keyClick(windowPart<QLineEdit>("slideField"), Qt::Key_Left);
    EXPECT_EQ(session.currentSlide(), 1) << "the slide field keeps its arrow keys";
    windowPart<QLineEdit>("slideField")->clearFocus();
    QTest::keyClick(studio().window().studioWindow(), Qt::Key_Left);
    EXPECT_EQ(session.currentSlide(), 0) << "left arrow";

    // The find keys with the focus in the document pane: Ctrl+F opens the bar, Ctrl+G steps on
    // and Ctrl+Shift+G back.
    bar->onClose();
    settle();
    ASSERT_FALSE(bar->isVisible());
    windowPart<QLineEdit>("slideField")->setFocus();
    windowPart<QLineEdit>("slideField")->clearFocus();
    session.control->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : studio().window().studioWindow(), Qt::Key_F,
                    Qt::ControlModifier);
    settle();
    EXPECT_TRUE(bar->isVisible()) << "Ctrl+F in the document";
    bar->field()->setText(QString::fromUtf8("café"));
    ASSERT_TRUE(settleUntil(
        [&] {
            if (bar->counter()->text().contains(" / ")) return true;
            bar->onQuery(QString::fromUtf8("café"));
            return false;
        },
        std::chrono::seconds(30)));
    const QString before = bar->counter()->text();
    session.control->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : studio().window().studioWindow(), Qt::Key_G,
                    Qt::ControlModifier);
    EXPECT_TRUE(settleUntil([&] { return bar->counter()->text() != before; }, std::chrono::seconds(20)))
        << "Ctrl+G in the document: " << bar->counter()->text().toStdString();
    // In the find field Ctrl+Shift+G is Find Previous, not the graphics.
    const QString stepped = bar->counter()->text();
    bar->field()->setFocus();
    QTest::keyClick(bar->field(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(settleUntil([&] { return bar->counter()->text() != stepped; }, std::chrono::seconds(20)))
        << "Ctrl+Shift+G in the find field: " << bar->counter()->text().toStdString();
    ContainerBoard* board = studio().window().boards()->board();
    EXPECT_FALSE(board && board->editorWindow() && board->editorWindow()->isVisible());
    if (QWidget* typing = QApplication::focusWidget()) typing->clearFocus();

    // Pointing at the document's page puts the presenter pointer on the slide source.
    studio().program().state().setPointerOn(true);
    QWidget* page = decks.activeOfficeSession().control;
    ASSERT_TRUE(page && page->isVisible() && page->width() > 8);
    const QPointF at(page->width() / 2.0, page->height() / 4.0);
    QMouseEvent move(QEvent::MouseMove, at, page->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &move);
    const auto pointer = studio().window().sourceTabs()->pointerSpot();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->source, StageFill::slide());
    EXPECT_NEAR(pointer->point.x, 0.5, 0.01);
    EXPECT_NEAR(pointer->point.y, 0.75, 0.01) << "y counts up";
    // The operator's page shows the pointer where the mouse is.
    PointerOverlay* local = nullptr;  // no meta-object of its own: found by its C++ type
    for (QObject* child : page->children())
        if (auto* overlay = dynamic_cast<PointerOverlay*>(child)) local = overlay;
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->showsPointer);
    ASSERT_TRUE(local->hotSpot);
    EXPECT_NEAR(local->hotSpot->x(), at.x(), 1);
    EXPECT_NEAR(local->hotSpot->y(), at.y(), 1);
    // Switching the pointer off takes it off the program and the page at once.
    studio().program().state().setPointerOn(false);
    studio().program().state().changed(ProgramState::Change::presenter);
    EXPECT_FALSE(studio().window().sourceTabs()->pointerSpot());
    EXPECT_FALSE(local->showsPointer);
}

} // namespace
} // namespace korvessa::test

namespace korvessa::test {
namespace {

// A picture file of one colour.
std::filesystem::path colourPicture(const char* name, QColor colour) {
    const auto file = makeTempDir("relaunch-media") / name;
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(QString::fromStdString(file.string()));
    return file;
}

// Scene 1 with the slides in the left box and the media in the right one; the rest of the
// canvas shows what an empty box shows.
class RelaunchStudio : public SourceTabsStudio {
protected:
    void beforeLaunch() override {
        SourceTabsStudio::beforeLaunch();
        ShowContainer slides;
        slides.id = "doc";
        slides.x = 0.05;
        slides.y = 0.2;
        slides.w = slides.h = 0.4;
        slides.fills = {StageFill::slide()};
        ShowContainer media = slides;
        media.id = "media";
        media.x = 0.55;
        media.fills = {StageFill::media()};
        ContainerSets::save({{"a", "Scene 1", {slides, media}}}, ContainerSets::setsKey);
    }
    // The studio quits and starts again on the same home, as a user relaunches it.
    void relaunch() {
        delegate->applicationWillTerminate();
        delegate.reset();
        settle();
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        settle();
    }
    // The program's colour at a point given as fractions of the canvas (y up, as boxes are).
    std::optional<QColor> programAt(double x, double y) {
        const PixelBuffer frame = studio().program().wiring()->compositor()->lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return std::nullopt;
        const int px = std::clamp(int(x * frame.width()), 0, frame.width() - 1);
        const int py = std::clamp(int((1 - y) * frame.height()), 0, frame.height() - 1);
        const auto bytes = frame.plane(0);
        const std::uint8_t* p = bytes.data() + std::size_t(py) * frame.bytesPerRow(0) + std::size_t(px) * 4;
        return QColor(p[2], p[1], p[0]);
    }
    static bool near(const QColor& a, const QColor& b, int within = 24) {
        return std::abs(a.red() - b.red()) <= within && std::abs(a.green() - b.green()) <= within && std::abs(a.blue() - b.blue()) <= within;
    }
    static std::string text(const std::optional<QColor>& c) {
        return c ? c->name().toStdString() : std::string("no frame");
    }
};

TEST_F(RelaunchStudio, AfterARelaunchTheKeptTabsAreBackAndABoxWhoseSourceIsNotOpenShowsAsAnEmptyBox) {
    // A green backdrop made in the graphics editor, so that black shows.
    ShowGraphicsStore::shared().update("a", true, true, [](ShowSetGraphics& graphics) {
        graphics.background.kind = ShowBackgroundKind::solid;
        graphics.background.colorHex = "2E8B57";
    });
    DeckDocuments& decks = *studio().window().decks();
    ASSERT_TRUE(decks.open(wordsPdf()));
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, std::chrono::seconds(60)));
    MediaWiring& media = *studio().sources().media();
    const auto red = colourPicture("red.png", QColor(230, 20, 20)), blue = colourPicture("blue.png", QColor(20, 20, 230));
    media.mediaSessions().front()->deck->library.open({red.string()}, true, false);
    media.addMediaTab();
    media.mediaSessions().back()->deck->library.open({blue.string()}, true, false);
    media.selectMediaTab(0);
    studio().window().sourceTabs()->webTabs().add(server->url("/page") + "?second", false);
    ASSERT_EQ(studio().window().sourceTabs()->webTabs().tabs().size(), 2u);
    // Both boxes on air show their sources: the page of the PDF, the red picture.
    ASSERT_TRUE(settleUntil([&] { return programAt(0.25, 0.4) && programAt(0.25, 0.4)->lightness() > 200; }, std::chrono::seconds(60)))
        << "the document is not on air: " << text(programAt(0.25, 0.4));
    ASSERT_TRUE(settleUntil([&] { return programAt(0.75, 0.4) && near(*programAt(0.75, 0.4), QColor(230, 20, 20), 60); },
                            std::chrono::seconds(60)))
        << "the picture is not on air: " << text(programAt(0.75, 0.4));

    relaunch();

    // The web tabs come back, and one media tab with the list saved last; the documents are
    // in History, none open.
    const auto& pages = studio().window().sourceTabs()->webTabs().tabs();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].address, address);
    EXPECT_EQ(pages[1].address, server->url("/page") + "?second");
    MediaWiring& again = *studio().sources().media();
    ASSERT_EQ(again.mediaSessions().size(), 1u);
    EXPECT_TRUE(settleUntil([&] { return again.mediaSessions().front()->item.has_value(); }, std::chrono::seconds(20)))
        << "the first media tab did not show its picture again";
    DeckDocuments& documents = *studio().window().decks();
    ASSERT_TRUE(documents.history());
    const auto& history = documents.history()->store().items;
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const DocumentHistoryItem& item) { return item.name == "words.pdf"; }))
        << "History does not list the document";
    EXPECT_TRUE(documents.officeTabs.empty());
    EXPECT_FALSE(documents.activeOfficeSession().isOpen);

    // The slides' box names a document that is not open: it shows what the empty canvas beside
    // it shows, never black, looked at for a few seconds once the launch is over.
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, std::chrono::seconds(30)));
    // The operator looks at the documents tab, as after any relaunch.
    studio().window().mainWindow()->showSourceTab(1);
    std::optional<QColor> box, beside;
    int looks = 0, alike = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
        settle();
        box = programAt(0.25, 0.4);
        beside = programAt(0.5, 0.9);
        if (!box || !beside) continue;
        ++looks;
        if (near(*box, *beside)) ++alike;
        else break;
    }
    EXPECT_TRUE(looks > 0 && alike == looks) << "the box shows " << text(box) << " where an empty box shows " << text(beside);
    // The tab's picture (of the list saved last, whichever tab wrote it) is the one on air.
    const auto& shown = again.mediaSessions().front()->item;
    ASSERT_TRUE(shown);
    const QColor wanted = std::filesystem::path(shown->url).filename() == "red.png" ? QColor(230, 20, 20) : QColor(20, 20, 230);
    EXPECT_TRUE(settleUntil([&] { return programAt(0.75, 0.4) && near(*programAt(0.75, 0.4), wanted, 60); }, std::chrono::seconds(60)))
        << "the restored picture is not on air: " << text(programAt(0.75, 0.4)) << " for " << shown->url;
}

} // namespace
} // namespace korvessa::test
