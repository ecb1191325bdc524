#include "Korvessa/Capture/CameraController.hpp"

#include "FakeCameraBackend.hpp"

#include "CaptureTestSupport.hpp"
#include "Korvessa/Capture/CameraLog.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace korvessa;
using namespace std::chrono_literals;
using test::fakeDevice;

namespace {

::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s) {
    return test::eventuallyOnMainQueue(condition, timeout);
}

std::string cameraLog() {
    std::string text;
    Paths::readFile(CameraLog::path(), text);
    return text;
}

PixelBuffer frame(int width, int height, double seconds) {
    PixelBuffer buffer = PixelBuffer::create(width, height, PixelFormat::nv12Video);
    buffer.setPresentationTime(MediaTime::fromSeconds(seconds));
    return buffer;
}

class CameraControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        test::clearDefaults();
        backend = std::make_shared<test::FakeCameraBackend>();
        backend->setDevices({webcam, builtIn});
    }
    std::unique_ptr<CameraController> make(const std::string& slot = "cam1") {
        return std::make_unique<CameraController>(slot, backend);
    }
    // Opens `deviceID` at 1280x720 and waits for the session and the first view update.
    void open(CameraController& c, const std::string& deviceID = "usb-1") {
        c.use(deviceID, 1280, 720);
        c.arm();
        c.setNeeded(true);
        ASSERT_TRUE(waitFor([&] { return c.usesFrameDisplay() && backend->lastSession(); }));
    }
    std::shared_ptr<test::FakeCameraBackend> backend;
    CaptureDeviceInfo webcam = fakeDevice("usb-1", "USB Webcam", true, {{1280, 720}, {1920, 1080}, {640, 480}}, MediaSubtype::yuyv);
    CaptureDeviceInfo builtIn = fakeDevice("pci-0", "Integrated Camera", false, {{1280, 720}}, MediaSubtype::nv12Full);
};

} // namespace

TEST_F(CameraControllerTest, OpensTheFirstCandidateAndDeliversFrames) {
    auto c = make();
    std::mutex mutex;
    std::vector<std::pair<int, double>> delivered;
    const Connection frames = c->onBuffer.connect([&](const PixelBuffer& buffer, double seconds) {
        std::lock_guard lock(mutex);
        delivered.emplace_back(buffer.width(), seconds);
    });
    std::vector<CameraLiveInfo> infos;
    const Connection live = c->onLiveInfo.connect([&](const CameraLiveInfo& info) { infos.push_back(info); });
    open(*c);
    auto session = backend->lastSession();
    {
        std::lock_guard lock(session->mutex);
        ASSERT_EQ(session->formats.size(), 1u);
        EXPECT_EQ(session->formats[0].width, 1280);
        EXPECT_EQ(session->outputs[0], PixelFormat::nv12Video);
        EXPECT_EQ(session->durations[0], (MediaTime {1, 30}));
        EXPECT_FALSE(session->mirrored[0]);
        EXPECT_TRUE(session->running);
    }
    EXPECT_EQ(c->openedTarget(), (CaptureTarget {1280, 720, 30}));
    EXPECT_EQ(c->monitor().message(), std::nullopt);
    EXPECT_TRUE(c->monitor().hasDisplayLayer());
    EXPECT_FALSE(c->stageView().hasDisplayLayer());  // off air: only the monitor shows frames

    // The first live record comes before any frame: rate 0, size 0x0.
    ASSERT_TRUE(waitFor([&] { return !infos.empty(); }, 2500ms));
    EXPECT_EQ(infos[0].width, 0);
    EXPECT_EQ(infos[0].fps, 0);
    EXPECT_EQ(infos[0].nativeFormat, "yuvs");
    EXPECT_EQ(infos[0].deviceName, "USB Webcam");
    EXPECT_EQ(infos[0].formatWidth, 1280);

    session->push({frame(1280, 720, 12.5), MediaTime::fromSeconds(12.5)});
    session->push({PixelBuffer {}, MediaTime::fromSeconds(12.6)});  // undecodable: never delivered
    c->waitForFrameQueue();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].first, 1280);
        EXPECT_DOUBLE_EQ(delivered[0].second, 12.5);
    }
    infos.clear();
    ASSERT_TRUE(waitFor([&] { return !infos.empty(); }, 2500ms));
    EXPECT_EQ(infos[0].width, 1280);
    EXPECT_EQ(infos[0].pixelFormat, "420v");
    EXPECT_GT(infos[0].fps, 0);
    EXPECT_NE(cameraLog().find("opening USB Webcam 1280x720 fourcc=yuvs fps=30 external=1 onAir=0"), std::string::npos);
}

