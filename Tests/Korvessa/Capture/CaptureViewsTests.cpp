// The crop frame, the camera and screen pictures, and the slot panes, rendered offscreen.

#include "Korvessa/Capture/CameraCropOverlay.hpp"

#include "CaptureTestSupport.hpp"
#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CameraSlotPane.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace korvessa;

namespace {

// Widget position of a view point (y up) in a widget of the given height.
QPoint at(double x, double yUp, int height) { return QPoint(int(x), int(height - yUp)); }

class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

PixelBuffer bgra(int width, int height) { return PixelBuffer::create(width, height, PixelFormat::bgra); }

class FakeLooks : public CameraLookService {
public:
    SlotLook current;
    std::vector<std::string> calls;
    std::vector<PortraitEntry> presets, users;
    std::optional<std::string> imported;
    PixelBuffer process(const std::string&, const PixelBuffer& frame) override { return frame; }
    SlotLook look(const std::string&) override { return current; }
    void toggle(const std::string& effect, const std::string& slot) override { calls.push_back("toggle " + effect + " " + slot); }
    void setBackdrop(const std::string& b, const std::string& slot) override { calls.push_back("backdrop " + b + " " + slot); }
    void setPortrait(bool on, const std::string& path, const std::string& profile, const std::string& slot) override {
        calls.push_back("portrait " + std::to_string(on) + " " + path + " " + profile + " " + slot);
    }
    void reset(const std::string& slot) override { calls.push_back("reset " + slot); }
    void renameSlots(const std::map<std::string, std::string>&) override {}
    std::vector<PortraitEntry> presetPortraits() override { return presets; }
    std::vector<PortraitEntry> userPortraits() override { return users; }
    std::optional<QImage> thumbnail(const std::string&, int) override { return std::nullopt; }
    bool portraitModelsReady() override { return false; }
    std::string portraitProfile() override { return "turbo"; }
    std::optional<std::string> importUserPortrait(const std::string&) override { return imported; }
    void showLookPanel(const std::string& slot, const std::string& title, const QRect&) override {
        calls.push_back("panel " + slot + " " + title);
    }
};

QAction* item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = item(a->menu(), text)) return inner;
    }
    return nullptr;
}

class CaptureViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        test::clearDefaults();
    }
};

} // namespace

TEST_F(CaptureViewsTest, CropOverlayGestures) {
    PressRecorder host;
    host.resize(320, 180);
    auto* overlay = new CameraCropOverlay(&host);
    overlay->setGeometry(0, 0, 320, 180);
    host.show();
    std::vector<Rect> reported;
    const Connection reporting = overlay->onCrop.connect([&](const Rect& r) { reported.push_back(r); });
    overlay->setCrop({0.25, 0.25, 0.5, 0.5});
    const int h = 180;

    // A new rectangle dragged from outside the box (inside the picture) replaces the crop.
    QTest::mousePress(overlay, Qt::LeftButton, {}, at(20, 160, h));
    ASSERT_TRUE(overlay->drag());
    EXPECT_EQ(overlay->drag()->kind, CameraCropOverlay::Drag::Kind::create);
    QTest::mouseMove(overlay, at(100, 120, h));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(100, 120, h));
    EXPECT_NEAR(overlay->crop().x, 20.0 / 320, 1e-9);
    EXPECT_NEAR(overlay->crop().y, 120.0 / 180, 1e-9);
    EXPECT_NEAR(overlay->crop().width, 80.0 / 320, 1e-9);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), overlay->crop());
    EXPECT_TRUE(overlay->settling());

    // Resizing the right edge past the left one stops at 0.08.
    overlay->setCrop({0.25, 0.25, 0.5, 0.5});
    QTest::mousePress(overlay, Qt::LeftButton, {}, at(240, 90, h));
    EXPECT_EQ(overlay->drag()->kind, CameraCropOverlay::Drag::Kind::resize);
    QTest::mouseMove(overlay, at(10, 90, h));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(10, 90, h));
    EXPECT_NEAR(overlay->crop().width, 0.08, 1e-9);
    EXPECT_NEAR(overlay->crop().x, 0.25, 1e-9);

    // Moving past the picture's edge keeps the crop inside.
    overlay->setCrop({0.25, 0.25, 0.5, 0.5});
    QTest::mousePress(overlay, Qt::LeftButton, {}, at(160, 90, h));
    EXPECT_EQ(overlay->drag()->kind, CameraCropOverlay::Drag::Kind::move);
    QTest::mouseMove(overlay, at(400, 300, h));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(400, 300, h));
    EXPECT_EQ(overlay->crop(), (Rect {0.5, 0.5, 0.5, 0.5}));

    // A double-click inside a full crop still reports the full crop.
    overlay->setCrop({0, 0, 1, 1});
    overlay->pictureChanged();
    reported.clear();
    QTest::mouseDClick(overlay, Qt::LeftButton, {}, at(160, 90, h));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), (Rect {0, 0, 1, 1}));
    EXPECT_FALSE(overlay->settling());  // a full crop never settles
}

