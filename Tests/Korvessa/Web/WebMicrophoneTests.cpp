// A page's tone on air in the running studio comes out of "Korvessa Virtual Microphone" at its
// pitch: private PipeWire with the studio's virtual audio device, pw-record as the listener.

#include "../../KorvessaAudio/WavFile.hpp"
#include "../../KorvessaWeb/FixtureServer.hpp"
#include "WebOnAir.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Platform/Paths.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

const auto* const microphoneEngine = ::testing::AddGlobalTestEnvironment(new test::BrowserEngineEnvironment);

class WebMicrophone : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        for (const char* program : {"pipewire", "wireplumber", "pw-record"})
            if (!test::haveProgram(program)) return;
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire = std::make_unique<test::PrivatePipeWire>(options);
        pipewireError = pipewire->start();
        // The rings live in this daemon's runtime folder, not the previous test's.
        audio::resetMicBusForTesting();
    }
    void TearDown() override {
        // The device goes before its daemon.
        if (installer) installer->stop();
        StudioFixture::TearDown();
        installer.reset();
    }
    // The studio's virtual audio device as its own process on the private daemon (no user
    // service manager here); false when its microphone does not appear.
    bool startMicrophone() {
        VirtualAudioInstaller::Options options;
        options.userManagerRuns = [] { return false; };
        installer = VirtualAudioInstaller::make(options);
        AudioDesk& desk = *studio().audio().desk();
        desk.setDriverInstaller(installer);
        desk.installDriverIfNeeded();
        return settleUntil([&] { return desk.installed() && !desk.isInstalling() && desk.device(VirtualAudioDevices::kMicrophoneUid); },
                           std::chrono::seconds(30));
    }
    // About five seconds of the virtual microphone as pw-record hears it (stereo floats).
    std::vector<float> recordMicrophone(const char* name) {
        const auto file = test::makeTempDir(name) / "mic.wav";
        auto recorder = pipewire->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000",
                                         "--channels", "2", "--format", "f32", file.string()});
        if (!recorder) return {};
        settleUntil([&] { return test::fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10s);
        settleUntil([] { return false; }, 5s);
        recorder->signal(SIGINT);
        recorder->waitFor(5s);
        return test::readFloatWav(file).value_or(std::vector<float> {});
    }
    // The page at `path` loaded in the shown web tab and on air alone.
    WebDeck& openOnAir(const std::string& address) {
        WebSources& web = *studio().window().web();
        WebDeck& deck = web.shown();
        web.open(address);
        test::putAloneOnAir(*studio().program().wiring(), StageFill::web());
        settleUntil([&] { return deck.currentURL() == address && deck.page() && !deck.page()->isLoading(); }, 60s);
        return deck;
    }
    std::string pipewireError = "not started";
    std::shared_ptr<VirtualAudioInstaller> installer;
};

// The share of 100 ms stretches of a stereo recording that carry sound (left side above 0.05
// RMS): page sound that arrives only now and then scores low.
double soundingShare(const std::vector<float>& samples) {
    constexpr std::size_t window = 4800;
    const std::size_t frames = samples.size() / 2;
    if (frames < window) return 0;
    int sounding = 0, all = 0;
    for (std::size_t at = 0; at + window <= frames; at += window, ++all) {
        double sum = 0;
        for (std::size_t k = at; k < at + window; ++k) sum += double(samples[2 * k]) * samples[2 * k];
        sounding += std::sqrt(sum / window) > 0.05;
    }
    return double(sounding) / all;
}

// The tone in a stereo float recording (left side), from its rising zero crossings placed between
// samples: the pitch from the usual (median) period, so a dropped block does not move it, and the
// longest stretch without a glitch (a period 5 % off the usual).
struct ToneHeard {
    double pitch = 0, steadySeconds = 0;
    int glitches = 0;
};
ToneHeard toneIn(const std::vector<float>& samples, double rate) {
    std::vector<double> crossings;
    for (std::size_t k = 1; k < samples.size() / 2; ++k) {
        const float before = samples[2 * (k - 1)], now = samples[2 * k];
        if (before < 0 && now >= 0) crossings.push_back(double(k - 1) + double(-before) / double(now - before));
    }
    if (crossings.size() < 3) return {};
    std::vector<double> periods;
    for (std::size_t j = 1; j < crossings.size(); ++j) periods.push_back(crossings[j] - crossings[j - 1]);
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    ToneHeard tone;
    tone.pitch = rate / usual;
    std::size_t bestFirst = 0, bestLast = 0, first = 0;
    for (std::size_t j = 0; j < periods.size(); ++j) {
        if (std::fabs(periods[j] - usual) > 0.05 * usual) {
            ++tone.glitches;
            first = j + 1;
        } else if (j + 1 - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = j + 1;
        }
    }
    const double from = crossings[bestFirst], to = crossings[bestLast];
    if (to <= from) return tone;
    tone.steadySeconds = (to - from) / rate;
    return tone;
}

