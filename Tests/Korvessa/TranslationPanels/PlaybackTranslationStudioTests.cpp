// Playback translation in the whole studio, started from the web pane's bar with the service on
// the tests' loopback TLS fake (private PipeWire with pipewire-pulse, the virtual camera service):
// a tab's tone leaves the default sink but for the replay at the Original level, the tab's
// picture on "Korvessa Virtual Camera" (gst-launch-1.0 pipewiresrc) waits the video delay, and a
// recording made meanwhile carries the translated voice in its translation track (ffprobe).

#include "../../KorvessaCore/Recording/TestMedia.hpp"
#include "../../KorvessaAudio/WavFile.hpp"
#include "../../KorvessaWeb/FixtureServer.hpp"
#include "../Web/WebOnAir.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "TranslationStudioSupport.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopbackTls.hpp"
#include "Support/TestEnvironment.hpp"

#include <QFrame>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment and deletes it.
const auto* const prepared = ::testing::AddGlobalTestEnvironment(new test::BrowserEngineEnvironment);

constexpr int kWidth = 640, kHeight = 360;
// Four bytes a pixel make 640 x 360 x 4 = 921600 bytes a picture, the unit by which the camera
// file is divided.
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

using Heard = test::Stretches;
Heard listen(const std::vector<float>& stereo) { return test::stretches(stereo, 0.03); }

// Sets up the sound sink, virtual camera, translation service and stored settings, and offers two
// probes: onSpeakers records what the sink plays, and cameraColour reads the centre of the newest
// camera picture. The test compares both before, during and after translation.
class PlaybackTranslationStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "pw-record", "gst-launch-1.0", "ffmpeg", "ffprobe"})
            if (!test::haveProgram(program)) return;
        // Set before the camera is started, so that a missing program skips the test while a
        // camera that fails to start makes it fail.
        ready = true;
        cameraError = startVirtualCamera(kWidth, kHeight, true);
        if (!cameraError.empty()) return;
        ASSERT_TRUE(test::addDefaultSpeakers(*pipewire, "test-speakers"));
        ASSERT_TRUE(service.ok()) << service.error();
        ASSERT_TRUE(test::useTranslationService(service, "tr-secret-7"));
        auto& defaults = UserDefaults::standard();
        defaults.set("korvessa.translate.speaker.from", "en");
        defaults.set("korvessa.translate.speaker.to", "tr");
        // The page's tone peaks at 0.5, so this level puts the replay at 0.4 x 0.5 = 0.2, far
        // enough below the original to tell them apart. The next setting is the 2 s delay that the
        // picture timings are checked against.
        defaults.set("korvessa.translate.original", 0.4);
        defaults.set("korvessa.translate.syncSeconds", 2.0);
        folder = test::makeTempDir("translated-recordings");
        defaults.set("korvessa.record.folder", folder.string());
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.quality", "low");
    }
    void TearDown() override {
        // The reader is stopped before the base class takes the studio down. It is null when the
        // test was skipped or ended before the camera was read.
        if (camera) camera->stop();
        StudioFixture::TearDown();
    }

    // What the default sink plays over `span`, from its monitor.
    Heard onSpeakers(std::chrono::milliseconds span) {
        const auto file = test::makeTempDir("speakers") / "monitor.wav";
        auto recorder = pipewire->spawn({"pw-record", "--target", "test-speakers", "-P", "{ stream.capture.sink=true }", "--rate",
                                         "48000", "--channels", "2", "--format", "f32", file.string()});
        if (!recorder) return {};
        // The span is counted from the first sound written, not from the process start: 4096 bytes
        // past a 44-byte WAV header are 512 stereo float frames. A recorder that exits early ends
        // the wait as well.
        settleUntil([&] { return test::fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10s);
        // A condition that never holds turns this into a wait of the whole span.
        settleUntil([] { return false; }, span);
        // An interrupt lets the recorder end in an orderly way, and the wait gives it time to
        // finish the file before it is read. An unreadable file counts as silence.
        recorder->signal(SIGINT);
        recorder->waitFor(5s);
        return listen(test::readFloatWav(file).value_or(std::vector<float> {}));
    }

    // The colour of the newest whole picture the camera reader wrote: 'r', 'g', 'b' or 0.
    char cameraColour() const {
        std::error_code ec;
        // The error code overload reports a file that does not exist yet without throwing, so
        // polling can begin before the reader has written anything.
        const auto size = std::filesystem::file_size(cameraFile, ec);
        if (ec || size < kFrameBytes) return 0;
        std::ifstream in(cameraFile, std::ios::binary);
        // The integer division drops a picture still being written: at 2.5 pictures' length it
        // gives 2, so the one at index 1 is read, from byte 921600. The centre pixel lies (180 x
        // 640 + 320) x 4 = 462080 bytes further on.
        in.seekg(static_cast<std::streamoff>((size / kFrameBytes - 1) * kFrameBytes + (kHeight / 2 * kWidth + kWidth / 2) * 4));
        unsigned char p[4] = {};
        in.read(reinterpret_cast<char*>(p), 4);
        // The bytes are in BGRA order, so blue comes first. The three colour ranges do not
        // overlap, and a blend between two colours can fall outside them all and give 0.
        const int b = p[0], g = p[1], r = p[2];
        if (r > 180 && g < 80 && b < 80) return 'r';
        if (g > 100 && r < 80 && b < 80) return 'g';
        if (b > 180 && r < 80 && g < 80) return 'b';
        return 0;
    }
    // Paints the page, then the seconds until the camera shows it.
    double secondsUntilTheCameraShows(WebDeck& deck, const char* css, char colour) {
        deck.page()->evaluateJavaScript(std::string("document.body.style.background='") + css + "'");
        const auto painted = std::chrono::steady_clock::now();
        // 99 stands for a timeout and exceeds the fixed upper limits. It would pass the lower
        // limit of the delayed measurement, which is why that one has an upper limit as well.
        if (!settleUntil([&] { return cameraColour() == colour; }, 20s)) return 99;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - painted).count();
    }

    bool ready = false;
    // Not empty from the start, so the test cannot take a camera that was never started for a
    // working one.
    std::string cameraError = "not started";
    // The key given here has to match the one beforeLaunch passes to useTranslationService.
    test::LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py",
                               {test::makeTempDir("translate-service").string(), "tr-secret-7", "60"}};
    std::filesystem::path folder, cameraFile;
    std::unique_ptr<ChildProcess> camera;
};