TEST_F(CaptureViewsTest, CropOverlaySettlesIntoTheCrop) {
    QWidget host;
    host.resize(320, 180);
    auto* overlay = new CameraCropOverlay(&host);
    overlay->setGeometry(0, 0, 320, 180);
    host.show();
    std::vector<Rect> looks;
    const Connection looking = overlay->onLook.connect([&](const Rect& r) { looks.push_back(r); });
    overlay->setCrop({0.5, 0.5, 0.5, 0.5});
    overlay->pictureChanged();
    EXPECT_TRUE(overlay->settling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->shown() == overlay->crop(); }, 5000));
    EXPECT_GT(looks.size(), 3u);  // animated, ending on the crop
    EXPECT_EQ(looks.back(), overlay->crop());
    EXPECT_TRUE(overlay->focusing());
    // The crop box now fills the picture; a click shows the whole picture again.
    const Rect box = overlay->currentBox();
    EXPECT_NEAR(box.width, overlay->visiblePicture().width, 1e-6);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(160, 90));
    EXPECT_TRUE(CameraFraming::isFull(overlay->shown()));
}

TEST_F(CaptureViewsTest, CropOverlayPassesClicksThrough) {
    PressRecorder host;
    host.resize(320, 180);
    auto* overlay = new CameraCropOverlay(&host);
    overlay->setGeometry(0, 0, 320, 180);
    overlay->setPassesClicks(true);
    host.show();
    overlay->setCrop({0.1, 0.1, 0.8, 0.8});
    // The box's inner area and the far outside are not the overlay's.
    EXPECT_FALSE(overlay->hits(QPointF(160, 90)));
    EXPECT_FALSE(overlay->hits(QPointF(2, 2)));
    EXPECT_TRUE(overlay->hits(at(34, 20, 180)));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(160, 90));
    EXPECT_EQ(host.presses, 1);

    // A small box: a click that starts a move and does not travel goes to the view beneath.
    overlay->setCrop({0.45, 0.45, 0.08, 0.08});
    const Rect box = overlay->currentBox();
    const QPoint centre = at(box.midX(), box.midY(), 180);
    ASSERT_TRUE(overlay->hits(centre));
    QTest::mousePress(overlay, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(overlay->drag());
    EXPECT_EQ(overlay->drag()->kind, CameraCropOverlay::Drag::Kind::resize);  // so small every edge is near
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, centre);
    EXPECT_EQ(host.presses, 1);
}

