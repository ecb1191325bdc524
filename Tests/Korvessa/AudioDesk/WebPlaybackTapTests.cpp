// The engine's PulseAudio streams while playback is translated, on a private PipeWire with
// pipewire-pulse: a program of ours playing through the PulseAudio server is taken off the
// default sink into the bridge, the desk's replay reaches the sink at the Original level, and
// the stream goes back to the sink when translation stops.

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "PipeWireDeskSupport.hpp"
#include "Support/TestEnvironment.hpp"
#include "../../KorvessaAudio/WavFile.hpp"

#include <optional>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <mutex>
#include <unistd.h>

using namespace korvessa;
using namespace korvessa::test;

namespace {

// The loudest sample the default sink plays over `ms`, read from its monitor.
float loudestOnSpeakers(const PrivatePipeWire& daemon, int ms) {
    const auto file = makeTempDir("speakers") / "monitor.wav";
    auto recorder = daemon.spawn({"pw-record", "--target", "test-speakers", "-P", "{ stream.capture.sink=true }", "--rate",
                                  "48000", "--channels", "2", "--format", "f32", file.string()});
    if (!recorder) return -1;
    drainUntil([&] { return fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10000);
    drainUntil([] { return false; }, ms);
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    float peak = 0;
    for (float s : readFloatWav(file).value_or(std::vector<float> {})) peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace

TEST(WebPlaybackTap, OnlyTheStudiosOwnProcessesAndTheEnginesProgram) {
    EXPECT_TRUE(WebPlaybackTap::belongsTo(::getpid(), ::getpid()));
    EXPECT_FALSE(WebPlaybackTap::belongsTo(::getppid(), ::getpid())) << "a parent is not ours";
    EXPECT_FALSE(WebPlaybackTap::belongsTo(1, ::getpid()));
    ChildProcess::Options sleeper;
    sleeper.arguments = {"sleep", "30"};
    auto childStarted = ChildProcess::spawn(sleeper);
    ASSERT_TRUE(childStarted) << childStarted.error().detail;
    auto child = std::move(*childStarted);
    EXPECT_TRUE(WebPlaybackTap::belongsTo(child->pid(), ::getpid()));
    child->stop();
    for (const auto& [program, web] : std::vector<std::pair<std::string, bool>> {
             {"/usr/lib/qt6/libexec/QtWebEngineProcess", true}, {"/opt/chromium/chrome", true}, {"/usr/bin/pacat", false}, {"", false}})
        EXPECT_EQ(WebPlaybackTap::isWebEngineProgram(program), web) << program;
}

TEST(WebPlaybackTap, AStreamOfOursLeavesTheSpeakersForTheBridgeWhileTranslating) {
    for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "paplay", "pw-record"})
        if (!haveProgram(tool)) GTEST_SKIP() << "no " << tool;
    PrivatePipeWire::Options options;
    options.pulse = true;
    PrivatePipeWire daemon(options);
    const std::string error = daemon.start();
    ASSERT_TRUE(daemon.running()) << error;
    ASSERT_TRUE(createNode(daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    ASSERT_EQ(daemon.tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"test-speakers\" }",
                           "Spa:String:JSON"}),
              0);

    AppPlayback bridge;
    bridge.setOriginalGain(0.5);
    // The desk's part: the untranslated sound again on the speakers at the Original level.
    std::shared_ptr<PreviewSoundOutput> replay(PreviewSoundOutput::open("korvessa.test.replay", "Replay"));
    ASSERT_TRUE(replay);
    std::atomic<float> heard {0};
    std::atomic<bool> allReplayed {true};
    std::optional<test::PlaybackHeard> listening;
    listening.emplace(bridge);
    listening->untranslated = [&](std::span<const float> stereo, double rate, bool replayOriginal) {
        if (!replayOriginal || std::abs(rate - 48000) > 1) allReplayed = false;
        std::vector<float> original(stereo.begin(), stereo.end());
        float peak = 0;
        for (float& s : original) {
            peak = std::max(peak, std::fabs(s));
            s *= bridge.originalGain();
        }
        if (peak > heard.load()) heard = peak;
        if (replayOriginal) replay->push(original);
    };
    bridge.setTranslating(true);

    WebPlaybackTap tap(bridge);
    std::vector<std::string> statuses;
    const Connection statusLink = tap.onStatus.connect([&](const std::string& text) { statuses.push_back(text); });
    // Page sound that comes by the page itself: no engine stream is waited for.
    const std::vector<float> pageSound(960, 0.1f);
    bridge.hearPage(pageSound, 48000, KorvessaAudioBus::web);
    tap.start();
    EXPECT_TRUE(statuses.empty());
    drainUntil([] { return false; }, 700);
    tap.refresh();
    tap.refresh();
    EXPECT_EQ(statuses, (std::vector<std::string> {L10n::t("translate.webTap.waiting")})) << "said once";
    EXPECT_EQ(L10n::text(AppLanguage::en, "translate.webTap.waiting"), "Waiting for YouTube or web audio…");
    EXPECT_EQ(L10n::text(AppLanguage::en, "translate.webTap.running"), "YouTube and web audio are muted. Translation is using that sound.");

    const auto tone = writeTone("tab", 30);
    auto player = daemon.spawn({"paplay", tone.string()});
    ASSERT_TRUE(player);
    ASSERT_TRUE(drainUntil([&] { return !tap.watched().empty(); }, 20000)) << "the player's stream is taken";
    EXPECT_EQ(statuses.back(), L10n::t("translate.webTap.running"));
    ASSERT_TRUE(drainUntil([&] { return heard.load() > 0.2f; }, 10000)) << heard.load();
    EXPECT_TRUE(allReplayed.load());
    const std::size_t said = statuses.size();
    tap.refresh();
    EXPECT_EQ(statuses.size(), said) << "nothing changed, nothing said";

    // On the speakers only the replay at half the tone's level (the tone peaks at 0.5).
    const float whileTranslating = loudestOnSpeakers(daemon, 1500);
    EXPECT_GT(whileTranslating, 0.15f);
    EXPECT_LT(whileTranslating, 0.3f);

    tap.stop();
    listening.reset();
    replay.reset();
    const float afterwards = loudestOnSpeakers(daemon, 1500);
    EXPECT_GT(afterwards, 0.4f) << "the stream is back on the speakers";
    player->stop();
}
