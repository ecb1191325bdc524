// The desk against a real PipeWire daemon and session manager started for the test.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "Korvessa/AudioDesk/VirtualAudioActivity.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaAudio/WavFile.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/MachineStalls.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Retake.hpp"
#include "Support/TestEnvironment.hpp"
#include "PipeWireDeskSupport.hpp"
#include "Support/DeskTaps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <regex>
#include <set>
#include <map>
#include <utility>

using namespace korvessa;
using namespace korvessa::test;

namespace {

using Bus = KorvessaAudioBus;

struct Listener {
    std::map<KorvessaAudioBus, float> loudest;
    std::atomic<float> mixPeak {0};
    std::atomic<int> mixSteps {0};

    AudioDesk* attached = nullptr;
    Connection levels;
    // The desk outlives the listener: it stops hearing from this one when it goes.
    ~Listener() {
        if (!attached) return;
        attached->listen(std::shared_ptr<MixListener>());
        levels.disconnect();
    }
    void attach(AudioDesk& desk) {
        attached = &desk;
        levels = desk.onBusLevels.connect([this](const std::map<KorvessaAudioBus, float>& levels) {
            for (auto [bus, peak] : levels) loudest[bus] = std::max(loudest[bus], peak);
        });
        desk.listen(test::tap<test::MixTap>([this](const MixBlock& block) {
            float peak = 0;
            for (float x : block.samples) peak = std::max(peak, std::fabs(x));
            if (peak > mixPeak.load()) mixPeak = peak;
            ++mixSteps;
        }));
    }
};

class PipeWireDesk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("pipewire") || !test::haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
        daemon = std::make_unique<test::PrivatePipeWire>();
        const std::string error = daemon->start();
        ASSERT_TRUE(daemon->running()) << error;
        ASSERT_TRUE(createNode(*daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    }
    void TearDown() override {
        if (desk) desk->stop();
        DispatchQueue::main().drain();
        desk.reset();
        players.clear();
        daemon.reset();
    }
    std::unique_ptr<test::PrivatePipeWire> daemon;
    std::shared_ptr<AudioDesk> desk;
    std::vector<std::unique_ptr<ChildProcess>> players;
};

} // namespace

