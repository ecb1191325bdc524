// The PipeWire module against a private PipeWire and WirePlumber: the nodes, what pw-record hears
// from the virtual microphone, and what pw-play sends into the virtual speaker.

#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/PrivatePipeWire.hpp"
#include "KorvessaAudio/RingSignal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaAudio/WavFile.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;
namespace devices = korvessa::VirtualAudioDevices;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 480;  // the studio's mix block

class VirtualAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<PrivatePipeWire>();
        audio::resetMicBusForTesting();  // the rings now live in this session's runtime folder
    }
    void TearDown() override {
        session_.reset();
        audio::resetMicBusForTesting();
    }

    // The module in its own process, started exactly as the user unit starts it.
    void startStandalone() {
        ASSERT_EQ(session_->start(), "");
        const auto command = KorvessaAudioInstall::standaloneCommand();
        ASSERT_NE(session_->spawn(command.arguments, command.environment), nullptr);
        waitForBothNodes();
    }

    void waitForBothNodes() {
        mic_ = session_->waitForNode(devices::kMicrophoneUid);
        speaker_ = session_->waitForNode(devices::kSpeakerUid);
        ASSERT_TRUE(mic_ && speaker_) << "the virtual device's nodes did not appear";
    }

    // pw-record from the virtual microphone for `duration`.
    std::vector<float> record(std::chrono::milliseconds duration) {
        const fs::path file = makeTempDir("recording") / "mic.wav";
        ChildProcess::Options options;
        options.arguments = {"pw-record", "--target", devices::kMicrophoneUid, "--rate", "48000",
                             "--channels", "2", "--format", "f32", file.string()};
        options.pipeStdout = options.pipeStderr = false;
        auto recorder = ChildProcess::spawn(options);
        EXPECT_NE(recorder, nullptr);
        if (!recorder) return {};
        std::this_thread::sleep_for(duration);
        recorder->signal(SIGINT);
        EXPECT_TRUE(recorder->waitFor(5s)) << "pw-record did not stop";
        auto samples = readFloatWav(file);
        EXPECT_TRUE(samples) << "pw-record wrote no float WAV file";
        return samples.value_or(std::vector<float>{});
    }

    std::unique_ptr<ChildProcess> play(const std::vector<float>& samples) {
        const fs::path file = makeTempDir("playback") / "speaker.wav";
        EXPECT_TRUE(writeFloatWav(file, samples));
        ChildProcess::Options options;
        options.arguments = {"pw-play", "--target", devices::kSpeakerUid, file.string()};
        options.pipeStdout = options.pipeStderr = false;
        return ChildProcess::spawn(options);
    }

    static void writeMic(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t f = first; f < first + count; f += kBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, first + count - f));
            KorvessaMicWrite(rampFrames(f, n).data(), n);
        }
    }

    // A pattern of signal frames from `first`, followed by silence: pw-play drops its last quanta.
    static std::vector<float> paddedPattern(std::uint64_t first, std::size_t frames) {
        auto samples = rampFrames(first, frames);
        samples.resize(samples.size() + 9600 * 2, 0.0f);
        return samples;
    }

    // Where `count` consecutive signal frames starting at `first` lie in `samples`, if they do.
    static std::optional<std::size_t> findPattern(const std::vector<float>& samples, std::uint64_t first, std::size_t count) {
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            if (rampIndex(samples[i], samples[i + 1]) != first) continue;
            const auto shape = readShape(std::span(samples).subspan(i, std::min(samples.size() - i, count * 2)));
            return shape.first == first && shape.frames == count ? std::optional(i / 2) : std::nullopt;
        }
        return std::nullopt;
    }

    std::unique_ptr<PrivatePipeWire> session_;
    std::optional<nlohmann::json> mic_, speaker_;
};

