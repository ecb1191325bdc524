// A page's tone on air in the running studio comes out of "Korvessa Virtual Microphone" at its
// pitch: private PipeWire with the studio's virtual audio device, pw-record as the listener.

#include "../../KorvessaAudio/WavFile.hpp"
#include "../../KorvessaWeb/FixtureServer.hpp"
#include "WebOnAir.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// The engine is set up before the fixture makes the application.
struct PrepareWebEngineForMicrophone : ::testing::Environment {
    void SetUp() override { WebRuntime::prepare(WebRuntime::currentSetup()); }
};
const auto* const microphoneEngine = ::testing::AddGlobalTestEnvironment(new PrepareWebEngineForMicrophone);

class WebMicrophone : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        for (const char* program : {"pipewire", "wireplumber", "pw-record"})
            if (!test::haveProgram(program)) return;
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire = std::make_unique<test::PrivatePipeWire>(options);
        pipewireError = pipewire->start();
    }
    void TearDown() override {
        // The device goes before its daemon.
        if (installer) installer->stop();
        StudioFixture::TearDown();
        installer.reset();
    }
    std::string pipewireError = "not started";
    std::shared_ptr<VirtualAudioInstaller> installer;
};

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
    // The device as its own process on the private daemon (no user service manager here).
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    installer = VirtualAudioInstaller::make(options);
    AudioDesk& desk = *delegate->audioDesk;
    desk.driverInstaller = installer->hooks();
    desk.installDriverIfNeeded();
    ASSERT_TRUE(settleUntil([&] { return desk.installed() && !desk.isInstalling() && desk.device(VirtualAudioDevices::kMicrophoneUid); },
                            30s))
        << "the virtual microphone did not appear";

    test::FixtureServer server;
    server.add("/tone", R"(<html><body style='margin:0;background:#3366cc'><script>
        var c = new AudioContext(); var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    WebSources& web = *delegate->web;
    WebDeck& deck = web.shownDeck ? *web.shownDeck() : *web.deck;
    web.open(server.url("/tone"));
    test::putAloneOnAir(*delegate->program, StageFill::web());
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/tone") && deck.page() && !deck.page()->isLoading(); }, 60s));

    const auto file = test::makeTempDir("web-microphone") / "mic.wav";
    auto recorder = pipewire->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000",
                                     "--channels", "2", "--format", "f32", file.string()});
    ASSERT_TRUE(recorder);
    std::error_code ec;
    settleUntil([&] { return std::filesystem::file_size(file, ec) >= 44 + 4096 || recorder->tryWait(); }, 10s);
    settleUntil([] { return false; }, 5s);
    recorder->signal(SIGINT);
    recorder->waitFor(5s);
    const auto samples = test::readFloatWav(file).value_or(std::vector<float> {});

    // The tone at its level and pitch. Under heavy load the page's sound reaches the desk in
    // bursts and the recording has glitches; they are told, not failed on.
    ASSERT_GT(samples.size(), 2u * 48000) << "pw-record heard less than a second";
    const ToneHeard tone = toneIn(samples, 48000);
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 0.5, 0.1) << "the tone at its level";
    EXPECT_NEAR(tone.pitch, 440, 2);
    std::printf("virtual microphone: %.2f Hz, longest steady stretch %.2f s, %d glitches in %.1f s\n", tone.pitch,
                tone.steadySeconds, tone.glitches, double(samples.size()) / 2 / 48000);
}

} // namespace
} // namespace korvessa