// Another program plays a tone into a capture source; the desk takes that source as its
// microphone, and the input hub takes a second one onto a camera bus. Both tones reach their
// buses, the meters and the program mix.
TEST_F(PipeWireDesk, ToneInACaptureSourceReachesItsBusAndTheMeters) {
    ASSERT_TRUE(createNode(*daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    ASSERT_TRUE(createNode(*daemon, "test-cam-audio", "Audio/Source/Virtual", "Studio Cam Audio"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");
    desk = AudioDesk::make();
    desk->setNoiseOn(false);
    Listener listener;
    listener.attach(*desk);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    EXPECT_EQ(desk->uidOf(desk->micDevice()), "test-mic");

    AudioInputHub hub([d = desk] { return d->session(); }, std::make_shared<DeskLiveInputs>(desk));
    auto choices = AudioInputHub::available(*desk->session());
    EXPECT_EQ(AudioInputHub::suggestion("Studio Cam Pro", choices), std::optional<std::string>("test-cam-audio"));
    hub.use(Bus::camera1, "test-cam-audio");
    ASSERT_TRUE(hub.captures(Bus::camera1));

    players.push_back(playTone(*daemon, "tone-mic", "test-mic", 6));
    players.push_back(playTone(*daemon, "tone-cam", "test-cam-audio", 6));
    const auto heard = drainUntil([&] { return listener.loudest[Bus::mic] > 0.2f && listener.loudest[Bus::camera1] > 0.2f; }, 10000);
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
    players.push_back(playTone(*daemon, "tone-desktop", "", 6));
    const auto heard = drainUntil([&] { return listener.loudest[Bus::desktop] > 0.2f && listener.mixPeak.load() > 0.2f; }, 10000);
    EXPECT_TRUE(heard) << "desktop " << listener.loudest[Bus::desktop] << " mix " << listener.mixPeak.load();
    EXPECT_FALSE(desk->microphoneRunning());
    // The clock keeps stepping at 10 ms blocks.
    int before = listener.mixSteps.load();
    EXPECT_TRUE(drainUntil([&] { return listener.mixSteps.load() >= before + 40; }, 2000));
    // A movie's sound asks for a microphone with every block; with none to be had the tries
    // stay a couple a second.
    const std::uint64_t tries = desk->microphoneAttempts();
    const std::vector<float> block(960, 0.1f);
    DispatchQueue::main().drainUntil(
        [&] {
            desk->ingestProgram(block, 48000, Bus::media);
            return false;
        },
        std::chrono::milliseconds(2000));
    EXPECT_LE(desk->microphoneAttempts() - tries, 2000u / AudioDesk::microphoneRetryDelay.count() + 2);
}

// The sound of a program shown on a screen source reaches the game bus, also when the program
// starts after it was chosen; programs that were not chosen stay off it.
TEST_F(PipeWireDesk, AChosenProgramsSoundReachesTheGameBus) {
    desk = AudioDesk::make();
    desk->setNoiseOn(false);
    Listener listener;
    listener.attach(*desk);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->session() != nullptr; }, 5000));
    desk->setGameApps({"not-playing-anything"});
    players.push_back(playTone(*daemon, "tone-other", "", 3));
    drainUntil([&] { return listener.loudest[Bus::desktop] > 0.2f; }, 5000);
    EXPECT_EQ(listener.loudest[Bus::game], 0.0f);
    desk->setGameApps({"pw-cat"});  // the tone's program (pw-play is pw-cat), by its executable's name
    EXPECT_TRUE(drainUntil([&] { return listener.loudest[Bus::game] > 0.2f; }, 10000)) << listener.loudest[Bus::game];
    players.clear();
    listener.loudest[Bus::game] = 0;
    players.push_back(playTone(*daemon, "tone-later", "", 6));  // starts after the choice
    EXPECT_TRUE(drainUntil([&] { return listener.loudest[Bus::game] > 0.2f; }, 10000)) << listener.loudest[Bus::game];

    // Heard once: the desktop bus leaves out the programs the game bus takes (past the moment
    // a new program's stream is first sorted, a few tenths of a second).
    int steps = listener.mixSteps.load();
    drainUntil([&] { return listener.mixSteps.load() >= steps + 60; }, 3000);
    listener.loudest[Bus::game] = listener.loudest[Bus::desktop] = 0;
    steps = listener.mixSteps.load();
    EXPECT_TRUE(drainUntil([&] { return listener.loudest[Bus::game] > 0.2f && listener.mixSteps.load() >= steps + 100; }, 5000))
        << listener.loudest[Bus::game];
    EXPECT_LT(listener.loudest[Bus::desktop], 0.01f);
}

// A tap of everything except one program takes every other program's sound, including a
// program that starts later, and never the one left out.
TEST_F(PipeWireDesk, ATapOfEverythingButOneProgramLeavesThatProgramOut) {
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    players.push_back(playTone(*daemon, "tone-kept-out", "", 8));
    players.push_back(playTone(*daemon, "tone-taken", "", 8));
    std::optional<PwNodeInfo> out, taken;
    ASSERT_TRUE(drainUntil([&] {
        out = session->nodeNamed("tone-kept-out");
        taken = session->nodeNamed("tone-taken");
        return out && taken && session->ports(out->id).size() >= 2 && session->ports(taken->id).size() >= 2;
    }, 8000));
    std::atomic<float> loudest {0};
    auto made = AudioProcessTap::make(session, AudioProcessTap::Scope::everythingExcept({out->id}),
                                      [&](std::span<const float> stereo, double) {
                                          for (float x : stereo) loudest = std::max(loudest.load(), std::fabs(x));
                                      });
    ASSERT_TRUE(made) << made.error().detail;
    auto tap = std::move(*made);
    EXPECT_TRUE(drainUntil([&] { return tap->linkCount() == 2; }, 5000)) << tap->linkCount();
    EXPECT_TRUE(drainUntil([&] { return loudest.load() > 0.2f; }, 5000)) << loudest.load();
    players.push_back(playTone(*daemon, "tone-later", "", 8));
    EXPECT_TRUE(drainUntil([&] { return tap->linkCount() == 4; }, 8000)) << tap->linkCount();
    tap->stop();
}

// The studio's tap of what the default output plays is its own: the session manager neither
// lists it nor lets a program aimed at it by name play into it, it has no ports to record
// from, and it still hears everything the output plays.
TEST_F(PipeWireDesk, TheAudioTapIsPrivateToTheStudio) {
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    ASSERT_TRUE(drainUntil([&] { return session->defaultSinkName() == "test-speakers"; }, 8000));
    std::atomic<float> loudest {0};
    auto made = AudioProcessTap::make(session, AudioProcessTap::Scope::everythingExcept({}), [&](std::span<const float> stereo, double) {
        for (float x : stereo) loudest = std::max(loudest.load(), std::fabs(x));
    });
    ASSERT_TRUE(made) << made.error().detail;
    auto tap = std::move(*made);

    // The graph as another client sees it: the tap's node, its ports, and who links into it.
    struct Seen {
        std::string name, mediaClass;
        int id = -1, inputPorts = 0, outputPorts = 0;
        std::set<std::string> feeders;  // names of the nodes linked into the tap
    };
    auto look = [&]() -> std::optional<Seen> {
        const auto graph = daemon->dump();
        if (!graph) return std::nullopt;
        std::map<int, std::string> names;
        std::optional<int> tapID;
        Seen seen;
        for (const auto& object : *graph) {
            const auto props = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
            if (object.value("type", "") != "PipeWire:Interface:Node") continue;
            names[object.value("id", -1)] = props.value("node.name", "");
            if (props.value("node.description", "") == "Korvessa Audio Tap") {
                tapID = object.value("id", -1);
                seen.name = props.value("node.name", "");
                seen.mediaClass = props.value("media.class", "");
            }
        }
        if (!tapID) return std::nullopt;
        seen.id = *tapID;
        for (const auto& object : *graph) {
            const auto info = object.value("info", nlohmann::json::object());
            const auto props = info.value("props", nlohmann::json::object());
            if (object.value("type", "") == "PipeWire:Interface:Port" && props.value("node.id", -1) == *tapID)
                ++(props.value("port.direction", "") == "out" ? seen.outputPorts : seen.inputPorts);
            if (object.value("type", "") == "PipeWire:Interface:Link" && info.value("input-node-id", -1) == *tapID)
                seen.feeders.insert(names[info.value("output-node-id", -1)]);
        }
        return seen;
    };
    std::optional<Seen> before;
    ASSERT_TRUE(drainUntil([&] { return (before = look()) && before->inputPorts == 2; }, 15000));
    for (const char* offered : {"Audio/", "Video/", "Stream/"}) EXPECT_NE(before->mediaClass.rfind(offered, 0), 0u) << before->mediaClass;
    EXPECT_EQ(before->outputPorts, 0);
    const auto status = daemon->run({"wpctl", "status"});
    ASSERT_TRUE(status && status->status == 0);
    // wpctl lists a node as its id, a dot and its name.
    EXPECT_FALSE(std::regex_search(status->out, std::regex("(^|\\s)" + std::to_string(before->id) + "\\.\\s"))) << status->out;
    EXPECT_TRUE(drainUntil([&] { return tap->linkCount() == 2; }, 8000)) << tap->linkCount();

    // A player aimed at the tap by name plays to the default output instead, where the tap
    // hears it through the output's monitor.
    const auto wav = writeTone("aimed", 8);
    players.push_back(daemon->spawn({"pw-play", "--target", before->name, "-P", "{ node.name = aimed }", wav.string()}));
    ASSERT_TRUE(players.back());
    EXPECT_TRUE(drainUntil([&] { return loudest.load() > 0.2f; }, 8000)) << loudest.load();
    const auto after = look();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->feeders, (std::set<std::string> {"test-speakers"}));
    tap->stop();
}

