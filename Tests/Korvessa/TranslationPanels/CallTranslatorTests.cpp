// Call translation against a private PipeWire with the virtual devices running: the system's
// default microphone and speakers switched to ours while it runs and put back afterwards, also
// by the next launch after a kill, read and set with wpctl as a user would.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include "Support/DeskTaps.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <pthread.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;
namespace devices = VirtualAudioDevices;
using namespace std::chrono_literals;

constexpr char kChildVariable[] = "KORVESSA_CALL_ROUTE_CHILD";

::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    return test::eventually(condition, timeout);
}

class CallRouting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("wpctl") || !haveProgram("pw-cli")) GTEST_SKIP() << "no wpctl or pw-cli";
        PrivatePipeWire::Options options;
        options.exportFolders = true;
        session_ = std::make_unique<PrivatePipeWire>(options);
        audio::resetMicBusForTesting();
        ASSERT_EQ(session_->start(), "");
        const auto command = KorvessaAudioInstall::standaloneCommand();
        ASSERT_NE(session_->spawnAttached(command.arguments, command.environment), nullptr);
        // The user's own devices: a headset's speaker and microphone, and other speakers.
        addDevice("Headset", "Audio/Sink");
        addDevice("HeadsetMic", "Audio/Source");
        addDevice("DeskSpeakers", "Audio/Sink");
        for (const char* name : {devices::kMicrophoneUid, devices::kSpeakerUid, "Headset", "HeadsetMic", "DeskSpeakers"})
            ASSERT_TRUE(waitFor([&] { return nodeId(name) != 0; })) << name << " did not appear";
        setDefault("Headset");
        setDefault("HeadsetMic");
        ASSERT_TRUE(waitFor([&] { return defaults() == std::pair<std::string, std::string>("HeadsetMic", "Headset"); }));
        savedFile_ = makeTempDir("call") / "CallDefaults.json";
        defaults_ = std::make_unique<UserDefaults>(makeTempDir("defaults") / "defaults.json", "");
    }
    void TearDown() override {
        translator_.reset();
        session_.reset();
        audio::resetMicBusForTesting();
    }

    void addDevice(const std::string& name, const std::string& mediaClass) {
        ASSERT_EQ(session_->tool({"pw-cli", "create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name + " media.class=" +
                                      mediaClass + " object.linger=true audio.position=[FL FR] }"}),
                  0);
    }
    std::uint32_t nodeId(const std::string& name) const {
        if (auto objects = session_->dump())
            for (const auto& object : *objects)
                if (object.value("type", "") == "PipeWire:Interface:Node" && object.contains("info") &&
                    object["info"].value("props", nlohmann::json::object()).value("node.name", "") == name)
                    return object.value("id", 0u);
        return 0;
    }
    void setDefault(const std::string& name) {
        ASSERT_EQ(session_->tool({"wpctl", "set-default", std::to_string(nodeId(name))}), 0);
    }
    // The defaults as wpctl shows them: (microphone, speakers) by node name.
    std::pair<std::string, std::string> defaults() const {
        auto nameOf = [&](const char* which) {
            auto result = session_->run({"wpctl", "inspect", which});
            if (!result || result->status != 0) return std::string();
            const std::string key = "node.name = \"";
            const auto at = result->out.find(key);
            if (at == std::string::npos) return std::string();
            const auto start = at + key.size();
            return result->out.substr(start, result->out.find('"', start) - start);
        };
        return {nameOf("@DEFAULT_AUDIO_SOURCE@"), nameOf("@DEFAULT_AUDIO_SINK@")};
    }
    std::unique_ptr<CallTranslator> makeTranslator() {
        CallTranslator::Parts parts;
        parts.devices = pipeWireCallDevices();
        parts.savedDefaultsFile = savedFile_;
        return std::make_unique<CallTranslator>(*defaults_, std::move(parts));
    }

    const std::pair<std::string, std::string> ours {devices::kMicrophoneUid, devices::kSpeakerUid};
    const std::pair<std::string, std::string> headset {"HeadsetMic", "Headset"};
    std::unique_ptr<PrivatePipeWire> session_;
    fs::path savedFile_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<CallTranslator> translator_;
};

