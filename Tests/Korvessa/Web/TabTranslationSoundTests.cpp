// A tab's tone on a private PipeWire with pipewire-pulse: heard on the default sink, then, while
// playback is translated, silent there but for the desk's replay at the Original level.

#include "../../KorvessaAudio/WavFile.hpp"
#include "../../KorvessaWeb/FixtureServer.hpp"
#include "../../KorvessaWeb/WebEngineTestSupport.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
    std::error_code ec;
    spin([&] { return std::filesystem::file_size(file, ec) >= 44 + 4096 || recorder->tryWait(); }, 10000);
    spin([] { return false; }, ms);
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    float peak = 0;
    for (float s : test::readFloatWav(file).value_or(std::vector<float> {})) peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace

TEST(TabTranslationSound, TheTabIsSilentOnTheSpeakersButForTheReplayAtTheOriginalLevel) {
    for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pw-record"})
        if (!test::haveProgram(tool)) GTEST_SKIP() << "no " << tool;
    test::PrivatePipeWire::Options options;
    options.pulse = true;
    test::PrivatePipeWire daemon(options);
    const std::string error = daemon.start();
    ASSERT_TRUE(daemon.running()) << error;
    ASSERT_EQ(daemon.tool({"pw-cli", "create-node", "adapter",
                           "{ factory.name=support.null-audio-sink node.name=test-speakers media.class=Audio/Sink "
                           "object.linger=true audio.position=[FL FR] }"}),
              0);
    ASSERT_EQ(daemon.tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"test-speakers\" }",
                           "Spa:String:JSON"}),
              0);

    test::webApplication();
    test::FixtureServer server;
    ASSERT_TRUE(server.listening());
    AppPlayback bridge;
    bridge.setOriginalGain(0.4);
    // The desk's part: the untranslated sound again on the speakers at the Original level.
    std::shared_ptr<PreviewSoundOutput> replay(PreviewSoundOutput::open("korvessa.test.replay", "Replay"));
    ASSERT_TRUE(replay);
    std::atomic<float> heard {0};
    bridge.onStereo = [&](std::span<const float> stereo, double rate, bool replayOriginal) {
        if (!replayOriginal || std::abs(rate - 48000) > 1) return;
        std::vector<float> original(stereo.begin(), stereo.end());
        float peak = 0;
        for (float& s : original) {
            peak = std::max(peak, std::fabs(s));
            s *= bridge.originalGain();
        }
        if (peak > heard.load()) heard = peak;
        replay->push(original);
    };
    WebPlaybackTap engineStreams(bridge);
    auto following = bridge.observeTranslating([&](bool on) {
        if (on) engineStreams.start();
        else engineStreams.stop();
    });

    WebPage::Options size;
    size.width = 320;
    size.height = 180;
    WebPage page(size);
    page.onAudio = [&](std::span<const float> stereo, double rate) { bridge.hearPage(stereo, rate, KorvessaAudioBus::web); };
    auto muting = bridge.attachPage([&](bool muted) { page.setAudioMuted(muted); });
    server.add("/tone", R"(<html><body><script>
        var c = new AudioContext();
        var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    bool loaded = false;
    page.onLoadEnd = [&](bool) { loaded = true; };
    page.loadURL(server.url("/tone"));
    ASSERT_TRUE(spin([&] { return loaded; }, 30000));

    float before = 0;
    spin([&] { return (before = loudestOnSpeakers(daemon, 1000)) > 0.4f; }, 30000);
    EXPECT_GT(before, 0.4f) << "the tab's tone on the speakers";

    bridge.setTranslating(true);
    ASSERT_TRUE(spin([&] { return heard.load() > 0.4f; }, 20000)) << heard.load();
    spin([] { return false; }, 1000);
    EXPECT_TRUE(spin([&] { return !engineStreams.watched().empty(); }, 10000)) << "the engine's own stream is taken";
    const float whileTranslating = loudestOnSpeakers(daemon, 1500);
    EXPECT_GT(whileTranslating, 0.12f) << "the replay";
    EXPECT_LT(whileTranslating, 0.28f) << "only the replay, at 0.4 of the tone";

    bridge.setTranslating(false);
    bridge.onStereo = nullptr;
    replay.reset();
    float after = 0;
    spin([&] { return (after = loudestOnSpeakers(daemon, 1000)) > 0.4f; }, 30000);
    EXPECT_GT(after, 0.4f) << "the tone is back on the speakers";
    page.onLoadEnd = nullptr;
}
