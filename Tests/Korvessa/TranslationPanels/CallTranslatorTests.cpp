// Call translation against a private PipeWire with the virtual devices running: the system's
// default microphone and speakers switched to ours while it runs and put back afterwards, also
// by the next launch after a kill, read and set with wpctl as a user would.

#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;
namespace devices = VirtualAudioDevices;
using namespace std::chrono_literals;

constexpr char kChildVariable[] = "KORVESSA_CALL_ROUTE_CHILD";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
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
    std::atomic<double> heardEnergy {0};
    translator_->setSink([&](std::span<const float> stereo) {
        double sum = 0;
        for (float s : stereo) sum += double(s) * s;
        heardEnergy = heardEnergy + sum;
    });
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
        translator_->setOnChange([&] { ++changes; });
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

} // namespace
} // namespace korvessa::test
