// The desk against a real PipeWire daemon and session manager started for the test.

#include "PipeWireTestDaemon.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace korvessa;

namespace {

using Bus = KorvessaAudioBus;

struct Listener {
    std::map<KorvessaAudioBus, float> loudest;
    std::atomic<float> mixPeak {0};
    std::atomic<int> mixSteps {0};

    void attach(AudioDesk& desk) {
        desk.onBusLevels = [this](const std::map<KorvessaAudioBus, float>& levels) {
            for (auto [bus, peak] : levels) loudest[bus] = std::max(loudest[bus], peak);
        };
        desk.setOnMix([this](std::span<const float> mix) {
            float peak = 0;
            for (float x : mix) peak = std::max(peak, std::fabs(x));
            if (peak > mixPeak.load()) mixPeak = peak;
            ++mixSteps;
        });
    }
};

bool drainUntil(const std::function<bool()>& pred, int ms) {
    return DispatchQueue::main().drainUntil(pred, std::chrono::milliseconds(ms));
}

class PipeWireDesk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("pipewire") || !test::haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
        daemon = std::make_unique<test::PipeWireTestDaemon>();
        ASSERT_TRUE(daemon->running());
        ASSERT_TRUE(daemon->createNode("test-speakers", "Audio/Sink", "Test Speakers"));
    }
    void TearDown() override {
        if (desk) desk->stop();
        DispatchQueue::main().drain();
        desk.reset();
        players.clear();
        daemon.reset();
    }
    std::unique_ptr<test::PipeWireTestDaemon> daemon;
    std::shared_ptr<AudioDesk> desk;
    std::vector<std::unique_ptr<ChildProcess>> players;
};

} // namespace

// Another program plays a tone into a capture source; the desk takes that source as its
// microphone, and the input hub takes a second one onto a camera bus. Both tones reach their
// buses, the meters and the program mix.
TEST_F(PipeWireDesk, ToneInACaptureSourceReachesItsBusAndTheMeters) {
    ASSERT_TRUE(daemon->createNode("test-mic", "Audio/Source/Virtual", "Test Microphone"));
    ASSERT_TRUE(daemon->createNode("test-cam-audio", "Audio/Source/Virtual", "Studio Cam Audio"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");
    desk = AudioDesk::make();
    desk->setNoiseOn(false);
    Listener listener;
    listener.attach(*desk);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    EXPECT_EQ(desk->uidOf(desk->micDevice()), "test-mic");

    AudioInputHub hub([d = desk] { return d->session(); });
    std::weak_ptr<AudioDesk> weak = desk;
    hub.onAudio = [weak](KorvessaAudioBus bus, std::span<const float> block, double rate) {
        if (auto d = weak.lock()) d->ingestLive(block, rate, bus);
    };
    auto choices = AudioInputHub::available(*desk->session());
    EXPECT_EQ(AudioInputHub::suggestion("Studio Cam Pro", choices), std::optional<std::string>("test-cam-audio"));
    hub.use(Bus::camera1, "test-cam-audio");
    ASSERT_TRUE(hub.captures(Bus::camera1));

    players.push_back(daemon->playTone("tone-mic", "test-mic", 6));
    players.push_back(daemon->playTone("tone-cam", "test-cam-audio", 6));
    bool heard = drainUntil([&] { return listener.loudest[Bus::mic] > 0.2f && listener.loudest[Bus::camera1] > 0.2f; }, 10000);
    EXPECT_TRUE(heard) << "mic " << listener.loudest[Bus::mic] << " camera1 " << listener.loudest[Bus::camera1];
    EXPECT_GT(listener.mixPeak.load(), 0.3f);
    EXPECT_EQ(listener.loudest[Bus::mic2], 0.0f);
    hub.stopAll();
}

// No capture source at all: the desk's own clock still runs the mix, so what the default
// output plays (another program's tone) reaches the desktop bus and the program mix.
TEST_F(PipeWireDesk, WithoutAMicrophoneTheDesktopStillReachesTheProgramMix) {
    desk = AudioDesk::make();
    Listener listener;
    listener.attach(*desk);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->session() != nullptr; }, 5000));
    EXPECT_TRUE(desk->inputDevices().empty());
    players.push_back(daemon->playTone("tone-desktop", "", 6));
    bool heard = drainUntil([&] { return listener.loudest[Bus::desktop] > 0.2f && listener.mixPeak.load() > 0.2f; }, 10000);
    EXPECT_TRUE(heard) << "desktop " << listener.loudest[Bus::desktop] << " mix " << listener.mixPeak.load();
    EXPECT_FALSE(desk->microphoneRunning());
    // The clock keeps stepping at 10 ms blocks.
    int before = listener.mixSteps.load();
    EXPECT_TRUE(drainUntil([&] { return listener.mixSteps.load() >= before + 40; }, 2000));
}