TEST_F(PlaybackTranslationStudio, ATabIsHeardTranslatedItsPictureWaitsAndTheRecordingKeepsTheTranslation) {
    if (!ready) GTEST_SKIP() << "PipeWire, pipewire-pulse, pw-record, GStreamer or ffmpeg is missing";
    ASSERT_EQ(cameraError, "");
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    test::FixtureServer server;
    ASSERT_TRUE(server.listening());
    // The page fills itself with one flat colour, so a single pixel identifies it, and plays a
    // steady 1000 Hz tone at a gain of 0.5, the reference for the sound levels below.
    server.add("/tone", R"(<html><body style="margin:0;background:#ff0000"><script>
        var c = new AudioContext();
        var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 1000; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    WebSources& web = *studio().window().web();
    WebDeck& deck = web.shown();
    web.open(server.url("/tone"));
    // With the tab alone on air, the centre of the camera picture can only show the page.
    test::putAloneOnAir(*studio().program().wiring(), StageFill::web());
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/tone") && deck.page() && !deck.page()->isLoading(); }, 60s));

    cameraFile = test::makeTempDir("camera") / "frames.bgra";
    camera = readVirtualCamera(3000, cameraFile);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(settleUntil([&] { return cameraColour() == 'r'; }, 30s)) << "the tab on the virtual camera";
    // Each measurement paints a colour the page did not have before, since an unchanged one would
    // match an old picture at once. This first time is also the baseline for the delayed one.
    const double live = secondsUntilTheCameraShows(deck, "#00ff00", 'g');
    EXPECT_LT(live, 1.2) << "untranslated, the picture follows the page";
    Heard before;
    // Records a second at a time until the tone is loud enough; the last recording stays in the
    // variable for the check that follows.
    settleUntil([&] { return (before = onSpeakers(1000ms)).loudestTone() > 0.4f; }, 30s);
    EXPECT_GT(before.loudestTone(), 0.4f) << "the tab's tone on the speakers";

    // Start from the web pane's bar, confirmed in its popup.
    auto* bar = studio().window().view().host(MainView::Host::webPane)->findChild<TranslationBar*>("translationBar");
    ASSERT_NE(bar, nullptr);
    bar->startButton->click();
    auto* confirm = bar->popover->findChild<QPushButton*>("confirmTranslation");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(bar->popover->isVisible()) << "the playback pair is confirmed first";
    confirm->click();
    LiveTranslateDesk& desk = studio().translation().control()->desk();
    ASSERT_TRUE(settleUntil([&] { return desk.running(); }, 60s)) << "playback translation did not go live";
    EXPECT_FALSE(desk.choices().includeMicrophone);
    // The bar hears of the change separately from the desk, so it is given its own time to follow.
    EXPECT_TRUE(settleUntil([&] { return bar->live(); }, 5s));

    // The replay runs the delay behind: after it, only the replay at 0.4 of the tone's 0.5.
    settleUntil([] { return false; }, 3s);
    const Heard during = onSpeakers(2000ms);
    EXPECT_GT(during.tonePeaks.size(), 20u) << "the replay";
    // The tolerance allows 0.14 to 0.26, which leaves out both silence and the untouched 0.5.
    EXPECT_NEAR(during.tonePeak(0.5), 0.2f, 0.06f) << "at the Original level";
    EXPECT_LT(during.tonePeak(0.9), 0.26f);
    // Where the translated voice (0.24) meets the replay the sum stays below the tab's own 0.5.
    EXPECT_LT(during.loudestTone(), 0.48f) << "the tab's own sound is off the speakers";

    const double delayed = secondsUntilTheCameraShows(deck, "#0000ff", 'b');
    // The limit leaves 0.4 s of slack under the configured 2 s, yet stays above the 1.2 s allowed
    // without translation.
    EXPECT_GT(delayed, 1.6) << "the picture waits the 2 s delay";
    EXPECT_LT(delayed, live + 3.0);

    // A recording made while translating: the program's sound and the translation track.
    OutputControl& outputs = *studio().outputs().control();
    outputs.beginRecording();
    // Waits for a first written frame, so that the seconds that follow fall inside the recording.
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s));
    EXPECT_TRUE(studio().outputs().recorder().writesDub());
    // The service speaks every 3 s of what it hears.
    settleUntil([] { return false; }, 7s);
    outputs.stopRecording();
    // Stopping does not finish the file at once; it is probed only after the recorder is idle
    // again.
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 30s));
    const auto movie = folder / outputs.recordFileName();
    const auto probed = test::probe(movie);
    ASSERT_TRUE(probed.is_object()) << movie;
    int audioStreams = 0;
    for (const auto& stream : probed["streams"])
        if (stream.value("codec_type", "") == "audio") ++audioStreams;
    EXPECT_EQ(audioStreams, 2) << "the program's sound and the translation";
    const auto track = test::makeTempDir("track") / "translation.wav";
    // Stream 0:a:1 is the second audio stream, counted from zero, which holds the translation. It
    // is converted to 48 kHz stereo float so that it can be analysed like the speaker recordings.
    const auto decoded = ChildProcess::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a:1", "-ar", "48000", "-ac", "2",
                                            "-c:a", "pcm_f32le", track.string()});
    ASSERT_TRUE(decoded && decoded->status == 0);
    const Heard translated = listen(test::readFloatWav(track).value_or(std::vector<float> {}));
    // The fake service's speech is recognised by its 440 and 660 Hz tones, which the page's 1000
    // Hz cannot be mistaken for.
    EXPECT_GE(translated.at440, 3) << "the service's speech in the translation track";
    EXPECT_GE(translated.at660, 6);
    EXPECT_LT(translated.tonePeaks.size(), 5u) << "the tab's tone stays out of the translation track";

    // Stop from the bar: the tone and the live picture are back.
    bar->startButton->click();
    // A session that is still opening is not running either, so both states have to be over.
    ASSERT_TRUE(settleUntil([&] { return !desk.running() && !desk.opening(); }, 30s));
    Heard after;
    // The replay alone reaches about 0.2, so passing 0.4 takes more than a leftover replay.
    settleUntil([&] { return (after = onSpeakers(1000ms)).loudestTone() > 0.4f; }, 30s);
    EXPECT_GT(after.loudestTone(), 0.4f) << "the tone is back on the speakers";
    EXPECT_LT(secondsUntilTheCameraShows(deck, "#ff0000", 'r'), 1.2) << "the picture follows the page again";
}

} // namespace
} // namespace korvessa
