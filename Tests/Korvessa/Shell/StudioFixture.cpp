#include "Korvessa/Shell/StudioFixture.hpp"

#include "Support/TestEnvironment.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Support/XvfbServer.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/PaintHelpers.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>

namespace korvessa::test {

namespace {
XvfbServer* server = nullptr;
QApplication* application = nullptr;

// The server and the application last for the whole program: a second application in one
// process finds the browser engine and its profile bound to the first one, and crashes.
struct StudioDisplay : ::testing::Environment {
    // The application goes before its server, while the process is still whole; first the work
    // queues finish what they hold, as at the end of the studio's own main (a slide's thumbnail
    // still being drawn reaches for the application's fonts).
    void TearDown() override {
        DispatchQueue::finishAll(std::chrono::seconds(5));
        delete application;
        application = nullptr;
        delete server;
        server = nullptr;
    }
};
const auto* const display = ::testing::AddGlobalTestEnvironment(new StudioDisplay);
} // namespace

void BrowserEngineEnvironment::SetUp() { WebRuntime::prepare(WebRuntime::currentSetup()); }

void StudioFixture::SetUpTestSuite() {
    if (application) return;
    if (!server) server = new XvfbServer;
    ASSERT_TRUE(server->running()) << "Xvfb did not start";
    server->useForQt();
    static int argc = 1;
    static char name[] = "korvessa_studio_tests";
    static char* argv[] = {name, nullptr};
    DispatchQueue::bindMainThread();
    // As the studio's entry does: the window thread and the window system's reader run raised.
    const bool raised = raiseInteractivePriority();
    application = new QApplication(argc, argv);
    if (raised) {
        qt::startPaintHelpersHere();
        startOthersAtOrdinaryLevel();
    }
    QApplication::setQuitOnLastWindowClosed(false);
}

void StudioFixture::TearDownTestSuite() {}

void StudioFixture::SetUp() {
    ASSERT_TRUE(application) << "no X server for the studio";
    AppLanguage::setCurrent(AppLanguage::en);
    beforeLaunch();
    delegate = std::make_unique<AppDelegate>();
    beforeWindow();
    delegate->applicationDidFinishLaunching();
    settle();
}

void StudioFixture::TearDown() {
    if (delegate) {
        delegate->applicationWillTerminate();
        delegate.reset();
        settle();
    }
    if (audioInstaller) audioInstaller->stop();
    audioInstaller.reset();
    if (virtualCamera) virtualCamera->stop();
    virtualCamera.reset();
    pipewire.reset();
}

std::unique_ptr<ChildProcess> StudioFixture::readVirtualCamera(int frames, const std::filesystem::path& file, bool vertical) const {
    if (!pipewire) return nullptr;
    const QSize size = vertical ? verticalSize() : QSize(width_, height_);
    return pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc",
                            vertical ? "target-object=Korvessa Vertical Camera" : "target-object=Korvessa Virtual Camera",
                            "num-buffers=" + std::to_string(frames), "!",
                            "video/x-raw,format=BGRA,width=" + std::to_string(size.width()) + ",height=" + std::to_string(size.height()),
                            "!", "filesink", "location=" + file.string()});
}

QSize StudioFixture::verticalSize() const {
    const DualOutput::PixelSize size = DualOutput::size(height_);
    return {size.width, size.height};
}

std::optional<std::string> StudioFixture::lastCameraFrame(int frames, bool vertical) {
    const auto out = makeTempDir("studio-camera") / "frames.raw";
    auto client = readVirtualCamera(frames, out, vertical);
    if (!client || !settleUntil([&] { return !client->isRunning(); }, std::chrono::seconds(90))) return std::nullopt;
    std::string bytes;
    if (!Paths::readFile(out, bytes)) return std::nullopt;
    const QSize size = vertical ? verticalSize() : QSize(width_, height_);
    const std::size_t frameBytes = static_cast<std::size_t>(size.width()) * size.height() * 4;
    if (frameBytes == 0 || bytes.size() < frameBytes) return std::nullopt;
    return bytes.substr((bytes.size() / frameBytes - 1) * frameBytes, frameBytes);
}

std::string StudioFixture::startVirtualCamera(int width, int height, bool pulse) {
    width_ = width;
    height_ = height;
    PrivatePipeWire::Options options;
    options.exportFolders = true;
    options.pulse = pulse;
    pipewire = std::make_unique<PrivatePipeWire>(options);
    const std::string error = pipewire->start();
    FrameBus::store(width, height, 30);
    if (error.empty()) virtualCamera = pipewire->spawn({(binaryDir() / "bin/korvessa-camera").string()});
    return error.empty() && !virtualCamera ? "korvessa-camera did not start" : error;
}

bool StudioFixture::startVirtualMicrophone() {
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    audioInstaller = VirtualAudioInstaller::make(options);
    AudioDesk& desk = *studio().audio().desk();
    desk.setDriverInstaller(audioInstaller);
    desk.installDriverIfNeeded();
    return settleUntil([&] { return desk.installed() && !desk.isInstalling() && desk.device(VirtualAudioDevices::kMicrophoneUid); },
                       std::chrono::seconds(30));
}

void StudioFixture::settle() {
    for (int i = 0; i < 5; ++i) {
        DispatchQueue::main().drain();
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

::testing::AssertionResult StudioFixture::settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    test::Waiting waiting;
    waiting.every = std::chrono::milliseconds(20);
    waiting.between = [](std::chrono::milliseconds step) {
        DispatchQueue::main().drain();
        QApplication::processEvents();
        QTest::qWait(int(step.count()));
    };
    return test::eventually(done, timeout, waiting);
}

} // namespace korvessa::test