// A zoom of a pane that shows no framed view (a document shown by its viewer page) keeps its
// crop without opening a frame window of its own.
TEST_F(CaptureViewsTest, FrameZoomWithoutAViewOpensNoWindow) {
    UserDefaults::standard().remove("korvessa.slide.crop");
    FrameZoom zoom("korvessa.slide.crop", true);
    zoom.update({0.1, 0.1, 0.5, 0.5});
    EXPECT_FALSE(zoom.overlay().isVisible());
    EXPECT_EQ(CameraFraming::load("korvessa.slide.crop"), (Rect {0.1, 0.1, 0.5, 0.5}));
    QWidget host;
    host.resize(200, 100);
    host.show();
    zoom.attach(&host);
    zoom.update({0.2, 0.2, 0.5, 0.5});
    EXPECT_TRUE(zoom.overlay().isVisible());
    EXPECT_FALSE(zoom.overlay().isWindow());
    UserDefaults::standard().remove("korvessa.slide.crop");
}

TEST_F(CaptureViewsTest, FrameZoomStoresAndShowsItsCrop) {
    UserDefaults::standard().set("korvessa.web.crop", "0.9,0.9,0.5,0.5");
    FrameZoom zoom("korvessa.web.crop", true);
    EXPECT_EQ(zoom.overlay().crop(), (Rect {0.5, 0.5, 0.5, 0.5}));
    EXPECT_TRUE(zoom.overlay().passesClicks());
    std::vector<Rect> looks;
    const Connection looking = zoom.watchLook([&](const Rect& r) { looks.push_back(r); });
    ASSERT_EQ(looks.size(), 1u);  // told the current view at once

    QWidget host;
    host.resize(200, 100);
    host.show();
    auto* mute = new QWidget(&host);
    mute->setObjectName("ProgramMuteOverlay");
    zoom.attach(&host);
    EXPECT_EQ(zoom.overlay().parentWidget(), &host);
    EXPECT_EQ(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last(), mute);
    host.resize(300, 150);
    QApplication::processEvents();
    EXPECT_EQ(zoom.overlay().geometry(), host.rect());

    std::vector<bool> shown;
    std::vector<Rect> changes;
    const Connection showing = zoom.onVisibility.connect([&](bool s) { shown.push_back(s); });
    const Connection changing = zoom.onChange.connect([&](const Rect& r) { changes.push_back(r); });
    zoom.update({0.1, 0.1, 0.5, 0.5});
    zoom.update({0, 0, 1, 1});
    EXPECT_EQ(shown, (std::vector<bool> {true, false}));
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(CameraFraming::load("korvessa.web.crop"), (Rect {0, 0, 1, 1}));
}

TEST_F(CaptureViewsTest, CameraMonitorAndStage) {
    CameraMonitor monitor;
    monitor.resize(320, 240);
    monitor.show();
    EXPECT_EQ(monitor.message(), QString("Waiting for a camera"));
    EXPECT_EQ(monitor.frameLayerFrame(), std::nullopt);
    FrameDisplayLayer display;
    monitor.layers().addSublayer(&display);
    monitor.showMessage(std::nullopt);
    ASSERT_TRUE(monitor.frameLayerFrame());
    EXPECT_EQ(*monitor.frameLayerFrame(), monitor.rect());  // whole picture: the layer fills the panel
    EXPECT_TRUE(monitor.preview().isHidden());
    // 16:9 letterboxed in a 4:3 panel.
    EXPECT_EQ(monitor.visiblePicture(), (Rect {0, 30, 320, 180}));

    // A message hides the crop frame; clearing it brings it back only with a crop in force.
    monitor.framing().setCrop({0.25, 0.25, 0.5, 0.5});
    monitor.showsFrame = true;
    monitor.showMessage(QString("Camera disconnected"));
    EXPECT_FALSE(monitor.framing().isVisible());
    monitor.showMessage(std::nullopt);
    EXPECT_TRUE(monitor.framing().isVisible());
    monitor.showsFrame = false;
    monitor.showMessage(std::nullopt);
    EXPECT_FALSE(monitor.framing().isVisible());
    EXPECT_EQ(monitor.cropFrame(), (Rect {80, 75, 160, 90}));
    monitor.layers().removeSublayer(&display);
    EXPECT_EQ(monitor.frameLayerFrame(), std::nullopt);

    CameraStage stage;
    stage.resize(2, 100);
    stage.applyLook({0.25, 0.25, 0.5, 0.5});
    EXPECT_EQ(stage.pictureFrame(), Rect {});
    stage.resize(640, 360);
    FrameDisplayLayer stageLayer;
    stage.layers().addSublayer(&stageLayer);
    stage.showMessage(std::nullopt);
    // The cropped half fills the stage; the whole picture lies twice as large around it.
    EXPECT_EQ(stage.pictureFrame(), (Rect {0, 0, 640, 360}));
    EXPECT_EQ(stageLayer.frame(), QRect(-320, -180, 1280, 720));
    stage.showMessage(QString("No camera or capture card"));
    EXPECT_TRUE(stage.label().isVisibleTo(&stage));
}