TEST_F(WebMicrophone, APagesToneOnAirComesOutOfTheVirtualMicrophoneAtPitch) {
    if (!pipewire) GTEST_SKIP() << "PipeWire or pw-record is missing";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(startMicrophone()) << "the virtual microphone did not appear";

    test::FixtureServer server;
    server.add("/tone", R"(<html><body style='margin:0;background:#3366cc'><script>
        var c = new AudioContext(); var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    WebDeck& deck = openOnAir(server.url("/tone"));
    ASSERT_EQ(deck.currentURL(), server.url("/tone"));
    ASSERT_FALSE(deck.page()->isLoading());
    const auto samples = recordMicrophone("web-microphone");

    // The tone at its level and pitch, from the moment the page is on air. Under heavy load the
    // page's sound reaches the desk in bursts and the recording has glitches; they are told, not
    // failed on.
    ASSERT_GT(samples.size(), 2u * 48000) << "pw-record heard less than a second";
    const ToneHeard tone = toneIn(samples, 48000);
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 0.5, 0.1) << "the tone at its level";
    EXPECT_NEAR(tone.pitch, 440, 2);
    EXPECT_GT(soundingShare(samples), 0.5) << "the tone came only now and then";
    std::printf("virtual microphone: %.2f Hz, longest steady stretch %.2f s, %d glitches in %.1f s, %.0f %% sounding\n", tone.pitch,
                tone.steadySeconds, tone.glitches, double(samples.size()) / 2 / 48000, 100 * soundingShare(samples));
}