// When a microphone starts while the desk's own clock runs the mix, the two hand over
// without ever running a step at the same time: the ring behind the virtual microphone takes
// one writer. The slow writer widens every overlap a missing hand-over would allow.
TEST_F(PipeWireDesk, TheClockAndTheMicrophoneNeverMixAtTheSameTime) {
    std::atomic<int> inside {0}, overlaps {0}, writes {0};
    auto port = test::tap<test::PortTap>([&](std::span<const float>) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ++writes;
        inside.fetch_sub(1);
    });
    desk = AudioDesk::make(port);
    desk->setNoiseOn(false);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return writes.load() > 5; }, 5000)) << "the clock never ran the mix";
    desk->setInputFormat({48000, 1, 32, true, false});
    const std::vector<float> block(480, 0.1f);
    const AudioDesk::InputBuffer buffer {block.data(), block.size() * sizeof(float), 1};
    // Bursts of microphone steps with gaps long enough for the clock to take over each time.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 4; ++i) {
            desk->takeInput(std::span(&buffer, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + round % 7));
        DispatchQueue::main().drain();
    }
    // The port writes into this test's counters: the desk stops before they go.
    desk->stop();
    EXPECT_EQ(overlaps.load(), 0) << "after " << writes.load() << " writes";
}


// The whole way out: the desk starts the virtual audio device as a process of its own (no
// service manager here), leaves the device's own nodes out of its inputs, and a tone it mixes
// comes out of the virtual microphone for another program to record. What another program
// plays into the virtual speaker stays out of the mix.
TEST_F(PipeWireDesk, TheMixedToneComesOutOfTheVirtualMicrophone) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    auto installer = VirtualAudioInstaller::make(options);
    desk = AudioDesk::make(VirtualMicrophonePort::ring());
    desk->setDriverInstaller(installer);
    std::vector<std::string> status;
    const Connection statusLink = desk->onStatus.connect([&](const std::string& text) { status.push_back(text); });
    desk->start();
    desk->installDriverIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return desk->installed() && !desk->isInstalling(); }, 20000)) << status.back();
    ASSERT_TRUE(drainUntil([&] {
        return desk->device(VirtualAudioDevices::kMicrophoneUid) && desk->device(VirtualAudioDevices::kSpeakerUid);
    }, 10000)) << "the device's nodes did not appear";

    // The studio's own devices are never its inputs, so with them as the only source the desk
    // opens no microphone and its own clock drives the mix.
    for (const auto& input : desk->inputDevices()) EXPECT_FALSE(AudioDesk::isStudioDevice(desk->uidOf(input.id)));
    for (const auto& choice : AudioInputHub::available(*desk->session()))
        EXPECT_FALSE(AudioDesk::isStudioDevice(choice.uid));

    std::atomic<bool> feeding {true};
    std::thread feeder([&] {
        // A 440 Hz tone at half scale on the soundboard bus, in real time.
        std::vector<float> block(2 * 480);
        std::uint64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (feeding) {
            for (std::size_t k = 0; k < 480; ++k, ++frame)
                block[2 * k] = block[2 * k + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * frame / 48000.0));
            desk->ingestProgram(block, 48000, KorvessaAudioBus::effects);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    auto samples = recordVirtualMicrophone(*daemon, std::chrono::milliseconds(2000));
    feeding = false;
    feeder.join();
    DispatchQueue::main().drain();
    EXPECT_FALSE(desk->microphoneRunning()) << "the desk opened " << desk->uidOf(desk->micDevice());

    // The second half-second onwards: the tone, at its level and pitch, the same on both sides.
    ASSERT_GT(samples.size(), 2u * 48000) << "pw-record heard less than a second";
    std::size_t first = 0;
    while (first * 2 < samples.size() && std::fabs(samples[first * 2]) < 0.05f) ++first;
    const std::size_t start = first + 12000, frames = 24000;
    ASSERT_LE((start + frames) * 2, samples.size()) << "the tone began only at frame " << first;
    double energy = 0;
    int rising = 0;
    for (std::size_t k = start; k < start + frames; ++k) {
        const float left = samples[2 * k], right = samples[2 * k + 1];
        ASSERT_FLOAT_EQ(left, right) << k;
        energy += double(left) * left;
        if (k > start && samples[2 * (k - 1)] < 0 && left >= 0) ++rising;
    }
    EXPECT_NEAR(std::sqrt(energy / frames), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(rising, 220, 6) << "about 440 Hz over half a second";

    // Another program's call played into the virtual speaker, chosen as the default output:
    // it reaches the speaker ring, and never the desktop bus (it would go back out of the
    // virtual microphone).
    Listener listener;
    listener.attach(*desk);
    ASSERT_EQ(daemon->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                            std::string("{ \"name\": \"") + VirtualAudioDevices::kSpeakerUid + "\" }", "Spa:String:JSON"}),
              0);
    ASSERT_TRUE(drainUntil([&] { return desk->session()->defaultSinkName() == VirtualAudioDevices::kSpeakerUid; }, 5000));
    KorvessaSpeakerDrainReset();
    players.push_back(playTone(*daemon, "tone-call", "", 3));
    std::vector<float> drained(2 * 48000);
    std::uint32_t heard = 0;
    float speakerPeak = 0;
    drainUntil([&] {
        std::uint32_t n = KorvessaSpeakerDrain(drained.data(), 48000);
        for (std::uint32_t k = 0; k < 2 * n; ++k) speakerPeak = std::max(speakerPeak, std::fabs(drained[k]));
        heard += n;
        return heard >= 48000 && speakerPeak > 0.2f;
    }, 8000);
    EXPECT_GT(speakerPeak, 0.2f) << heard << " frames reached the speaker ring";
    EXPECT_LT(listener.loudest[KorvessaAudioBus::desktop], 0.001f);

    // The studio sees when another program records from its virtual microphone, and when it stops.
    VirtualAudioActivity activity(desk->session());
    int changes = 0;
    const Connection changeLink = activity.onChange.connect([&] { ++changes; });
    activity.start();
    players.clear();
    ASSERT_TRUE(drainUntil([&] { return !activity.micInUse; }, 5000));
    auto recorder = daemon->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid,
                                   (test::makeTempDir("use") / "use.wav").string()});
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(drainUntil([&] { return activity.micInUse; }, 8000)) << "the recording was not seen";
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    EXPECT_TRUE(drainUntil([&] { return !activity.micInUse; }, 8000)) << "the end of the recording was not seen";
    EXPECT_GE(changes, 2);

    desk->stop();
    installer->stop();
    EXPECT_FALSE(VirtualAudioInstaller::deviceRuns());
}