TEST_F(CameraControllerTest, RealFrameSizeFollowsTheDelivery) {
    auto c = make();
    open(*c);
    auto session = backend->lastSession();
    session->push({frame(1280, 720, 1), MediaTime::fromSeconds(1)});
    c->waitForFrameQueue();
    session->push({frame(640, 480, 2), MediaTime::fromSeconds(2)});
    c->waitForFrameQueue();
    ASSERT_TRUE(waitFor([&] { return std::abs(c->monitor().videoAspect() - 4.0 / 3.0) < 1e-9; }));
    EXPECT_EQ(c->width(), 640);
    EXPECT_NEAR(c->stageView().videoAspect, 4.0 / 3.0, 1e-9);
    const std::string log = cameraLog();
    EXPECT_NE(log.find("input frames are 1280x720 (mode asked 1280x720)"), std::string::npos);
    EXPECT_NE(log.find("input frames are 640x480 (mode asked 1280x720)"), std::string::npos);
}

TEST_F(CameraControllerTest, SilentCameraFallsBackToTheNextFormat) {
    auto c = make();
    open(*c);
    auto session = backend->lastSession();
    auto configured = [&] {
        std::lock_guard lock(session->mutex);
        return session->formats.size();
    };
    // Nothing arrives: after more than 2.5 s the next candidate (the usual 1080p) is set.
    ASSERT_TRUE(waitFor([&] { return configured() >= 2; }, 6s));
    EXPECT_NE(cameraLog().find("no frames, trying 1920x1080 (candidate 2/3)"), std::string::npos);
    EXPECT_EQ(c->openedTarget(), (CaptureTarget {1920, 1080, 30}));
    EXPECT_EQ(c->formatWidth(), 1920);
    // A camera that delivers stays on its format.
    session->push({frame(1920, 1080, 1), MediaTime::fromSeconds(1)});
    c->waitForFrameQueue();
    std::this_thread::sleep_for(3500ms);
    c->waitForSessionQueue();
    EXPECT_EQ(configured(), 2u);
}

TEST_F(CameraControllerTest, GoingOnAirRebindsOrReopens) {
    auto c = make();
    c->setProgram(1920, 1080, 60);
    open(*c);
    EXPECT_EQ(c->openedTarget(), (CaptureTarget {1280, 720, 30}));  // off air: at most 30 fps

    c->setForwardsToVirtual(true);  // 60 fps now: the camera reopens
    ASSERT_TRUE(waitFor([&] { return backend->openCount() == 2 && c->usesFrameDisplay(); }));
    EXPECT_EQ(backend->lastSession()->durations.at(0), (MediaTime {1, 60}));
    EXPECT_TRUE(c->stageView().hasDisplayLayer());
    EXPECT_TRUE(backend->session(0)->closed);

    c->setProgram(1920, 1080, 30);  // on air, the rate changed: reopens at 30
    ASSERT_TRUE(waitFor([&] { return backend->openCount() == 3 && c->usesFrameDisplay(); }));
    c->setForwardsToVirtual(false);  // same target off air: only the stage picture goes
    EXPECT_FALSE(c->stageView().hasDisplayLayer());
    std::this_thread::sleep_for(200ms);
    DispatchQueue::main().drain();
    c->waitForSessionQueue();
    EXPECT_EQ(backend->openCount(), 3u);

    c->setProgram(0, 0, 0);
    EXPECT_EQ(c->programWidth(), 2);
    EXPECT_EQ(c->programHeight(), 2);
    EXPECT_EQ(c->programFPS(), 1);
}

TEST_F(CameraControllerTest, QuickTogglesLeaveOneSession) {
    auto c = make();
    c->use("usb-1", 1280, 720);
    c->arm();
    c->setNeeded(true);
    c->setNeeded(true);
    c->setNeeded(false);
    c->setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return c->usesFrameDisplay(); }));
    std::this_thread::sleep_for(300ms);
    DispatchQueue::main().drain();
    c->waitForSessionQueue();
    int running = 0;
    for (std::size_t i = 0; i < backend->openCount(); ++i) running += backend->session(i)->running ? 1 : 0;
    EXPECT_EQ(running, 1);

    c->setNeeded(false);
    c->waitForSessionQueue();
    EXPECT_FALSE(backend->lastSession()->running);
    EXPECT_FALSE(c->sessionRunning());
    ASSERT_TRUE(waitFor([&] { return !c->monitor().hasDisplayLayer(); }));
}

TEST_F(CameraControllerTest, StartThatFinishesAfterAStopIsClosed) {
    auto c = make();
    backend->holdOpens(true);
    c->use("usb-1", 1280, 720);
    c->arm();
    c->setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return backend->openAttempts() == 1; }));  // blocked inside the slow open
    c->setNeeded(false);
    backend->holdOpens(false);
    c->waitForSessionQueue();
    ASSERT_EQ(backend->openCount(), 1u);
    auto session = backend->lastSession();
    EXPECT_TRUE(session->closed);
    EXPECT_FALSE(session->running);
    EXPECT_TRUE(session->formats.empty());
    EXPECT_FALSE(c->sessionRunning());
}

