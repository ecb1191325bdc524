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
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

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

// The pitch of a stereo float recording's left side from its rising zero crossings, placed
// between samples, over `frames` frames from `start`.
double pitchOf(const std::vector<float>& samples, std::size_t start, std::size_t frames, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t k = start + 1; k < start + frames; ++k) {
        const float before = samples[2 * (k - 1)], now = samples[2 * k];
        if (before < 0 && now >= 0) {
            const double at = double(k - 1) + double(-before) / double(now - before);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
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
    settleUntil([] { return false; }, 4s);
    recorder->signal(SIGINT);
    recorder->waitFor(5s);
    const auto samples = test::readFloatWav(file).value_or(std::vector<float> {});

    // From the tone's start on, a second of it: loud and at 440 Hz.
    std::size_t first = 0;
    while (first * 2 < samples.size() && std::fabs(samples[first * 2]) < 0.05f) ++first;
    const std::size_t start = first + 4800, frames = 48000;
    ASSERT_LE((start + frames) * 2, samples.size())
        << "the tone began only at frame " << first << " of " << samples.size() / 2;
    double energy = 0;
    for (std::size_t k = start; k < start + frames; ++k) energy += double(samples[2 * k]) * samples[2 * k];
    EXPECT_GT(std::sqrt(energy / frames), 0.1) << "the tone is heard at its level";
    EXPECT_NEAR(pitchOf(samples, start, frames, 48000), 440, 2);
}

} // namespace
} // namespace korvessa