TEST_F(VirtualAudioDeviceTest, BothNodesAppearUnderTheirNames) {
    startStandalone();
    const struct {
        const nlohmann::json& node;
        const char* description;
        const char* mediaClass;
        const char* ports;
    } rows[] = {{*mic_, devices::kMicrophoneName, devices::kMicrophoneClass, "n-output-ports"},
                {*speaker_, devices::kSpeakerName, devices::kSpeakerClass, "n-input-ports"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        const auto& props = row.node["info"]["props"];
        EXPECT_EQ(props.value("node.description", ""), row.description);
        EXPECT_EQ(props.value("media.class", ""), row.mediaClass);
        EXPECT_EQ(props.value("node.virtual", false), true);
        EXPECT_EQ(props.value("node.latency", ""), "512/48000");
        EXPECT_EQ(row.node["info"].value(row.ports, 0), 2) << "stereo ports";
    }
}

TEST_F(VirtualAudioDeviceTest, MicrophoneRecordingIsTheRingBitForBit960FramesBehindTheWriter) {
    startStandalone();
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);

    // A writer that stopped at frame 20000: the recording holds exactly the 960 frames before it.
    writeMic(0, 20000);
    auto samples = record(600ms);
    const auto firstSound = findPattern(samples, 19040, 960);
    ASSERT_TRUE(firstSound) << "frames 19040..19999 are not in the recording: " << readShape(samples);
    const std::size_t after = samples.size() / 2 - *firstSound - 960;
    ASSERT_GE(after, 4800u) << "the recording stops too soon after the frames";
    EXPECT_EQ(readShape(std::span(samples).subspan(*firstSound * 2)), frames(19040, 960, after))
        << "only those frames, then silence";
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + *firstSound * 2, [](float s) { return s == 0.0f; }));

    // A writer running in real time, 480 frames every 10 ms: every frame heard is a frame
    // written, in order; the node started again, so it anchored afresh.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t f = 20000; !stop; f += kBlock) {
            writeMic(f, kBlock);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(100ms);
    samples = record(1500ms);
    stop = true;
    writer.join();

    std::optional<std::uint64_t> previous;
    std::size_t heard = 0, firstHeard = 0, lastHeard = 0;
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        if (samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f) continue;
        const auto index = rampIndex(samples[2 * i], samples[2 * i + 1]);
        ASSERT_TRUE(index) << "frame " << i << " is not a frame the writer wrote";
        ASSERT_TRUE(!previous || *index > *previous) << "frame " << i << " goes back in the ring";
        if (!previous) firstHeard = i;
        lastHeard = i;
        previous = index;
        ++heard;
    }
    ASSERT_GT(heard, 48000u) << "less than a second of the writer was heard";
    EXPECT_LT(firstHeard, 4800u) << "the restarted node anchored late";
    EXPECT_GE(heard * 100, (lastHeard - firstHeard + 1) * 95) << "too many gaps";
}

TEST_F(VirtualAudioDeviceTest, SpeakerPlaybackReachesTheSpeakerRing) {
    startStandalone();

    // The module creates the ring on the first sound played to it (the gate was never set).
    auto player = play(paddedPattern(0, 12000));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->waitFor(10s), 0);
    std::vector<float> newest(48000 * 2);
    KorvessaSpeakerRead(newest.data(), 48000);
    EXPECT_TRUE(findPattern(newest, 0, 12000)) << "pw-play's frames are not in the speaker ring";

    // The studio's drain, as call translation pumps it with the speaker switched on.
    KorvessaSpeakerSetEnabled(1);
    KorvessaSpeakerDrainReset();
    std::vector<float> drained, block(4800 * 2);
    EXPECT_EQ(KorvessaSpeakerDrain(block.data(), 4800), 0u);
    auto pump = [&](ChildProcess& child) {
        std::optional<std::chrono::steady_clock::time_point> ended;
        while (!ended || std::chrono::steady_clock::now() < *ended + 300ms) {
            const std::uint32_t got = KorvessaSpeakerDrain(block.data(), 4800);
            drained.insert(drained.end(), block.begin(), block.begin() + got * 2);
            if (!ended && child.tryWait()) ended = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(child.tryWait(), 0);
    };
    player = play(paddedPattern(100000, 24000));
    ASSERT_TRUE(player);
    pump(*player);
    EXPECT_TRUE(findPattern(drained, 100000, 24000)) << "the drain did not deliver pw-play's frames";

    // Switched off, the speaker keeps nothing.
    KorvessaSpeakerSetEnabled(0);
    drained.clear();
    player = play(paddedPattern(200000, 12000));
    ASSERT_TRUE(player);
    pump(*player);
    EXPECT_TRUE(drained.empty()) << drained.size() / 2 << " frames passed the closed gate";
}

TEST_F(VirtualAudioDeviceTest, TheDaemonLoadsTheModuleThroughItsDropIn) {
    const auto dropIn = KorvessaAudioInstall::installDaemonDropIn();
    ASSERT_TRUE(dropIn);
    EXPECT_EQ(dropIn->config, session_->configHome() / "pipewire/pipewire.conf.d/60-korvessa-audio.conf");
    // The daemon takes its module folder from the systemd drop-in written beside it.
    std::string environment;
    ASSERT_TRUE(Paths::readFile(dropIn->environment, environment));
    const std::string key = "Environment=";
    const auto at = environment.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::string assignment = environment.substr(at + key.size(), environment.find('\n', at) - at - key.size());
    EXPECT_EQ(assignment, "PIPEWIRE_MODULE_DIR=" + KorvessaAudioInstall::moduleSearchPath());

    ASSERT_EQ(session_->start({assignment}), "");
    waitForBothNodes();
    EXPECT_EQ((*mic_)["info"]["props"].value("node.description", ""), devices::kMicrophoneName);

    writeMic(0, 5000);
    const auto samples = record(400ms);
    const auto at4040 = findPattern(samples, 4040, 960);
    ASSERT_TRUE(at4040) << readShape(samples);
}

} // namespace
} // namespace korvessa::test