namespace {

// The longest run of digital silence (both channels exactly zero), in frames.
std::size_t longestSilence(std::span<const float> stereo) {
    std::size_t longest = 0, run = 0;
    for (std::size_t k = 0; k + 1 < stereo.size(); k += 2) {
        run = stereo[k] == 0.0f && stereo[k + 1] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Where the runs of digital silence longer than 1 ms start and how long they are, for messages.
std::string silences(std::span<const float> stereo) {
    std::string out;
    std::size_t run = 0, shown = 0;
    for (std::size_t k = 0; k + 1 < stereo.size() && shown < 12; k += 2) {
        if (stereo[k] == 0.0f && stereo[k + 1] == 0.0f) {
            ++run;
            continue;
        }
        if (run > 48) {
            out += std::to_string(k / 2 - run) + "+" + std::to_string(run) + " ";
            ++shown;
        }
        run = 0;
    }
    return out;
}

// The pitch of the left channel: 48 kHz over the median length of its periods, each from one
// rising pass (below -0.05 to above 0.05) to the next; a period that spans silence is left out.
double pitchOf(std::span<const float> stereo) {
    std::vector<std::size_t> periods;
    bool low = false, silent = false;
    std::optional<std::size_t> last;
    for (std::size_t k = 0; k + 1 < stereo.size(); k += 2) {
        if (stereo[k] == 0.0f && stereo[k + 1] == 0.0f) silent = true;
        if (stereo[k] < -0.05f) low = true;
        if (low && stereo[k] > 0.05f) {
            if (last && !silent) periods.push_back(k / 2 - *last);
            last = k / 2;
            low = silent = false;
        }
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return 48000.0 / static_cast<double>(periods[periods.size() / 2]);
}

} // namespace

// A tone the default source hears, which the desk takes as its microphone, comes out of
// the virtual microphone for ten seconds on end, at its pitch: the desk's writer keeps the
// ring in real time (a writer that fell behind its reader left the device silent for good).
TEST_F(PipeWireDesk, TheMicrophonesToneComesOutOfTheVirtualMicrophoneWithoutGaps) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_TRUE(createNode(*daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    ASSERT_EQ(daemon->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                            "{ \"name\": \"test-mic\" }", "Spa:String:JSON"}),
              0);
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    auto installer = VirtualAudioInstaller::make(options);
    desk = AudioDesk::make(VirtualMicrophonePort::ring());
    desk->setNoiseOn(false);  // noise removal rightly takes a steady tone for noise
    desk->setDriverInstaller(installer);
    desk->start();
    desk->installDriverIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return desk->installed() && !desk->isInstalling(); }, 20000));
    ASSERT_TRUE(drainUntil([&] { return desk->device(VirtualAudioDevices::kMicrophoneUid).has_value(); }, 10000));
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    EXPECT_EQ(desk->uidOf(desk->micDevice()), "test-mic");

    // Long enough for three takes.
    players.push_back(playTone(*daemon, "tone-voice", "test-mic", 40, 440));
    Listener listener;
    listener.attach(*desk);
    ASSERT_TRUE(drainUntil([&] { return listener.loudest[KorvessaAudioBus::mic] > 0.05f; }, 8000)) << "the tone never reached the mix";
    // Ten seconds of the virtual microphone, and what the microphone itself hears meanwhile: on a
    // busy machine the player can starve it, and a gap it had is no fault of the desk's. A hole
    // from this machine's scheduling (PipeWire has no real-time priority here) is recorded
    // again, at most twice; a desk that falls behind leaves one every time.
    std::vector<float> samples;
    std::span<const float> heard;
    std::size_t sourceGap = 0;
    Retakes takes("ten seconds of the virtual microphone", 3);
    do {
        const auto sourceFile = makeTempDir("source") / "source.wav";
        auto sourceRecorder = daemon->spawn({"pw-record", "--target", "test-mic", "--rate", "48000", "--channels", "2",
                                             "--format", "f32", sourceFile.string()});
        samples = recordVirtualMicrophone(*daemon, std::chrono::milliseconds(10000));
        if (sourceRecorder) {
            sourceRecorder->signal(SIGINT);
            sourceRecorder->waitFor(std::chrono::seconds(5));
        }
        const auto source = readFloatWav(sourceFile).value_or(std::vector<float> {});
        // Failures end the takes here: the desk still calls the listener until it is stopped below.
        if (samples.size() <= 2u * 48000 * 9) {
            ADD_FAILURE() << "pw-record heard less than nine seconds";
            break;
        }
        std::size_t first = 0;
        while (first * 2 < samples.size() && samples[first * 2] == 0.0f) ++first;
        heard = std::span<const float>(samples).subspan(first * 2);
        if (heard.size() <= 2u * 48000 * 9) {
            ADD_FAILURE() << "the tone began only at frame " << first;
            break;
        }
        std::size_t sourceFirst = 0;
        while (sourceFirst * 2 < source.size() && source[sourceFirst * 2] == 0.0f) ++sourceFirst;
        sourceGap = sourceFirst * 2 < source.size() ? longestSilence(std::span(source).subspan(sourceFirst * 2)) : 0;
    } while (takes.again(longestSilence(heard) > std::max<std::size_t>(960, sourceGap + 960), [&] {
        return "a hole of " + std::to_string(longestSilence(heard)) + " frames, the source's own " + std::to_string(sourceGap);
    }));
    listener.levels.disconnect();  // the listener goes with this scope
    desk->listen(std::shared_ptr<MixListener>());
    players.clear();
    desk->stop();
    installer->stop();
    if (HasFailure()) return;

    EXPECT_LE(longestSilence(heard), std::max<std::size_t>(960, sourceGap + 960))
        << "a gap over 20 ms; silences at " << silences(heard) << "; in the microphone itself: " << sourceGap;
    EXPECT_NEAR(pitchOf(heard), 440.0, 4.0);
}