TEST_F(CaptureViewsTest, ACameraPictureIsScaledOffTheMainThreadAndTheNewestIsShown) {
    DispatchQueue::bindMainThread();
    CameraMonitor monitor;
    monitor.resize(320, 180);
    monitor.show();
    FrameDisplayLayer display;
    monitor.layers().addSublayer(&display);
    monitor.showMessage(std::nullopt);
    // The centre of the painted view: a 1080p NV12 picture of one colour, from a capture thread.
    const auto shown = [&] { return monitor.grab().toImage().pixelColor(160, 90); };
    const auto paints = [&](PixelBuffer frame, QColor colour) {
        std::thread([&display, frame] { display.enqueue(frame); }).join();
        return DispatchQueue::main().drainUntil([&] {
            QApplication::processEvents();
            const QColor c = shown();
            return std::abs(c.red() - colour.red()) <= 6 && std::abs(c.green() - colour.green()) <= 6 &&
                   std::abs(c.blue() - colour.blue()) <= 6;
        }, std::chrono::seconds(10));
    };
    auto nv12 = [](int y, int cb, int cr) {
        PixelBuffer p = PixelBuffer::create(1920, 1080, PixelFormat::nv12Video);
        std::fill(p.plane(0).begin(), p.plane(0).end(), std::uint8_t(y));
        auto chroma = p.plane(1);
        for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
            chroma[i] = std::uint8_t(cb);
            chroma[i + 1] = std::uint8_t(cr);
        }
        return p;
    };
    EXPECT_TRUE(paints(nv12(63, 102, 240), QColor(255, 0, 0))) << "BT.709 red";
    EXPECT_TRUE(paints(nv12(32, 240, 118), QColor(0, 0, 255))) << "then BT.709 blue";
    display.flush(true);
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return shown() == QColor(Qt::black) || shown().value() < 30; }, std::chrono::seconds(5)));
    monitor.layers().removeSublayer(&display);
}

TEST_F(CaptureViewsTest, ScreenPictureStates) {
    ScreenPicture picture;
    picture.resize(48, 100);
    picture.show();
    std::vector<double> aspects;
    const Connection aspecting = picture.onAspect.connect([&](double a) { aspects.push_back(a); });
    EXPECT_EQ(picture.label().text(), QString("Waiting for a display"));
    EXPECT_GE(picture.label().maximumWidth(), 40);

    picture.show(bgra(1920, 1080));
    EXPECT_TRUE(aspects.empty());  // 16:9 already
    EXPECT_FALSE(picture.label().isVisible());
    picture.show(bgra(400, 300));
    ASSERT_EQ(aspects.size(), 1u);
    EXPECT_NEAR(aspects[0], 4.0 / 3.0, 1e-9);
    // Exactly 0.01 apart changes nothing.
    picture.show(bgra(4 * 300 + 3, 900));  // 1.34333... vs 1.3333...
    EXPECT_EQ(aspects.size(), 1u);

    picture.showMessage("Display not found", false);
    EXPECT_TRUE(picture.lastSurface());
    EXPECT_FALSE(picture.hasContents());
    picture.showMessage("Open the game. Its window appears here.", true);
    EXPECT_FALSE(picture.lastSurface());
    picture.show(bgra(400, 300));
    EXPECT_FALSE(picture.label().isVisible());

    picture.resize(400, 300);
    picture.applyLook({0.00005, 0, 1, 0.99995});
    EXPECT_EQ(picture.pictureLayerFrame(), picture.rect());
    picture.applyLook({0.5, 0, 0.5, 1});  // the right half of a 4:3 picture
    EXPECT_EQ(picture.pictureFrame(), (Rect {100, 0, 200, 300}));
    EXPECT_EQ(picture.pictureLayerFrame(), QRect(-100, 0, 400, 300));
    // A height of 0 counts as 1.
    picture.show(bgra(10, 1));
    EXPECT_NEAR(picture.contentAspect(), 10, 1e-9);
}

