// A tab's and the deck viewer's tone on a private PipeWire with pipewire-pulse: heard on the
// default sink, then, while playback is translated, silent there but for the desk's replay at the
// Original level.

#include "../../KorvessaAudio/WavFile.hpp"
#include "../../KorvessaWeb/FixtureServer.hpp"
#include "../../KorvessaWeb/WebEngineTestSupport.hpp"
#include "../AudioDesk/PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Decks/DeckWebView.hpp"
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <cmath>
#include <csignal>

using namespace korvessa;

namespace {

bool spin(const std::function<bool()>& done, int ms) {
    return test::spinUntil([&] {
        DispatchQueue::main().drain();
        return done();
    }, ms);
}

// The loudest sample the default sink plays over `ms`, read from its monitor.
float loudestOnSpeakers(const test::PrivatePipeWire& daemon, int ms) {
    const auto file = test::makeTempDir("speakers") / "monitor.wav";
    auto recorder = daemon.spawn({"pw-record", "--target", "test-speakers", "-P", "{ stream.capture.sink=true }", "--rate",
                                  "48000", "--channels", "2", "--format", "f32", file.string()});
    if (!recorder) return -1;
    spin([&] { return test::fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10000);
    spin([] { return false; }, ms);
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    float peak = 0;
    for (float s : test::readFloatWav(file).value_or(std::vector<float> {})) peak = std::max(peak, std::fabs(s));
    return peak;
}

// A private PipeWire with pipewire-pulse whose default sink is "test-speakers"; none (with the
// reason) when something is missing.
std::unique_ptr<test::PrivatePipeWire> speakersDaemon(std::string& why) {
    for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pw-record"})
        if (!test::haveProgram(tool)) {
            why = std::string("no ") + tool;
            return nullptr;
        }
    test::PrivatePipeWire::Options options;
    options.pulse = true;
    auto daemon = std::make_unique<test::PrivatePipeWire>(options);
    why = daemon->start();
    if (!daemon->running()) return nullptr;
    if (daemon->tool({"pw-cli", "create-node", "adapter",
                      "{ factory.name=support.null-audio-sink node.name=test-speakers media.class=Audio/Sink "
                      "object.linger=true audio.position=[FL FR] }"}) != 0 ||
        daemon->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"test-speakers\" }",
                      "Spa:String:JSON"}) != 0) {
        why = "the speakers were not made";
        return nullptr;
    }
    return daemon;
}

// The bridge of a page's playback, the engine's own streams taken while translating, and the
// desk's part: the untranslated sound again on the speakers at the Original level (0.4).
struct Replay {
    AppPlayback bridge;
    std::shared_ptr<PreviewSoundOutput> output {PreviewSoundOutput::open("korvessa.test.replay", "Replay")};
    std::atomic<float> heard {0};
    WebPlaybackTap engineStreams {bridge};
    Connection following;
    std::optional<test::PlaybackHeard> listening;
    Replay() {
        bridge.setOriginalGain(0.4);
        listening.emplace(bridge);
        listening->untranslated = [this](std::span<const float> stereo, double rate, bool replayOriginal) {
            if (!replayOriginal || std::abs(rate - 48000) > 1 || !output) return;
            std::vector<float> original(stereo.begin(), stereo.end());
            float peak = 0;
            for (float& s : original) {
                peak = std::max(peak, std::fabs(s));
                s *= bridge.originalGain();
            }
            if (peak > heard.load()) heard = peak;
            output->push(original);
        };
        following = bridge.onTranslating.connect([this](bool on) {
            if (on) engineStreams.start();
            else engineStreams.stop();
        });
    }
    // A 0.5 tone heard on the speakers, then while translating only its replay, then again.
    void check(const test::PrivatePipeWire& daemon) {
        float before = 0;
        spin([&] { return (before = loudestOnSpeakers(daemon, 1000)) > 0.4f; }, 30000);
        EXPECT_GT(before, 0.4f) << "the page's tone on the speakers";

        bridge.setTranslating(true);
        ASSERT_TRUE(spin([&] { return heard.load() > 0.4f; }, 20000)) << heard.load();
        spin([] { return false; }, 1000);
        EXPECT_TRUE(spin([&] { return !engineStreams.watched().empty(); }, 10000)) << "the engine's own stream is taken";
        const float whileTranslating = loudestOnSpeakers(daemon, 1500);
        EXPECT_GT(whileTranslating, 0.12f) << "the replay";
        EXPECT_LT(whileTranslating, 0.28f) << "only the replay, at 0.4 of the tone";

        bridge.setTranslating(false);
        listening.reset();
        output.reset();
        float after = 0;
        spin([&] { return (after = loudestOnSpeakers(daemon, 1000)) > 0.4f; }, 30000);
        EXPECT_GT(after, 0.4f) << "the tone is back on the speakers";
    }
};

constexpr const char* kTonePage = R"(<html><body><script>
    var c = new AudioContext();
    var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
    o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
    </script></body></html>)";

// The daemon, the page server with the tone page and the replay, made in this order.
class TabTranslationSound : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        daemon = speakersDaemon(why);
        if (!daemon && why.rfind("no ", 0) == 0) GTEST_SKIP() << why;
        ASSERT_TRUE(daemon) << why;
        test::webApplication();
        server = std::make_unique<test::FixtureServer>();
        ASSERT_TRUE(server->listening());
        server->add("/tone", kTonePage);
        replay = std::make_unique<Replay>();
        ASSERT_TRUE(replay->output);
    }
    std::unique_ptr<test::PrivatePipeWire> daemon;
    std::unique_ptr<test::FixtureServer> server;
    std::unique_ptr<Replay> replay;
};

} // namespace

TEST_F(TabTranslationSound, TheTabIsSilentOnTheSpeakersButForTheReplayAtTheOriginalLevel) {

    WebPage::Options size;
    size.width = 320;
    size.height = 180;
    WebPage page(size);
    page.onAudio = [&](std::span<const float> stereo, double rate) { replay->bridge.hearPage(stereo, rate, KorvessaAudioBus::web); };
    const Connection muting = replay->bridge.attachPage([&](bool muted) { page.setAudioMuted(muted); });
    bool loaded = false;
    page.onLoadEnd = [&](bool) { loaded = true; };
    page.loadURL(server->url("/tone"));
    ASSERT_TRUE(spin([&] { return loaded; }, 30000));
    replay->check(*daemon);
    page.onLoadEnd = nullptr;
}

// The deck viewer's media plays in the engine (its page is never muted there): while translating,
// its stream is taken off the speakers and heard only as the replay.
TEST_F(TabTranslationSound, TheDeckViewersToneIsTakenByTheEngineStreamTapAlone) {
    std::unique_ptr<QWidget> viewer(makeDeckWebView());
    auto* view = static_cast<QWebEngineView*>(viewer.get());
    view->resize(320, 180);
    view->show();
    bool loaded = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    view->load(QUrl(QString::fromStdString(server->url("/tone"))));
    ASSERT_TRUE(spin([&] { return loaded; }, 30000));
    replay->check(*daemon);
}
