// The desk's side of the virtual audio device without a sound server: the mix in the
// microphone ring, the speaker gate, and the user unit's installation through systemctl.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"

#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace korvessa;
using Bus = KorvessaAudioBus;

TEST(VirtualMicrophoneRing, MixStepsLandInTheRingAndTheSpeakerGateFollowsTheSwitch) {
    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    // Three steps of a quiet effects bus: 1440 frames of 0.1 on both sides.
    for (int step = 0; step < 3; ++step) {
        desk->ingestProgram(std::vector<float>(960, 0.1f), 48000, Bus::effects);
        desk->emit(std::vector<float>(480, 0.0f));
    }
    // The device reads 960 frames behind the writer, at a 480-frame period: what the last two
    // steps wrote.
    std::vector<float> heard(2 * 480, -1.0f);
    for (std::uint64_t at : {0u, 480u}) {
        KorvessaMicRead(heard.data(), 480, at);
        for (float x : heard) ASSERT_FLOAT_EQ(x, 0.1f);
    }

    // Switched off, the virtual microphone gets nothing more.
    desk->virtualMicOn = false;
    desk->ingestProgram(std::vector<float>(960, 0.3f), 48000, Bus::effects);
    desk->emit(std::vector<float>(480, 0.0f));
    KorvessaMicRead(heard.data(), 480, 960);
    EXPECT_FLOAT_EQ(heard[0], 0.0f) << "past the writer: silence";

    // The speaker gate: what plays into the virtual speaker is kept only while it is on.
    ASSERT_EQ(KorvessaSpeakerOpenWriter(), 1);
    const std::vector<float> played(2 * 256, 0.5f);
    std::vector<float> drained(2 * 1024);
    for (bool on : {false, true, false}) {
        desk->setVirtualSpeakerOn(on);
        KorvessaSpeakerDrainReset();
        KorvessaSpeakerDrain(drained.data(), 1024);
        KorvessaSpeakerWrite(played.data(), 256);
        EXPECT_EQ(KorvessaSpeakerDrain(drained.data(), 1024), on ? 256u : 0u) << "speaker on " << on;
        EXPECT_EQ(desk->virtualSpeakerOn.load(), on);
    }
}

namespace {

// systemctl as seen from the installer: writes each call's arguments to a log and fails
// the call whose second argument is `failing`.
std::filesystem::path fakeSystemctl(const std::filesystem::path& dir, const std::string& failing) {
    auto script = dir / "systemctl";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (dir / "calls").string() << "'\n"
                          << "[ \"$2\" = '" << failing << "' ] && exit 5\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

TEST(VirtualAudioInstaller, WithAUserManagerTheUnitIsWrittenEnabledAndRestartedOnce) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    auto dir = test::makeTempDir("systemctl");
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return true; };
    options.systemctl = fakeSystemctl(dir, "restart").string();
    auto installer = VirtualAudioInstaller::make(options);

    auto desk = AudioDesk::make();
    desk->setDriverInstaller(installer);
    std::vector<std::string> status;
    const Connection statusLink = desk->onStatus.connect([&](const std::string& text) { status.push_back(text); });
    auto finished = [&] { return !desk->isInstalling(); };

    // A failing step is a failed installation: reported, and not offered again for this build.
    desk->installDriverIfNeeded();
    ASSERT_TRUE(DispatchQueue::main().drainUntil(finished, std::chrono::seconds(20)));
    EXPECT_FALSE(desk->installed());
    EXPECT_NE(status.back().find("was not installed"), std::string::npos);
    const std::vector<std::string> sequence {"--user daemon-reload", "--user enable korvessa-audio.service",
                                             "--user restart korvessa-audio.service"};
    EXPECT_EQ(lines(dir / "calls"), sequence);
    EXPECT_TRUE(UserDefaults::standard().contains("korvessa.driver.autoInstall.declined"));

    // The install command: every step succeeds; the unit runs the module where the build put it.
    options.systemctl = fakeSystemctl(dir, "none").string();
    installer = VirtualAudioInstaller::make(options);
    desk->setDriverInstaller(installer);
    std::filesystem::remove(dir / "calls");
    desk->installDriver(false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil(finished, std::chrono::seconds(20)));
    EXPECT_TRUE(desk->installed());
    EXPECT_NE(status.back().find("are installed"), std::string::npos);
    EXPECT_EQ(lines(dir / "calls"), sequence);
    EXPECT_TRUE(KorvessaAudioInstall::isInstalled());
    EXPECT_EQ(desk->driverInstaller()->installedDriver(), VirtualAudioInstaller::bundledModule());

    // Installed from this build: the launch check leaves it alone.
    std::filesystem::remove(dir / "calls");
    desk->installDriverIfNeeded();
    DispatchQueue::main().drain();
    EXPECT_FALSE(desk->isInstalling());
    EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}