TEST_F(CaptureViewsTest, CameraSlotPaneBadge) {
    CameraSlotPane pane("cam2", true, false);
    pane.resize(600, 400);
    struct Case {
        CameraLiveInfo info;
        QString text;
        bool orange;
        bool tip;
    };
    const QString dot = QString("  \u00B7  ");
    const Case cases[] = {
        {{0, 0, 30, "420v", "", 0, 0, "Cam"}, "  No signal  ", true, false},
        {{1920, 1080, 29.97, "420v", "dmb1", 1920, 1080, "Cam"}, "  1920\u00D71080" + dot + "30 fps" + dot + "MJPEG  ", false, true},
        {{1920, 1080, 29.5, "420v", "420f", 1280, 720, "Cam"}, "  1920\u00D71080" + dot + "30 fps" + dot + "NV12  ", true, true},
        {{640, 480, 12.5, " abc ", "", 0, 0, "Cam"}, "  640\u00D7480" + dot + "13 fps" + dot + "abc  ", false, true},
    };
    for (const auto& c : cases) {
        pane.showLive(c.info);
        EXPECT_EQ(pane.liveBadge().text(), c.text);
        EXPECT_EQ(pane.badgeColour() != QColor(Qt::white), c.orange) << c.text.toStdString();
        EXPECT_EQ(!pane.liveBadge().toolTip().isEmpty(), c.tip);
        EXPECT_TRUE(pane.liveBadge().isVisibleTo(&pane));
    }
    pane.showLive({1920, 1080, 30, "420v", "dmb1", 1280, 720, "Cam"});
    EXPECT_TRUE(pane.liveBadge().toolTip().contains("\n"));
    EXPECT_TRUE(pane.liveBadge().toolTip().contains("1280\u00D7720"));
    EXPECT_EQ(CameraSlotPane::formatName("yuvs"), "YUY2");
    EXPECT_EQ(CameraSlotPane::formatName("hvc1"), "HEVC");
}

TEST_F(CaptureViewsTest, CameraSlotPaneLayout) {
    CameraSlotPane wide("cam1", false, false);
    wide.resize(800, 500);
    wide.show();
    EXPECT_TRUE(wide.removeButton().isHidden());
    EXPECT_TRUE(wide.moreButton().isHidden());
    EXPECT_EQ(wide.filterButton().geometry(), QRect(800 - 8 - 24, 36 + 8, 24, 24));
    EXPECT_EQ(wide.resolutionMenu().parentWidget(), wide.controlRow());

    CameraSlotPane compact("cam2", true, true);
    compact.resize(400, 300);
    compact.show();
    EXPECT_FALSE(compact.moreButton().isHidden());
    EXPECT_EQ(compact.filterButton().geometry(), QRect(400 - 40 - 24, 36 + 8, 24, 24));
    EXPECT_EQ(compact.resolutionMenu().parentWidget(), &compact.settings());
    EXPECT_EQ(compact.shapeControl().parentWidget(), &compact.settings());

    // The monitor is pinned to a shape and leaves with the pane, not with it.
    compact.pinAspect(2);  // nothing embedded yet
    EXPECT_EQ(compact.pinnedAspect(), std::nullopt);
    auto* monitor = new CameraMonitor;
    {
        CameraSlotPane pane("cam3", true, true);
        pane.resize(400, 336);
        pane.show();
        pane.embed(monitor);
        pane.pinAspect(0.01);
        EXPECT_EQ(pane.pinnedAspect(), 0.05);
        EXPECT_EQ(monitor->geometry().height(), 300);
        EXPECT_EQ(monitor->geometry().width(), 15);
        pane.pinAspect(4.0 / 3.0);
        EXPECT_EQ(monitor->geometry(), QRect(0, 0, 400, 300));
    }
    EXPECT_EQ(monitor->parentWidget(), nullptr);
    delete monitor;

    int removed = 0, zoomed = 0;
    const Connection removing = compact.onRemove.connect([&] { ++removed; });
    Connection zooming = compact.onZoomIn.connect([&] { ++zoomed; });
    compact.removeButton().click();
    compact.zoomInButton().click();
    zooming.disconnect();
    compact.zoomInButton().click();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(zoomed, 1);
}

