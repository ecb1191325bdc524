// The live portrait in the running studio, end to end: a camera slot whose look carries a demo
// portrait shows the portrait, driven by the camera's face through the studio's own helper, in
// the program picture and in the virtual camera (read by gst-launch-1.0 pipewiresrc).

#include "../Capture/FakeCameraBackend.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360;

PixelBuffer fromImage(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer.plane(0).data() + y * buffer.bytesPerRow(0), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    return buffer;
}

// The mean colour of the middle third of a BGRA picture.
struct Mean {
    double r = 0, g = 0, b = 0;
    double distance(const Mean& o) const { return std::abs(r - o.r) + std::abs(g - o.g) + std::abs(b - o.b); }
};
Mean middle(const std::uint8_t* bgra, int stride, int width, int height) {
    Mean m;
    int n = 0;
    for (int y = height / 3; y < 2 * height / 3; y += 2)
        for (int x = width / 3; x < 2 * width / 3; x += 2) {
            const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4;
            m.b += p[0], m.g += p[1], m.r += p[2], ++n;
        }
    if (n) m.r /= n, m.g /= n, m.b /= n;
    return m;
}
Mean middle(const PixelBuffer& b) { return middle(b.plane(0).data(), static_cast<int>(b.bytesPerRow(0)), b.width(), b.height()); }

// A copy of its own: the program's frames come from a pool and are written over later.
PixelBuffer kept(const PixelBuffer& b) {
    PixelBuffer copy = PixelBuffer::create(b.width(), b.height(), PixelFormat::bgra);
    for (int y = 0; y < b.height(); ++y)
        std::memcpy(copy.plane(0).data() + y * copy.bytesPerRow(0), b.plane(0).data() + y * b.bytesPerRow(0), static_cast<std::size_t>(b.width()) * 4);
    return copy;
}

// The mean difference of two pictures' green channels on a grid of the same relative places.
double apart(const PixelBuffer& a, const PixelBuffer& b) {
    double sum = 0;
    int n = 0;
    for (int j = 1; j < 40; ++j)
        for (int i = 1; i < 40; ++i) {
            const auto g = [&](const PixelBuffer& p) {
                const int x = p.width() * i / 40, y = p.height() * j / 40;
                return static_cast<int>(p.plane(0).data()[static_cast<std::size_t>(y) * p.bytesPerRow(0) + static_cast<std::size_t>(x) * 4 + 1]);
            };
            sum += std::abs(g(a) - g(b));
            ++n;
        }
    return sum / n;
}

std::string bridgeState() {
    const auto bridge = LivePortraitBridge::shared();
    const auto status = bridge->status();
    std::string log;
    Paths::readFile(bridge->logFile(), log);
    return "enabled=" + std::to_string(status.enabled) + " ready=" + std::to_string(status.sourceReady) +
           " ok=" + std::to_string(status.framesOK) + " failed=" + std::to_string(status.framesFail) +
           (status.failure ? " failure=" + status.failure->code + " " + status.failure->detail : std::string()) + "\n" + log;
}

class PortraitStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        pipewireError = startVirtualCamera(kWidth, kHeight);
        backend = std::make_shared<test::FakeCameraBackend>();
        backend->setDevices({test::fakeDevice("usb-1", "USB Webcam", true, {{640, 480}}, MediaSubtype::yuyv)});
        CameraSlots::setLaunchBackend(backend);
        // The model files, as a finished download leaves them.
        std::error_code ec;
        fs::copy(test::binaryDir() / "PortraitModels/models/liveportrait/liveportrait_mlx",
                 LivePortraitWeights::checkpointsDirectory() / "liveportrait_mlx", fs::copy_options::recursive, ec);
    }
    void TearDown() override {
        CameraLooks::shared().set(CameraLook {}, "cam1");
        StudioFixture::TearDown();
        CameraSlots::setLaunchBackend(nullptr);
    }
    std::string pipewireError;
    std::shared_ptr<test::FakeCameraBackend> backend;
};

TEST_F(PortraitStudio, TheAnimatedPortraitReachesTheVirtualCamera) {
    for (const char* program : {"gst-launch-1.0", "pipewire", "wireplumber"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    const fs::path demo = test::binaryDir() / "Portraits" / "demo-a.jpg";
    if (!fs::exists(demo) || !fs::exists("/bin/zsh")) GTEST_SKIP() << "pictures or zsh missing";
    ASSERT_EQ(pipewireError, "");

    // The camera slot fills the program.
    ShowContainer box;
    box.id = "C";
    box.w = box.h = 1;
    box.fills = {StageFill::camera("cam1")};
    studio().program().wiring()->setEditBoxes({box});
    studio().program().wiring()->syncAirFromLayout();
    studio().program().wiring()->placeOutput();

    // The camera sees another person (the second demo's face, large enough to be found); without
    // a portrait the program shows that picture.
    const QImage face(QString::fromStdString((test::binaryDir() / "Portraits" / "demo-b.jpg").string()));
    const PixelBuffer person = fromImage(face.scaled(640, 480));
    const Mean seen = middle(person);
    ShowCompositor& compositor = *studio().program().wiring()->compositor();
    PixelBuffer shown;
    const auto feed = [&] {
        if (auto session = backend->lastSession()) session->push({person, MediaTime::fromSeconds(1)});
        shown = compositor.lastFrame();
        return shown && shown.format() == PixelFormat::bgra;
    };
    ASSERT_TRUE(settleUntil([&] { return feed() && middle(shown).distance(seen) < 40; }, 60s)) << "the camera is not on air";
    const PixelBuffer plain = kept(shown);

    // The portrait takes the camera's place, moved by the camera's face.
    CameraLook look;
    look.portraitEnabled = true;
    look.portraitPath = demo.string();
    CameraLooks::shared().set(look, "cam1");
    EXPECT_TRUE(settleUntil([&] { return feed() && apart(kept(shown), plain) > 20; }, 180s))
        << "the portrait never replaced the camera: " << bridgeState();
    const PixelBuffer portrayed = kept(shown);
    EXPECT_GE(LivePortraitBridge::shared()->status().framesOK, 1);

    // The virtual camera: a client reads frames while the camera keeps sending.
    const fs::path out = test::makeTempDir("portrait-camera") / "frames.raw";
    constexpr int frames = 20;
    auto client = readVirtualCamera(frames, out);
    ASSERT_TRUE(client);
    EXPECT_TRUE(settleUntil(
        [&] {
            feed();
            return !client->isRunning();
        },
        90s));
    EXPECT_EQ(client->waitFor(5s), 0);
    std::string bytes;
    ASSERT_TRUE(Paths::readFile(out, bytes));
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    ASSERT_GE(bytes.size(), frameBytes);
    PixelBuffer last = PixelBuffer::create(kWidth, kHeight, PixelFormat::bgra);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (bytes.size() / frameBytes - 1) * frameBytes;
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(last.plane(0).data() + y * last.bytesPerRow(0), data + static_cast<std::size_t>(y) * kWidth * 4, kWidth * 4);
    EXPECT_LT(apart(last, portrayed) * 2, apart(last, plain))
        << "virtual camera to portrait " << apart(last, portrayed) << ", to the camera's own picture " << apart(last, plain);
}

} // namespace
} // namespace korvessa
