// A picked page element on air in the running studio reaches the virtual camera alone: a
// client reading "Korvessa Virtual Camera" with gst-launch-1.0 pipewiresrc (private PipeWire and
// the camera service) sees the element's colour over the whole picture, none of the page around it.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "WebOnAir.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/WebElementDesk.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/Paths.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 640, kHeight = 360;

class WebCamera : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire = std::make_unique<test::PrivatePipeWire>(options);
        pipewireError = pipewire->start();
        FrameBus::store(kWidth, kHeight, 30);
        if (pipewireError.empty()) camera = pipewire->spawn({(test::binaryDir() / "bin/korvessa-camera").string()});
    }
    void TearDown() override {
        StudioFixture::TearDown();
        if (camera) camera->stop();
        camera.reset();
        pipewire.reset();
    }
    std::unique_ptr<test::PrivatePipeWire> pipewire;
    std::string pipewireError;
    std::unique_ptr<ChildProcess> camera;
};

// Share of sampled pixels near `r`, `g`, `b` in one BGRA frame.
double share(const std::uint8_t* bgra, int r, int g, int b) {
    int near = 0, all = 0;
    for (int y = 4; y < kHeight; y += 8)
        for (int x = 4; x < kWidth; x += 8, ++all) {
            const std::uint8_t* p = bgra + (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
            if (std::abs(p[2] - r) < 16 && std::abs(p[1] - g) < 16 && std::abs(p[0] - b) < 16) ++near;
        }
    return static_cast<double>(near) / all;
}

TEST_F(WebCamera, APickedElementOnAirFillsTheVirtualCamera) {
    for (const char* program : {"gst-launch-1.0", "pipewire", "wireplumber"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(camera);
    test::FixtureServer server;
    server.add("/clip", "<html><body style='margin:0;background:#3366cc'><div id='clip' style='position:absolute;"
                        "left:10%;top:20%;width:40%;height:40%;background:#cc3333'></div></body></html>");
    WebSources& web = *studio().window().web();
    WebDeck& deck = web.shown();
    web.open(server.url("/clip"));
    test::putAloneOnAir(*studio().program().wiring(), StageFill::web());
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/clip") && deck.page() && !deck.page()->isLoading(); }, 60s));

    // The site's element slot, as a pick on the page makes it; the page then reports where it is.
    WebElementDesk& desk = *web.elements;
    desk.attach(&deck);
    const auto id = desk.adoptSite("127.0.0.1", "", {{{0.1, 0.4, 0.4, 0.4}, {0.1, 0.1, 0.8, 0.8}, "#clip", true}});
    ASSERT_EQ(id, "elem1");
    desk.reinject();
    ASSERT_TRUE(settleUntil([&] { return desk.liveCrop("elem1").has_value(); }, 30s)) << "the page never reported the element";

    // A new reader of the camera first gets the service's black picture until the studio sees
    // it and feeds it (about a second here, longer on a loaded machine): read again until the
    // program arrives, then judge the newest frame.
    constexpr int frames = 30;
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::string bytes;
    const std::uint8_t* last = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::filesystem::path out = test::makeTempDir("web-camera") / "frames.raw";
        auto client = pipewire->readVideo("Korvessa Virtual Camera", frames, kWidth, kHeight, out);
        ASSERT_TRUE(client);
        EXPECT_TRUE(settleUntil([&] { return !client->isRunning(); }, 90s));
        EXPECT_EQ(client->waitFor(5s), 0);
        bytes.clear();
        ASSERT_TRUE(Paths::readFile(out, bytes));
        ASSERT_GE(bytes.size(), frameBytes);
        last = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (bytes.size() / frameBytes - 1) * frameBytes;
        if (share(last, 0, 0, 0) < 0.5 && share(last, 0xff, 0xff, 0xff) < 0.5) break;
    }
    ASSERT_TRUE(last);
    EXPECT_GT(share(last, 0xcc, 0x33, 0x33), 0.9) << "the element fills the picture";
    EXPECT_LT(share(last, 0x33, 0x66, 0xcc), 0.01) << "none of the page around it";
    desk.remove("elem1");
}

} // namespace
} // namespace korvessa