// Sources that appear while the studio runs: the first becomes the microphone, the default
// source is followed when it changes, the operator's own choice is kept, and everyone watching
// the devices hears of each change (the source menus list the new inputs).
TEST_F(PipeWireDesk, TheMicrophoneFollowsSourcesPluggedInWhileRunning) {
    desk = AudioDesk::make();
    desk->setNoiseOn(false);
    int changes = 0;
    auto watch = desk->watchDevices([&] { ++changes; });
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->session() != nullptr; }, 5000));
    drainUntil([] { return false; }, 500);
    EXPECT_FALSE(desk->microphoneRunning()) << "no source yet";

    auto setDefault = [&](const std::string& name) {
        return daemon->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                             "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"}) == 0;
    };
    auto opened = [&](const std::string& name) {
        return drainUntil([&] { return desk->microphoneRunning() && desk->uidOf(desk->micDevice()) == name; }, 10000);
    };
    const int before = changes;
    ASSERT_TRUE(createNode(*daemon, "late-mic", "Audio/Source/Virtual", "Late Microphone"));
    EXPECT_TRUE(opened("late-mic")) << "open: " << desk->uidOf(desk->micDevice());
    EXPECT_GT(changes, before);
    ASSERT_TRUE(drainUntil([&] {
        auto choices = AudioInputHub::available(*desk->session());
        return std::any_of(choices.begin(), choices.end(), [](const auto& c) { return c.uid == "late-mic"; });
    }, 5000));

    ASSERT_TRUE(createNode(*daemon, "usb-mic", "Audio/Source/Virtual", "USB Microphone"));
    ASSERT_TRUE(setDefault("usb-mic"));
    EXPECT_TRUE(opened("usb-mic")) << "open: " << desk->uidOf(desk->micDevice());

    // The operator's choice stays when the default moves on.
    auto late = desk->device("late-mic");
    ASSERT_TRUE(late);
    desk->selectMic(*late);
    EXPECT_TRUE(opened("late-mic"));
    ASSERT_TRUE(createNode(*daemon, "other-mic", "Audio/Source/Virtual", "Other Microphone"));
    ASSERT_TRUE(setDefault("other-mic"));
    drainUntil([] { return false; }, 1500);
    EXPECT_EQ(desk->uidOf(desk->micDevice()), "late-mic");

    // It goes away: the default source takes over.
    ASSERT_EQ(daemon->tool({"pw-cli", "destroy", std::to_string(*late)}), 0);
    EXPECT_TRUE(opened("other-mic")) << "open: " << desk->uidOf(desk->micDevice());
    UserDefaults::standard().remove("korvessa.mic.uid");
}

