// A measurement, not a test (run with --gtest_also_run_disabled_tests): a tone the default
// source hears, mixed by the desk and recorded from the virtual microphone for 60 s while
// every core spins. Prints the gaps in the recording; pw-top's screen at the end (its ERR
// column counts the xruns of each node) goes to KORVESSA_PWTOP_LOG when that is set.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "PipeWireDeskSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace korvessa;
using namespace korvessa::test;

TEST(LoadMeasure, DISABLED_VirtualMicrophoneGapsWithEveryCoreBusy) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    PrivatePipeWire daemon;
    ASSERT_EQ(daemon.start(), "");
    ASSERT_TRUE(createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    ASSERT_EQ(daemon.tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                           "{ \"name\": \"test-mic\" }", "Spa:String:JSON"}),
              0);
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    auto installer = VirtualAudioInstaller::make(options);
    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    desk->setDriverInstaller(installer);
    desk->start();
    desk->installDriverIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return desk->installed() && !desk->isInstalling(); }, 20000));
    ASSERT_TRUE(drainUntil([&] { return desk->device(VirtualAudioDevices::kMicrophoneUid).has_value(); }, 10000));
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning(); }, 8000));
    auto player = playTone(daemon, "tone-voice", "test-mic", 80, 440);
    drainUntil([] { return false; }, 2000);

    std::vector<std::unique_ptr<ChildProcess>> spinners;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
        spinners.push_back(daemon.spawn({"sh", "-c", "while :; do :; done"}));
    std::unique_ptr<ChildProcess> top;
    std::thread topper;
    if (const char* log = std::getenv("KORVESSA_PWTOP_LOG")) {
        topper = std::thread([&, path = std::string(log)] {
            std::this_thread::sleep_for(std::chrono::seconds(57));
            top = daemon.spawn({"script", "-qfec", "pw-top", path}, {"TERM=xterm", "COLUMNS=160", "LINES=50"});
        });
    }
    auto samples = recordVirtualMicrophone(daemon, std::chrono::milliseconds(60000));
    if (topper.joinable()) topper.join();
    if (top) {
        top->signal(SIGTERM);
        top->waitFor(std::chrono::seconds(3));
    }
    spinners.clear();

    std::size_t first = 0;
    while (first * 2 < samples.size() && samples[first * 2] == 0.0f) ++first;
    std::size_t run = 0, gaps = 0, longest = 0, silent = 0, over20 = 0;
    for (std::size_t k = first * 2; k + 1 < samples.size(); k += 2) {
        if (samples[k] == 0.0f && samples[k + 1] == 0.0f) {
            ++run;
            ++silent;
            continue;
        }
        if (run > 0) {
            ++gaps;
            if (run > 960) ++over20;
            longest = std::max(longest, run);
        }
        run = 0;
    }
    std::printf("MEASURE recorded %.1f s; silent runs %zu (over 20 ms: %zu), longest %.1f ms, silent in all %.1f ms\n",
                static_cast<double>(samples.size() / 2 - first) / 48000.0, gaps, over20, longest / 48.0, silent / 48.0);
    player.reset();
    desk->stop();
    installer->stop();
    DispatchQueue::main().drain();
}