TEST_F(CameraControllerTest, HotPlugAndMissingDevices) {
    auto c = make();
    int notices = 0;
    const Connection noticing = c->onDevicesChanged.connect([&] { ++notices; });
    auto loopback = fakeDevice("platform:v4l2loopback-000", "Korvessa Virtual Camera", true, {{1920, 1080}}, MediaSubtype::yuyv);
    backend->plug({webcam, loopback, webcam});
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    const auto listed = c->devices();
    ASSERT_EQ(listed.size(), 1u);  // the studio's own camera and the repeated id are dropped
    EXPECT_EQ(listed[0].uniqueID, "usb-1");

    // The studio's own camera is never opened, even when a slot names it.
    c->use("platform:v4l2loopback-000", 1920, 1080);
    c->arm();
    c->setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return c->monitor().message() == QString("Camera disconnected"); }));
    EXPECT_EQ(c->stageView().message(), QString("Camera disconnected"));
    EXPECT_EQ(backend->openCount(), 0u);

    // The camera comes back: the owner reassigns it and capture starts.
    c->use("usb-1", 1280, 720);
    ASSERT_TRUE(waitFor([&] { return c->usesFrameDisplay(); }));
    EXPECT_EQ(c->monitor().message(), std::nullopt);

    // Unplugged: frames stop, the owner hears of it; the next attempt reports the loss.
    backend->plug({});
    ASSERT_TRUE(waitFor([&] { return notices == 2; }));
    c->scheduleReconfigure();
    ASSERT_TRUE(waitFor([&] { return c->monitor().message() == QString("Camera disconnected"); }));
}

TEST_F(CameraControllerTest, Refusals) {
    struct Case {
        CameraAccess access;
        bool grant;
        bool refuseFormat;
        std::optional<std::string> device;
        QString stage, monitor;
    };
    const Case cases[] = {
        {CameraAccess::denied, true, false, "usb-1", "Camera access denied", "Allow this user to use the camera (the video group)"},
        {CameraAccess::notDetermined, false, false, "usb-1", "Camera access denied", "Allow this user to use the camera (the video group)"},
        {CameraAccess::authorized, true, false, std::nullopt, "No camera or capture card", "No camera or capture card"},
        {CameraAccess::authorized, true, true, "usb-1", "The camera could not be opened", "The camera could not be opened"},
    };
    for (const auto& k : cases) {
        backend = std::make_shared<test::FakeCameraBackend>();
        backend->setDevices({webcam});
        backend->setAccess(k.access, k.grant);
        backend->setRefuseConfigure(k.refuseFormat);
        auto c = make();
        c->use(k.device, k.device ? 1280 : 0, k.device ? 720 : 0);
        c->arm();
        c->setNeeded(true);
        ASSERT_TRUE(waitFor([&] { return c->monitor().message() == k.monitor; })) << k.monitor.toStdString();
        EXPECT_EQ(c->stageView().message(), k.stage);
        EXPECT_FALSE(c->monitor().framing().isVisible());
        // A refused request is not asked again.
        c->setNeeded(false);
        c->setNeeded(true);
        DispatchQueue::main().drain();
        EXPECT_LE(backend->accessRequests(), 1);
    }
}

TEST_F(CameraControllerTest, BuiltInCameraIsMirroredAndKeepsItsRange) {
    auto c = make();
    open(*c, "pci-0");
    auto session = backend->lastSession();
    std::lock_guard lock(session->mutex);
    EXPECT_TRUE(session->mirrored.at(0));
    EXPECT_EQ(session->outputs.at(0), PixelFormat::nv12Full);
    EXPECT_TRUE(c->mirroredFront());
}

TEST_F(CameraControllerTest, CropZoomAndPersistence) {
    UserDefaults::standard().set("korvessa.camera.cam2.crop", "0.9,0.9,0.5,0.5");
    UserDefaults::standard().set("korvessa.camera.crop", "0.1,0.2,0.3");
    auto first = make("cam1");
    EXPECT_EQ(first->crop(), (Rect {0, 0, 1, 1}));
    auto second = make("cam2");
    EXPECT_EQ(second->crop(), (Rect {0.5, 0.5, 0.5, 0.5}));
    EXPECT_TRUE(second->monitor().showsFrame);

    std::vector<bool> visibility;
    const Connection watching = first->monitor().onFrameVisibility.connect([&](bool shown) { visibility.push_back(shown); });
    first->zoomCrop(0.8);
    const Rect zoomed = first->crop();
    EXPECT_NEAR(zoomed.x, 0.1, 1e-12);
    EXPECT_NEAR(zoomed.y, 0.1, 1e-12);
    EXPECT_NEAR(zoomed.width, 0.8, 1e-12);
    EXPECT_EQ(CameraFraming::load("korvessa.camera.crop"), zoomed);
    EXPECT_EQ(first->stageView().crop, zoomed);
    EXPECT_EQ(first->monitor().framing().crop(), zoomed);
    EXPECT_NEAR(first->pictureSize().width, 1920 * 0.8, 1e-9);  // no size known yet: 1920x1080
    first->zoomCrop(1.25);
    EXPECT_EQ(first->crop(), (Rect {0, 0, 1, 1}));
    EXPECT_EQ(visibility, (std::vector<bool> {true, false}));
    first->setCropRect({0.95, -0.2, 0.01, 0.5});
    EXPECT_NEAR(first->crop().x, 0.92, 1e-12);
    EXPECT_EQ(first->crop().y, 0);
    EXPECT_NEAR(first->crop().width, 0.08, 1e-12);
}