TEST_F(CaptureViewsTest, LookMenu) {
    auto looks = std::make_shared<FakeLooks>();
    CameraLookService::install(looks);
    looks->current.smooth = 0.005;
    looks->current.teeth = 0.02;
    looks->current.portraitEnabled = true;
    looks->current.portraitPath = "";
    looks->presets = {{"demo-a", "Demo A", "/nonexistent/demo-a.jpg"}};
    looks->users = {{"user-1", "Mine", "/home/me/user-1.png"}};
    CameraSlotPane pane("cam2", true, false);

    std::unique_ptr<QMenu> menu(pane.buildFilterMenu());
    EXPECT_FALSE(item(menu.get(), "Skin smoothing")->isChecked());
    EXPECT_TRUE(item(menu.get(), "Teeth whitening")->isChecked());
    EXPECT_FALSE(item(menu.get(), "Turn all off")->isEnabled());  // neutral, nothing active
    EXPECT_TRUE(item(menu.get(), "Off")->isChecked());           // enabled but without a picture
    EXPECT_FALSE(item(menu.get(), "Choose photo…")->isChecked());
    EXPECT_FALSE(item(menu.get(), "Demo A")->isEnabled());       // its file is missing
    EXPECT_TRUE(item(menu.get(), "Mine")->isEnabled());
    EXPECT_FALSE(item(menu.get(), "Models not downloaded yet — tap Download when you want them.")->isEnabled());

    item(menu.get(), "Teeth whitening")->trigger();
    item(menu.get(), "Blur")->trigger();
    item(menu.get(), "Mine")->trigger();
    item(menu.get(), "More settings…")->trigger();
    EXPECT_EQ(looks->calls, (std::vector<std::string> {"toggle teeth cam2", "backdrop blur cam2",
                                                        "portrait 1 /home/me/user-1.png turbo cam2", "panel cam2 Filters"}));

    // A picture chosen outside the catalogue; its import fails, so it is used where it is.
    looks->calls.clear();
    looks->current.portraitPath = "/tmp/elsewhere.jpg";
    looks->current.hasActiveFilter = true;
    looks->current.isNeutral = false;
    menu.reset(pane.buildFilterMenu());
    EXPECT_TRUE(item(menu.get(), "Choose photo…")->isChecked());
    EXPECT_FALSE(item(menu.get(), "Off")->isChecked());
    EXPECT_TRUE(item(menu.get(), "Turn all off")->isEnabled());
    struct Picked final : CameraSlotPane::PortraitPicker {
        std::optional<QString> portraitFile() override { return "/tmp/picked.heic"; }
    } picked;
    pane.setPortraitPicker(&picked);
    item(menu.get(), "Choose photo…")->trigger();
    item(menu.get(), "Turn all off")->trigger();
    EXPECT_EQ(looks->calls, (std::vector<std::string> {"portrait 1 /tmp/picked.heic turbo cam2", "reset cam2"}));

    // The look button follows the notifications for its own slot only.
    EXPECT_FALSE(pane.filterButtonLit());
    NotificationCenter::defaultCenter().post(CameraLookService::didChangeNotification, nullptr, {{"id", "cam7"}});
    DispatchQueue::main().drain();
    EXPECT_FALSE(pane.filterButtonLit());
    NotificationCenter::defaultCenter().post(CameraLookService::didChangeNotification, nullptr);
    DispatchQueue::main().drain();
    EXPECT_FALSE(pane.filterButtonLit());
    NotificationCenter::defaultCenter().post(CameraLookService::didChangeNotification, nullptr, {{"id", "cam2"}});
    DispatchQueue::main().drain();
    EXPECT_TRUE(pane.filterButtonLit());
    CameraLookService::install(nullptr);
}