TEST_F(CallRouting, DefaultsAreOursWhileItRunsAndComeBackAfter) {
    translator_ = makeTranslator();
    struct Heard final : CallTranslator::Sound {
        void play(std::span<const float> stereo) override {
            double sum = 0;
            for (float s : stereo) sum += double(s) * s;
            energy = energy + sum;
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard hold(named);
            thread = name;
        }
        std::atomic<double> energy {0};
        std::mutex named;
        std::string thread;
    };
    const auto heard = std::make_shared<Heard>();
    std::atomic<double>& heardEnergy = heard->energy;
    std::mutex& named = heard->named;
    std::string& drainThread = heard->thread;
    translator_->setSound(heard);
    translator_->start();
    ASSERT_TRUE(translator_->running()) << translator_->note();
    EXPECT_TRUE(waitFor([&] { return defaults() == ours; })) << defaults().first << " " << defaults().second;
    std::string saved;
    ASSERT_TRUE(Paths::readFile(savedFile_, saved));
    EXPECT_EQ(nlohmann::json::parse(saved), (nlohmann::json {{"input", "HeadsetMic"}, {"output", "Headset"}}));

    // An application that plays to the default output now plays into the virtual speaker, and
    // the far side's sound reaches the sink (no lane takes it).
    const fs::path tone = makeTempDir("tone") / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + tone.string() + " synth 1.5 sine 440 vol 0.5").c_str()), 0);
    auto player = session_->spawn({"pw-play", tone.string()});
    ASSERT_TRUE(player);
    EXPECT_TRUE(waitFor([&] { return heardEnergy.load() > 100.0; })) << heardEnergy.load();
    player->stop();
    {
        std::lock_guard hold(named);
        EXPECT_EQ(drainThread, std::string("korvessa.call.speaker").substr(0, 15)) << "the drain runs on its own queue";
    }

    translator_->stop();
    EXPECT_TRUE(waitFor([&] { return defaults() == headset; })) << defaults().first << " " << defaults().second;
    EXPECT_FALSE(fs::exists(savedFile_));
    translator_->stop();  // a second stop does nothing
    EXPECT_EQ(defaults(), headset);
}

TEST_F(CallRouting, ADefaultTheUserPicksMeanwhileStays) {
    translator_ = makeTranslator();
    translator_->start();
    ASSERT_TRUE(waitFor([&] { return defaults() == ours; }));
    setDefault("DeskSpeakers");
    ASSERT_TRUE(waitFor([&] { return defaults().second == "DeskSpeakers"; }));
    translator_->stop();
    EXPECT_TRUE(waitFor([&] { return defaults() == std::pair<std::string, std::string>("HeadsetMic", "DeskSpeakers"); }))
        << defaults().first << " " << defaults().second;
    EXPECT_FALSE(fs::exists(savedFile_));
}

TEST_F(CallRouting, RefusalsChangeNoDevice) {
    struct Case {
        const char* from;
        const char* to;
        const char* you;
        const char* them;
    };
    for (const Case& c : {Case {"en", "en", "tr", "en"}, Case {"en", "tr", "de", "de"}}) {
        defaults_->set("korvessa.call.from", c.from);
        defaults_->set("korvessa.call.to", c.to);
        defaults_->set("korvessa.call.you", c.you);
        defaults_->set("korvessa.call.them", c.them);
        translator_ = makeTranslator();
        int changes = 0;
        const Connection changing = translator_->onChange.connect([&] { ++changes; });
        translator_->start();
        EXPECT_FALSE(translator_->running());
        EXPECT_EQ(translator_->note(), L10n::t("call.same"));
        EXPECT_EQ(changes, 1);
        EXPECT_FALSE(fs::exists(savedFile_));
        EXPECT_EQ(defaults(), headset);
    }
}

// Runs in a child process: routes the defaults, says so, then waits to be killed.
TEST(CallRouteChild, DISABLED_HoldsTheRouteUntilKilled) {
    const char* file = std::getenv(kChildVariable);
    if (!file) GTEST_SKIP();
    UserDefaults defaults(makeTempDir("child") / "defaults.json", "");
    CallTranslator::Parts parts;
    parts.devices = pipeWireCallDevices();
    parts.savedDefaultsFile = file;
    parts.drain = [](float*, std::uint32_t) { return 0u; };
    parts.drainReset = [] {};
    CallTranslator translator(defaults, std::move(parts));
    translator.start();
    std::printf("routed\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(120s);
}

TEST_F(CallRouting, TheNextLaunchPutsBackWhatAKilledRunRouted) {
    auto child = session_->spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=CallRouteChild.DISABLED_HoldsTheRouteUntilKilled"},
                                 {std::string(kChildVariable) + "=" + savedFile_.string()});
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitFor([&] { return defaults() == ours; }, 30s)) << defaults().first << " " << defaults().second;
    child->signal(SIGKILL);
    child->wait();
    // Nothing put them back: the killed run could not.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(defaults(), ours);
    ASSERT_TRUE(fs::exists(savedFile_));

    translator_ = makeTranslator();
    translator_->restoreSavedDefaults();
    EXPECT_TRUE(waitFor([&] { return defaults() == headset; })) << defaults().first << " " << defaults().second;
    EXPECT_FALSE(fs::exists(savedFile_));
    // With nothing saved, a launch changes nothing.
    setDefault(devices::kSpeakerUid);
    ASSERT_TRUE(waitFor([&] { return defaults().second == devices::kSpeakerUid; }));
    makeTranslator()->restoreSavedDefaults();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(defaults().second, devices::kSpeakerUid);
}

// Mixed into the show, the far side's voice is in what the program records, and the virtual
// microphone (what the far side hears) carries the host's voice without it.
TEST_F(CallRouting, MixedInTheFarSideIsRecordedAndNotInTheVirtualMicrophone) {
    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    ASSERT_TRUE(KorvessaMicOpenWriter());
    std::mutex recordedLock;
    double recordedEnergy = 0;
    desk->listen(test::tap<test::MixTap>([&](const MixBlock& block) {
        double sum = 0;
        for (float s : block.samples) sum += double(s) * s;
        std::lock_guard guard(recordedLock);
        recordedEnergy += sum;
    }));
    defaults_->set("korvessa.call.mixed", true);
    translator_ = makeTranslator();
    struct IntoShow final : CallTranslator::Sound {
        IntoShow(AudioDesk& desk, const CallTranslator& translator) : intoShow(desk, translator) {}
        void play(std::span<const float> stereo) override { intoShow.push(stereo); }
        CallIntoShow intoShow;
    };
    translator_->setSound(std::make_shared<IntoShow>(*desk, *translator_));
    translator_->start();
    ASSERT_TRUE(translator_->running());
    keepCallOutOfVirtualMicrophone(*desk, true);
    ASSERT_TRUE(waitFor([&] { return defaults() == ours; }));

    // The far side: a tone the call application plays to the default output (our speaker).
    const fs::path dir = makeTempDir("mixed");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + (dir / "far.wav").string() + " synth 30 sine 440 vol 0.5").c_str()), 0);
    // The host's voice, a quiet constant, drives the mix as the microphone clock would, until
    // half a second of the tone is in the program's mix. The microphone's reader holds on to
    // where the writer was when it first read, so the voice runs before anyone records it, as
    // the studio's mix does.
    std::unique_ptr<ChildProcess> recorder, player;
    const std::vector<float> voice(480, 0.05f);
    const double voicePerBlock = 0.05 * 0.05 * 2 * 480;
    const double halfSecondOfTone = 0.125 * 2 * 24000;
    const auto begin = std::chrono::steady_clock::now();
    auto next = begin;
    double toneEnergy = 0;
    for (std::int64_t blocks = 1; std::chrono::steady_clock::now() < begin + 30s; ++blocks) {
        desk->emit(voice);
        if (blocks == 20) {
            recorder = session_->spawn({"pw-record", "--target", devices::kMicrophoneUid, "--rate", "48000", "--channels",
                                        "2", "--format", "f32", (dir / "mic.wav").string()});
            player = session_->spawn({"pw-play", (dir / "far.wav").string()});
            ASSERT_TRUE(recorder && player);
        }
        {
            std::lock_guard guard(recordedLock);
            toneEnergy = recordedEnergy - voicePerBlock * double(blocks);
        }
        // pw-record may start late on a busy machine, and the virtual microphone may start
        // delivering later still: wait for four seconds of its recording.
        std::error_code ec;
        const auto recorded = fs::file_size(dir / "mic.wav", ec);
        if (toneEnergy > halfSecondOfTone && !ec && recorded > 48000u * 8 * 4) break;
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    player->stop();
    recorder->signal(SIGINT);
    recorder->waitFor(10s);
    translator_->stop();
    keepCallOutOfVirtualMicrophone(*desk, false);
    EXPECT_GT(toneEnergy, halfSecondOfTone) << "the far side did not reach the program's mix";

    // The virtual microphone: the voice and nothing of the tone. The WAV data is f32 after its
    // header; a 440 Hz tone would swing the samples far from the voice's 0.05.
    std::ifstream in(dir / "mic.wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 48000u * 8);
    const std::string_view whole(bytes.data(), bytes.size());
    const auto data = whole.find("data");
    ASSERT_NE(data, std::string_view::npos);
    std::vector<float> samples((bytes.size() - data - 8) / 4);
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 4);
    const std::size_t count = samples.size();
    std::size_t voiced = 0, far = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(samples[i] - 0.05f) < 0.01f) ++voiced;
        if (std::abs(samples[i]) > 0.2f) ++far;
    }
    EXPECT_GT(voiced, 48000u) << "the host's voice should be in the virtual microphone";
    EXPECT_EQ(far, 0u) << "the far side's tone leaked into the virtual microphone";
}

// Whether the far side goes into the show follows the setting as the panel changes it, also
// while the call runs: the drain reads it for every block without asking the settings.
TEST(CallIntoShowSetting, FollowsTheSettingAsItChanges) {
    UserDefaults defaults(makeTempDir("mixed-setting") / "defaults.json", "");
    defaults.set("korvessa.call.mixed", true);
    CallTranslator translator(defaults, {});
    EXPECT_TRUE(translator.mixedIntoShow()) << "the stored choice";
    for (const bool mixed : {false, true, false}) {
        defaults.set("korvessa.call.mixed", mixed);
        EXPECT_EQ(translator.mixedIntoShow(), mixed);
    }
    UserDefaults other(makeTempDir("other-setting") / "defaults.json", "");
    other.set("korvessa.call.mixed", true);
    EXPECT_FALSE(translator.mixedIntoShow()) << "another settings file changes nothing";
    defaults.remove("korvessa.call.mixed");
    EXPECT_FALSE(translator.mixedIntoShow()) << "no choice: not in the show";
}

} // namespace
} // namespace korvessa::test