namespace {

// The ids of the virtual microphone's nodes; none when the graph could not be read.
std::optional<std::vector<int>> microphoneNodeIds(const test::PrivatePipeWire& session) {
    const auto dump = session.dump();
    if (!dump || !dump->is_array()) return std::nullopt;
    std::vector<int> ids;
    for (const auto& object : *dump) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto info = object.value("info", nlohmann::json::object());
        const auto props = info.is_object() ? info.value("props", nlohmann::json::object()) : nlohmann::json::object();
        if (props.is_object() && props.value("node.description", "") == VirtualAudioDevices::kMicrophoneName)
            ids.push_back(object.value("id", -1));
    }
    return ids;
}

int microphoneNodes(const test::PrivatePipeWire& session) {
    const auto ids = microphoneNodeIds(session);
    return ids ? static_cast<int>(ids->size()) : -1;
}

std::string idList(const std::optional<std::vector<int>>& ids) {
    if (!ids) return "unknown";
    std::string out;
    for (int id : *ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out.empty() ? "none" : out;
}

} // namespace

// A device a killed studio left running is ended and replaced by one of this studio's own; a
// device another running studio owns is shared. Either way one virtual microphone, never two.
TEST_F(PipeWireDesk, ADeviceAKilledStudioLeftIsReplacedAndNeverDoubled) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ChildProcess::Options quick;
    quick.arguments = {"true"};
    auto endedStarted = ChildProcess::spawn(quick);
    ASSERT_TRUE(endedStarted) << endedStarted.error().detail;
    auto ended = std::move(*endedStarted);
    ended->wait();
    for (const bool ownerRuns : {false, true}) {
        SCOPED_TRACE(ownerRuns ? "its studio runs" : "its studio was killed");
        // The earlier studio: a process still running, or one that ended.
        std::unique_ptr<ChildProcess> owner;
        if (ownerRuns) {
            ChildProcess::Options sleeper;
            sleeper.arguments = {"sleep", "300"};
            if (auto started = ChildProcess::spawn(sleeper)) owner = std::move(*started);
            ASSERT_TRUE(owner);
        }
        const auto command = KorvessaAudioInstall::standaloneCommand();
        ChildProcess::Options device;
        device.arguments = command.arguments;
        device.environment = command.environment;
        device.pipeStdout = device.pipeStderr = false;
        auto leftStarted = ChildProcess::spawn(device);
        ASSERT_TRUE(leftStarted) << leftStarted.error().detail;
        auto left = std::move(*leftStarted);
        ASSERT_TRUE(drainUntil([&] { return VirtualAudioInstaller::deviceRuns() && microphoneNodes(*daemon) == 1; }, 20000));
        const pid_t studio = owner ? owner->pid() : ended->pid();
        ASSERT_TRUE(Paths::writeFileAtomically(Paths::runtimeFilePath(VirtualAudioInstaller::kOwnerFileName),
                                               std::to_string(studio) + " " + std::to_string(left->pid()) + "\n"));

        VirtualAudioInstaller::Options options;
        options.userManagerRuns = [] { return false; };
        auto installer = VirtualAudioInstaller::make(options);
        ASSERT_EQ(installer->install(), 0);
        EXPECT_EQ(left->waitFor(std::chrono::seconds(ownerRuns ? 1 : 20)).has_value(), !ownerRuns)
            << "the earlier device " << (ownerRuns ? "was ended" : "still runs");
        EXPECT_TRUE(VirtualAudioInstaller::deviceRuns());
        // The device's nodes come and go over a few graph updates: wait for one to stay.
        int nodes = -1;
        EXPECT_TRUE(drainUntil([&] { return (nodes = microphoneNodes(*daemon)) == 1; }, 20000)) << nodes << " microphones";
        drainUntil([] { return false; }, 1000);
        EXPECT_EQ(microphoneNodes(*daemon), 1);

        installer->stop();
        left.reset();
        ASSERT_TRUE(drainUntil([&] { return !VirtualAudioInstaller::deviceRuns() && microphoneNodes(*daemon) == 0; }, 20000));
    }
}