// A page reloaded on air after it played a while is heard again from its new start, not only
// once its new sound has run as long as the old had. The site answers the reload slowly, so the
// old document keeps sending its sound after the new load began.
TEST_F(WebMicrophone, APageReloadedOnAirIsHeardAtOnce) {
    if (!pipewire) GTEST_SKIP() << "PipeWire or pw-record is missing";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(startMicrophone()) << "the virtual microphone did not appear";
    test::FixtureServer server;
    server.add("/tone", R"(<html><body style='margin:0;background:#3366cc'><script>
        var c = new AudioContext(); var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    WebDeck& deck = openOnAir(server.url("/tone"));
    ASSERT_FALSE(deck.page()->isLoading());
    // The page plays a while: longer than the recording below, so a reloaded page taken for the
    // old one would stay unheard through all of it.
    settleUntil([] { return false; }, 7s);

    server.delay("/tone", 1500);
    bool reloaded = false;
    const Connection ended = deck.onLoadEnd.connect([&](bool ok) { reloaded = ok; });
    deck.page()->reload();
    ASSERT_TRUE(settleUntil([&] { return reloaded; }, 60s));
    const auto samples = recordMicrophone("web-reload");
    ASSERT_GT(samples.size(), 2u * 48000) << "pw-record heard less than a second";
    EXPECT_NEAR(toneIn(samples, 48000).pitch, 440, 2);
    EXPECT_GT(soundingShare(samples), 0.5) << "the reloaded page was heard only now and then";
}

// A page's own media element waits for the operator. A press is the operator's gesture: on the
// element's own play button, or anywhere on the page for an element that plays by itself. Then it
// plays on, and its sound reaches the virtual microphone like any page sound, also from another
// site that lets pages read it. Another site's media that may not be read plays on the page
// unheard, and the status line says so.
struct MediaCase {
    const char* name;
    const char* attributes;  // of the <audio> element besides its source
    bool otherSite;          // the sound comes from another site (origin) than the page
    bool readable;           // that site lets pages read it
    bool pressPlayButton;    // else a press in the page's middle
};

void PrintTo(const MediaCase& c, std::ostream* out) { *out << c.name; }

class WebMicrophoneMedia : public WebMicrophone, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(WebMicrophoneMedia, APagesAudioElementPlaysAfterAPressAndIsHeard) {
    const MediaCase& c = GetParam();
    if (!pipewire) GTEST_SKIP() << "PipeWire or pw-record is missing";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(startMicrophone()) << "the virtual microphone did not appear";

    // One second of 660 Hz at half level: whole periods, so the loop is seamless.
    std::vector<float> tone(2 * 48000);
    for (std::size_t k = 0; k < tone.size() / 2; ++k)
        tone[2 * k] = tone[2 * k + 1] = 0.5f * float(std::sin(2 * M_PI * 660 * double(k) / 48000));
    const auto wav = test::makeTempDir("web-audio-element") / "tone.wav";
    ASSERT_TRUE(test::writeFloatWav(wav, tone));
    std::string bytes;
    ASSERT_TRUE(Paths::readFile(wav, bytes));
    test::FixtureServer server;
    server.add("/tone.wav", bytes, "audio/wav");
    if (c.readable) server.allowReading("/tone.wav");
    // The same server under another name is another site.
    std::string source = "/tone.wav";
    const std::string otherSite = "localhost:" + std::to_string(server.port());
    if (c.otherSite) source = "http://" + otherSite + "/tone.wav";
    // The element's own controls at the page's top left; the title tells whether it plays.
    server.add("/element", std::string(R"(<html><body style='margin:0;background:#3366cc'>
        <audio id='a' src=')") + source + "' " + c.attributes +
                               R"( style='position:fixed;left:0;top:0;width:300px;height:54px'></audio>
        <script>
        var a = document.getElementById('a');
        setInterval(function () { document.title = 'paused:' + a.paused; }, 200);
        </script></body></html>)");
    WebDeck& deck = openOnAir(server.url("/element"));
    ASSERT_TRUE(settleUntil([&] { return deck.page()->title() == "paused:true"; }, 30s))
        << "before any touch the element waits: " << deck.page()->title();

    WebPageView* view = deck.view();
    ASSERT_TRUE(view && view->width() > 8);
    // The engine takes input a moment after the page first shows: a press that changed nothing
    // in 10 s is repeated (sooner could press pause on a slow machine).
    QElapsedTimer sinceClick;
    ASSERT_TRUE(settleUntil([&] {
        if (deck.page()->title() == "paused:false") return true;
        if (!sinceClick.isValid() || sinceClick.elapsed() > 10000) {
            // The play button, 22 x 27 page pixels in from the controls' corner.
            const QRectF r = view->pictureRect();
            const double k = r.width() / deck.page()->width();
            const QPoint at = c.pressPlayButton ? QPoint(int(r.left() + 22 * k), int(r.top() + 27 * k)) : r.center().toPoint();
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
            sinceClick.start();
        }
        return false;
    }, 90s)) << "after a press the element plays: " << deck.page()->title();
    // It keeps playing.
    settleUntil([] { return false; }, 2s);
    EXPECT_EQ(deck.page()->title(), "paused:false");

    // On two starved cores the page's sound can come in bursts for a while: a heard element is
    // listened to again, at most three times, until it sounds most of the time.
    const bool heard = !c.otherSite || c.readable;
    auto samples = recordMicrophone("web-audio-element");
    for (int again = 0; heard && again < 2 && soundingShare(samples) <= 0.5; ++again) samples = recordMicrophone("web-audio-element");
    ASSERT_GT(samples.size(), 2u * 48000) << "pw-record heard less than a second";
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    auto* bar = windowPart<MainStatusBar>("statusBar");
    ASSERT_TRUE(bar);
    const std::string said = bar->message()->text().toStdString(), unheard = L10n::t("web.sound.unheard", otherSite);
    if (heard) {
        EXPECT_NEAR(peak, 0.5, 0.1) << "the element's sound at its level";
        EXPECT_NEAR(toneIn(samples, 48000).pitch, 660, 3);
        EXPECT_GT(soundingShare(samples), 0.5) << "the element was heard only now and then";
        EXPECT_NE(said, unheard);
    } else {
        EXPECT_LT(peak, 0.01) << "a site's media it keeps from being read is not in the program";
        EXPECT_EQ(said, unheard);
        EXPECT_NE(said.find(otherSite), std::string::npos) << "the status line says whose sound is missing: " << said;
    }
    EXPECT_EQ(deck.page()->title(), "paused:false");
    // The line goes with the page it was said of.
    server.add("/next", "<html><body></body></html>");
    deck.load(server.url("/next"));
    EXPECT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/next") && bar->message()->text().toStdString() != unheard; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Cases, WebMicrophoneMedia,
                         ::testing::Values(MediaCase {"OwnPlayButton", "autoplay loop controls", false, false, true},
                                           MediaCase {"PressOnThePage", "autoplay loop", false, false, false},
                                           MediaCase {"AnotherSiteThatLetsItBeRead", "autoplay loop controls", true, true, true},
                                           MediaCase {"AnotherSiteThatKeepsIt", "autoplay loop controls", true, false, true}),
                         [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvessa
