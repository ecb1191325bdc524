// The web pane in the running studio: an address typed into the pane's field loads the page, and
// with the web source on air its colour reaches the program picture; the address is remembered.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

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
    QTest::keyClick(window.addressField, Qt::Key_Return);
    putWebOnAir();
    ASSERT_TRUE(settleUntil([&] { return blueSamples(delegate->program->compositor()->lastFrame()) > 200; },
                            std::chrono::seconds(60)))
        << "blue samples " << blueSamples(delegate->program->compositor()->lastFrame()) << " on air "
        << delegate->program->webOnAir() << " page " << delegate->web->deck->currentURL();
    EXPECT_EQ(UserDefaults::standard().string("korvessa.web.lastURL"), server.url("/onair"));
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