TEST_F(CaptureViewsTest, ScreenPaneAndGrid) {
    auto* picture = new ScreenPicture;
    {
        ScreenSlotPane pane("scr2", true, true);
        pane.resize(400, 300);
        pane.show();
        EXPECT_EQ(pane.zoom().defaultsKey(), "korvessa.screen.scr2.crop");
        EXPECT_TRUE(pane.zoom().overlay().passesClicks());
        EXPECT_EQ(pane.zoomInButton().parentWidget(), &pane.settings());
        EXPECT_TRUE(pane.displayLabel()->isHidden());
        pane.embed(picture);
        pane.embed(picture);
        int pictures = 0;
        for (QWidget* child : pane.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            pictures += dynamic_cast<ScreenPicture*>(child) ? 1 : 0;
        EXPECT_EQ(pictures, 1);
        EXPECT_EQ(picture->geometry(), QRect(0, 36, 400, 264));
        EXPECT_EQ(pane.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last(), &pane.removeButton());
        EXPECT_EQ(pane.removeButton().geometry(), QRect(400 - 32, 40, 24, 24));
        int opened = 0;
        const Connection opening = pane.onMenuOpen.connect([&] { ++opened; });
        pane.displayMenu().showPopup();
        EXPECT_EQ(opened, 1);
        pane.displayMenu().hidePopup();
    }
    EXPECT_EQ(picture->parentWidget(), nullptr);
    delete picture;
    ScreenSlotPane full("scr1", false, false);
    EXPECT_EQ(full.zoom().defaultsKey(), "korvessa.screen.crop");
    EXPECT_EQ(full.zoomInButton().parentWidget(), full.controlRow());

    struct Case {
        int panes;
        QSize grid;
        std::vector<QRect> frames;
    };
    const Case cases[] = {
        {1, {200, 100}, {{0, 0, 200, 100}}},
        {2, {200, 100}, {{0, 0, 96, 100}, {104, 0, 96, 100}}},
        {3, {200, 100}, {{0, 0, 96, 46}, {104, 0, 96, 46}, {0, 54, 96, 46}}},
        {4, {200, 100}, {{0, 0, 96, 46}, {104, 0, 96, 46}, {0, 54, 96, 46}, {104, 54, 96, 46}}},
        {7, {316, 316}, {{0, 0, 100, 100}, {108, 0, 100, 100}, {216, 0, 100, 100}, {0, 108, 100, 100},
                         {108, 108, 100, 100}, {216, 108, 100, 100}, {0, 216, 100, 100}}},
    };
    for (const auto& c : cases) {
        SlotGrid grid;
        std::vector<QWidget*> panes;
        for (int i = 0; i < c.panes; ++i) panes.push_back(new QWidget(&grid));
        grid.resize(c.grid);
        grid.layoutPanes();
        for (int i = 0; i < c.panes; ++i) EXPECT_EQ(panes[i]->geometry(), c.frames[i]) << c.panes << " #" << i;
    }
    SlotGrid narrow;
    auto* left = new QWidget(&narrow);
    left->setGeometry(5, 5, 10, 10);
    narrow.resize(2, 100);
    narrow.layoutPanes();
    EXPECT_EQ(left->geometry(), QRect(5, 5, 10, 10));
}