// Thirty seconds of the virtual microphone while a tone plays on the soundboard bus, the show's
// other sources feed their buses and a show's outputs (recording, stream, the vertical
// program's two, replay) take every block of the mix: not one 10 ms window of digital silence
// from the tone's start to the end. The tone is queued a quarter second ahead, so only the
// desk's writer can leave a hole; the stress run gives it two loaded cores.
TEST_F(PipeWireDesk, TheVirtualMicrophoneHasNoSilentWindowWhileARecordingTakesTheMix) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    auto installer = VirtualAudioInstaller::make(options);
    desk = AudioDesk::make(VirtualMicrophonePort::ring());
    desk->setDriverInstaller(installer);
    desk->start();
    desk->installDriverIfNeeded();
    ASSERT_TRUE(drainUntil([&] { return desk->installed() && !desk->isInstalling(); }, 20000));
    ASSERT_TRUE(drainUntil([&] { return desk->device(VirtualAudioDevices::kMicrophoneUid).has_value(); }, 10000));

    // The outputs of a show, as they take the mix: the recording, the stream, the vertical
    // program's two and the replay buffer each get every block copied onto a queue of its own.
    std::vector<std::unique_ptr<DispatchQueue>> outputs;
    for (const char* name : {"test.record", "test.stream", "test.vrecord", "test.vstream", "test.replay"})
        outputs.push_back(std::make_unique<DispatchQueue>(name));
    std::atomic<long> recorded {0};
    desk->listen(test::tap<test::MixTap>([&](const MixBlock& block) {
        for (auto& queue : outputs)
            queue->async([copy = std::vector<float>(block.samples.begin(), block.samples.end()), &recorded, first = queue == outputs.front()] {
                if (first) recorded += static_cast<long>(copy.size() / 2);
            });
    }));
    std::atomic<bool> feeding {true};
    std::thread feeder([&] {
        std::vector<float> block(2 * 480);
        std::uint64_t frame = 0;
        while (feeding) {
            while (desk->queuedSamples(KorvessaAudioBus::effects) < 2 * 12000) {
                for (std::size_t k = 0; k < 480; ++k, ++frame)
                    block[2 * k] = block[2 * k + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * frame / 48000.0));
                desk->ingestProgram(block, 48000, KorvessaAudioBus::effects);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The studio's other sources, each on a thread of its own: pages, the movie, a program's
    // sound and a camera, in blocks of 10 ms.
    std::vector<std::thread> sources;
    for (auto bus : {KorvessaAudioBus::web, KorvessaAudioBus::media, KorvessaAudioBus::game, KorvessaAudioBus::camera1,
                     KorvessaAudioBus::office, KorvessaAudioBus::conference}) {
        sources.emplace_back([&, bus] {
            std::vector<float> block(2 * 480, 0.001f);
            auto next = std::chrono::steady_clock::now();
            while (feeding) {
                if (KorvessaAudioBus(bus).cameraOrdinal())
                    desk->ingestLive(block, 48000, bus);
                else
                    desk->ingestProgram(block, 48000, bus);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // pw-record keeps only the cycles it takes: a reader the machine held back hears less, never
    // silence, and that take is made again. Every take's silence counts, and the microphone node
    // must stay the same throughout.
    std::size_t windows = 0;
    std::string silencesSaid, take;
    bool shortTake = false;
    Retakes takes("the virtual microphone's recording", 3);
    do {
        MachineStalls stalls;
        std::chrono::steady_clock::time_point heardAt;
        const auto nodesBefore = microphoneNodeIds(*daemon);
        const auto recordingFrom = std::chrono::steady_clock::now();
        const auto samples = recordVirtualMicrophone(*daemon, std::chrono::milliseconds(30000), &heardAt);
        const double recordingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingFrom).count();
        stalls.stop();
        const auto nodesAfter = microphoneNodeIds(*daemon);
        std::size_t first = 0;
        while (first * 2 < samples.size() && samples[first * 2] == 0.0f && samples[first * 2 + 1] == 0.0f) ++first;
        shortTake = samples.size() / 2 <= first + 48000 * 29;
        const bool oneNode = nodesBefore && nodesBefore->size() == 1 && nodesBefore == nodesAfter;
        std::ostringstream said;
        said << samples.size() / 2 << " frames, the first " << first << " silent, in " << recordingSeconds
             << " s; microphone nodes " << idList(nodesBefore) << " before and " << idList(nodesAfter) << " after; "
             << stalls.summary();
        take = said.str();
        // The last 100 ms may hold the device going away as pw-record stops.
        const std::size_t tail = std::min(samples.size() - first * 2, std::size_t {2 * 4800});
        const auto heard = std::span<const float>(samples).subspan(first * 2, samples.size() - first * 2 - tail);
        // A window of silence within a second of a stall the machine gave real-time threads is the
        // machine's, not the writer's.
        std::size_t run = 0, desks = 0, machines = 0, silent = 0;
        for (std::size_t k = 0; k + 1 < heard.size(); k += 2) {
            run = heard[k] == 0.0f && heard[k + 1] == 0.0f ? run + 1 : 0;
            if (run > 0) ++silent;
            if (run == 0 || run % 480 != 0) continue;
            const auto when = MachineStalls::heard(heardAt, static_cast<std::int64_t>(first + k / 2));
            ++(stalls.near(when, std::chrono::seconds(1)) ? machines : desks);
        }
        std::printf("virtual microphone: %zu silent 10 ms windows of the desk's and %zu of the machine's; %s\n", desks,
                    machines, take.c_str());
        if (desks > 0)
            silencesSaid += std::to_string(silent / 48.0) + " ms of silence in " + std::to_string(heard.size() / 2 / 48000.0) +
                            " s, silences at " + silences(heard) + "; ";
        windows += desks;
        if (shortTake && !oneNode) break;
    } while (takes.again(shortTake, [&] { return "pw-record heard less than 29 s: " + take; }));
    feeding = false;
    feeder.join();
    for (auto& source : sources) source.join();
    desk->listen(std::shared_ptr<MixListener>());
    desk->stop();
    for (auto& queue : outputs) queue->sync([] {});
    installer->stop();

    EXPECT_FALSE(shortTake) << "pw-record heard less than 29 s of the tone: " << take;
    EXPECT_EQ(windows, 0u) << "silent 10 ms windows while real-time threads kept their time: " << silencesSaid;
    EXPECT_GT(recorded.load(), 48000L * 29);
}

TEST_F(PipeWireDesk, AKilledDeviceIsReapedStartedAgainAndItsLossAndReturnAreTold) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    VirtualAudioInstaller::Options options;
    options.userManagerRuns = [] { return false; };
    auto installer = VirtualAudioInstaller::make(options);
    std::mutex lock;
    std::vector<bool> told;
    const Connection helperLink = installer->onHelperChange.connect([&](bool back) {
        std::lock_guard hold(lock);
        told.push_back(back);
    });
    ASSERT_EQ(installer->install(), 0);
    ASSERT_TRUE(drainUntil([&] { return microphoneNodes(*daemon) == 1; }, 20000));
    const auto device = [] {
        std::string text;
        Paths::readFile(Paths::runtimeFilePath(VirtualAudioInstaller::kOwnerFileName), text, 256);
        std::istringstream in(text);
        long studio = 0, pid = 0;
        in >> studio >> pid;
        return static_cast<pid_t>(pid);
    };
    const pid_t first = device();
    ASSERT_GT(first, 0);
    const auto killed = std::chrono::steady_clock::now();
    ::kill(first, SIGKILL);
    const auto toldBoth = [&] {
        std::lock_guard hold(lock);
        return told == std::vector<bool> {false, true};
    };
    ASSERT_TRUE(drainUntil(toldBoth, 20000)) << "the loss and the return are told";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5)) << "back within five seconds";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(first))) << "reaped, not a zombie";
    EXPECT_NE(device(), first);
    EXPECT_TRUE(VirtualAudioInstaller::deviceRuns());
    EXPECT_TRUE(drainUntil([&] { return microphoneNodes(*daemon) == 1; }, 20000)) << "the microphone is there again";
    installer->stop();
    ASSERT_TRUE(drainUntil([&] { return !VirtualAudioInstaller::deviceRuns(); }, 20000));
    std::lock_guard hold(lock);
    EXPECT_EQ(told.size(), 2u) << "a stop is no loss";
}

