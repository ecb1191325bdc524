// The PipeWire module against a private PipeWire and WirePlumber: the nodes, what pw-record hears
// from the virtual microphone, and what pw-play sends into the virtual speaker.

#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"
#include "KorvessaAudio/RingSignal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaAudio/WavFile.hpp"
#include "Platform/Paths.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Sanitizers.hpp"
#include "Support/Eventually.hpp"
#include "Support/Retake.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;
namespace devices = korvessa::VirtualAudioDevices;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 480;  // the studio's mix block

class VirtualAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The install functions and the rings use this process's folders: the session's.
        PrivatePipeWire::Options options;
        options.exportFolders = true;
        session_ = std::make_unique<PrivatePipeWire>(options);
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
        ASSERT_NE(session_->spawnAttached(command.arguments, command.environment), nullptr);
        waitForBothNodes();
    }

    // The node named `nodeName` once WirePlumber has given it ports; none after the timeout.
    std::optional<nlohmann::json> waitForNode(const std::string& nodeName,
                                              std::chrono::milliseconds timeout = 10s) const {
        std::optional<nlohmann::json> found;
        (void)eventually(
            [&] {
                if (auto objects = session_->dump()) {
                    for (const auto& object : *objects) {
                        if (object.value("type", "") != "PipeWire:Interface:Node" || !object.contains("info")) continue;
                        const auto& info = object["info"];
                        if (info.value("props", nlohmann::json::object()).value("node.name", "") != nodeName) continue;
                        if (info.value("n-input-ports", 0) + info.value("n-output-ports", 0) > 0) found = object;
                    }
                }
                return found.has_value();
            },
            timeout, Waiting {50ms});
        return found;
    }

    void waitForBothNodes() {
        mic_ = waitForNode(devices::kMicrophoneUid);
        speaker_ = waitForNode(devices::kSpeakerUid);
        ASSERT_TRUE(mic_ && speaker_) << "the virtual device's nodes did not appear";
    }

    // pw-record from the virtual microphone into `file`, once it has written its first frames
    // (or `timeout` has passed, or it ended). It asks for the device's own 512-frame period,
    // unless `period` says another (empty: pw-record's own).
    std::unique_ptr<ChildProcess> startRecording(const fs::path& file, std::chrono::milliseconds timeout,
                                                 const std::string& period = "512") const {
        std::vector<std::string> command {"pw-record", "--target", devices::kMicrophoneUid, "--rate", "48000",
                                          "--channels", "2", "--format", "f32"};
        if (!period.empty()) command.insert(command.end(), {"--latency", period});
        command.push_back(file.string());
        auto recorder = session_->spawn(command);
        if (recorder)
            (void)eventually([&] { return fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, timeout, Waiting {5ms});
        return recorder;
    }

    // pw-record from the virtual microphone for `duration` from its first frames on (it may take
    // a while to link on a busy machine).
    std::vector<float> record(std::chrono::milliseconds duration, const std::string& period = "512") {
        const fs::path file = makeTempDir("recording") / "mic.wav";
        auto recorder = startRecording(file, 10s, period);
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
        return session_->spawn({"pw-play", "--target", devices::kSpeakerUid, file.string()});
    }

    static void writeMic(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t f = first; f < first + count; f += kBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, first + count - f));
            KorvessaMicWrite(rampFrames(f, n).data(), n);
        }
    }

    // A pattern of signal frames from `first` between stretches of silence: a player can lose
    // a quantum as it links and drops its last quanta as it leaves.
    static std::vector<float> paddedPattern(std::uint64_t first, std::size_t frames) {
        std::vector<float> samples(4800 * 2, 0.0f);
        const auto pattern = rampFrames(first, frames);
        samples.insert(samples.end(), pattern.begin(), pattern.end());
        samples.resize(samples.size() + 9600 * 2, 0.0f);
        return samples;
    }

    // What a buffer holds from its first sound on, for failure messages.
    static ReadShape fromFirstSound(const std::vector<float>& samples) {
        std::size_t start = 0;
        while (start * 2 < samples.size() && samples[start * 2] == 0.0f && samples[start * 2 + 1] == 0.0f) ++start;
        return readShape(std::span(samples).subspan(start * 2));
    }

    // Sound played into the speaker: every frame that is not silent is one of the `count`
    // pattern frames from `first`, bit for bit and in order, and nearly all of them arrived. On a
    // busy machine a late player or a missed graph cycle can cost a quantum on the way in.
    static ::testing::AssertionResult holdsPattern(const std::vector<float>& samples, std::uint64_t first, std::size_t count) {
        std::optional<std::uint64_t> previous;
        std::size_t heard = 0;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            if (samples[i] == 0.0f && samples[i + 1] == 0.0f) continue;
            const auto index = rampIndex(samples[i], samples[i + 1]);
            if (!index || *index < first || *index >= first + count || (previous && *index <= *previous))
                return ::testing::AssertionFailure() << "frame " << i / 2 << " is not the next pattern frame: "
                                                     << fromFirstSound(samples);
            previous = index;
            ++heard;
        }
        if (heard * 100 < count * 90)
            return ::testing::AssertionFailure() << "only " << heard << " of " << count << " frames arrived: "
                                                 << fromFirstSound(samples);
        return ::testing::AssertionSuccess();
    }

    // A recording of a writer stopped at `writeFrame`: silence, the frames from 960 before it
    // up to it, bit for bit, then silence. A recorder that links to a running graph may miss
    // the node's first quantum (512 frames); the frames then start one quantum later.
    static ::testing::AssertionResult heardTheLast960Frames(const std::vector<float>& samples, std::uint64_t writeFrame) {
        return heardTheLastFrames(samples, writeFrame, 960, 512);
    }
    // The same for a graph at another period: the last `lag` frames, or those after the first
    // missed period.
    static ::testing::AssertionResult heardTheLastFrames(const std::vector<float>& samples, std::uint64_t writeFrame,
                                                         std::uint64_t lag, std::uint64_t period) {
        const ReadShape shape = fromFirstSound(samples);
        for (std::uint64_t missed : {std::uint64_t {0}, period}) {
            const ReadShape expected = frames(writeFrame - lag + missed, lag - missed, shape.silent);
            if (shape == expected && shape.silent >= 4800) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "from its first sound the recording holds " << shape
                                             << "; frames " << writeFrame - lag << ".." << writeFrame - 1
                                             << " then at least 4800 silent frames were expected";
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
        EXPECT_EQ(props.value("device.vendor.name", ""), "Quillamer");
        EXPECT_EQ(props.value("media.class", ""), row.mediaClass);
        EXPECT_EQ(props.value("node.virtual", false), true);
        // No period forced on the graph: its readers choose it.
        EXPECT_FALSE(props.contains("node.latency")) << props.value("node.latency", "");
        EXPECT_EQ(row.node["info"].value(row.ports, 0), 2) << "stereo ports";
    }
}

// A recorder at its own period (pw-record as a user starts it asks for a longer one than the
// device's 512 frames): the graph runs at it, and the microphone trails by that period and a
// writer's step, so every read is whole.
TEST_F(VirtualAudioDeviceTest, ARecorderAtItsOwnPeriodHearsTheRingWholeThatPeriodAndAStepBehind) {
    startStandalone();
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    writeMic(0, 20000);
    const auto samples = record(600ms, "");
    // The recorder's period is its own choice (1024 or 2048 frames here); a recorder that links
    // late misses the first period, which the check allows for.
    std::optional<std::uint64_t> heardAt;
    for (const std::uint64_t period : {1024u, 2048u})
        if (heardTheLastFrames(samples, 20000, period + 448, period)) heardAt = period;
    EXPECT_TRUE(heardAt) << "the recording holds " << fromFirstSound(samples)
                         << ", not the last frames behind a 1024- or 2048-frame period";
}

TEST_F(VirtualAudioDeviceTest, MicrophoneRecordingIsTheRingBitForBit960FramesBehindTheWriter) {
    startStandalone();
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);

    // A writer that stopped at frame 20000: the recording holds exactly the 960 frames before it.
    writeMic(0, 20000);
    auto samples = record(600ms);
    EXPECT_TRUE(heardTheLast960Frames(samples, 20000));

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

// The device already reads when the studio's writer starts, and later the writer stops for
// longer than it can catch up on and goes on from where it stopped: both times the microphone
// comes back 960 frames behind it instead of staying silent ahead of it.
TEST_F(VirtualAudioDeviceTest, MicrophoneFindsAWriterThatStartsOrResumesBehindIt) {
    startStandalone();
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    writeMic(0, 20000);
    const fs::path file = makeTempDir("recording") / "mic.wav";
    auto recorder = startRecording(file, 10s);
    ASSERT_NE(recorder, nullptr);
    ASSERT_GE(fileBytes(file), 44u + 4096) << "pw-record did not start";

    // Half a second after the device anchored, 1.5 s of real-time blocks; 1.5 s without any;
    // then 1.5 s more, numbered on from where the writer stopped.
    constexpr std::uint64_t run = 150 * kBlock, first = 20000, second = first + run;
    // Woken late on a busy machine, the writer goes on from now: the blocks it missed, written
    // back to back, would jump it further ahead than a reader follows without anchoring again.
    auto writeInRealTime = [](std::uint64_t from) {
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t f = from; f < from + run; f += kBlock) {
            writeMic(f, kBlock);
            next += 10ms;
            std::this_thread::sleep_until(next);
            if (const auto now = std::chrono::steady_clock::now(); now - next > 5ms) next = now;
        }
    };
    std::this_thread::sleep_for(500ms);
    writeInRealTime(first);
    std::this_thread::sleep_for(1500ms);
    writeInRealTime(second);
    std::this_thread::sleep_for(200ms);
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitFor(5s)) << "pw-record did not stop";
    const auto samples = readFloatWav(file).value_or(std::vector<float>{});

    std::optional<std::uint64_t> previous;
    std::size_t heardFirst = 0, heardSecond = 0;
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        if (samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f) continue;
        const auto index = rampIndex(samples[2 * i], samples[2 * i + 1]);
        ASSERT_TRUE(index) << "frame " << i << " is not a frame the writer wrote";
        ASSERT_TRUE(!previous || *index > *previous) << "frame " << i << " was heard before";
        previous = index;
        if (*index >= second) ++heardSecond;
        else if (*index >= first) ++heardFirst;
    }
    // Each run loses at most the few reads it takes the device to see that it is behind.
    EXPECT_GE(heardFirst, run - 9600) << "of the writer that started after the device";
    EXPECT_GE(heardSecond, run - 9600) << "of the writer that went on behind the device";
}

TEST_F(VirtualAudioDeviceTest, SpeakerPlaybackReachesTheSpeakerRing) {
    startStandalone();

    // The module creates the ring on the first sound played to it (the gate was never set).
    auto player = play(paddedPattern(0, 12000));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->waitFor(10s), 0);
    std::vector<float> newest(48000 * 2);
    KorvessaSpeakerRead(newest.data(), 48000);
    EXPECT_TRUE(holdsPattern(newest, 0, 12000)) << "pw-play's frames in the speaker ring";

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
    EXPECT_TRUE(holdsPattern(drained, 100000, 24000)) << "pw-play's frames from the drain";

    // Switched off, the speaker keeps nothing.
    KorvessaSpeakerSetEnabled(0);
    drained.clear();
    player = play(paddedPattern(200000, 12000));
    ASSERT_TRUE(player);
    pump(*player);
    EXPECT_TRUE(drained.empty()) << drained.size() / 2 << " frames passed the closed gate";
}

// A user restarts WirePlumber (to take up a new policy, say) while the devices run, and a
// recorder and a player of other programs then use them, as before the restart.
TEST_F(VirtualAudioDeviceTest, BothDevicesServeOtherProgramsAfterTheSessionManagerRestarts) {
    startStandalone();
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    auto player = play(paddedPattern(0, 12000));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->waitFor(10s), 0);

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_EQ(session_->restartSessionManager(), "");
        waitForBothNodes();
        const std::uint64_t first = 100000 * static_cast<std::uint64_t>(restart);
        writeMic(first, 20000);
        EXPECT_TRUE(heardTheLast960Frames(record(600ms), first + 20000)) << "the microphone's recording";
        player = play(paddedPattern(first, 12000));
        ASSERT_TRUE(player);
        EXPECT_EQ(player->waitFor(10s), 0) << "pw-play was not linked to the speaker";
        // The newest frames in the ring: this playback's, padding included.
        std::vector<float> newest((4800 + 12000 + 9600) * 2);
        KorvessaSpeakerRead(newest.data(), 4800 + 12000 + 9600);
        EXPECT_TRUE(holdsPattern(newest, first, 12000)) << "pw-play's frames in the speaker ring";
    }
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

    // The unit's process finds the device already running and leaves.
    const auto command = KorvessaAudioInstall::standaloneCommand();
    ChildProcess* second = session_->spawnAttached(command.arguments, command.environment);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->waitFor(10s).value_or(0), 0);
    const auto objects = session_->dump();
    ASSERT_TRUE(objects);
    EXPECT_EQ(std::count_if(objects->begin(), objects->end(),
                            [](const nlohmann::json& o) {
                                return o.contains("info") && o["info"].contains("props") &&
                                       o["info"]["props"].value("node.name", "") == devices::kMicrophoneUid;
                            }),
              1);

    writeMic(0, 5000);
    EXPECT_TRUE(heardTheLast960Frames(record(400ms), 5000));
}

TEST_F(VirtualAudioDeviceTest, TheDaemonStartsWhenTheModuleCannotLoad) {
    // Another process already runs the device for this user.
    const int lock = audio::lockRuntimeFile(audio::kDeviceLockName);
    ASSERT_GE(lock, 0);
    ASSERT_TRUE(KorvessaAudioInstall::installDaemonDropIn());
    EXPECT_EQ(session_->start({"PIPEWIRE_MODULE_DIR=" + KorvessaAudioInstall::moduleSearchPath()}), "");
    EXPECT_FALSE(waitForNode(devices::kMicrophoneUid, 300ms));
    ::close(lock);
}

TEST_F(VirtualAudioDeviceTest, BadRingFilesGiveSilenceAndLeaveTheDaemonRunning) {
    // In the daemon itself, where a crash would take every application's sound down.
    ASSERT_TRUE(KorvessaAudioInstall::installDaemonDropIn());
    ASSERT_EQ(session_->start({"PIPEWIRE_MODULE_DIR=" + KorvessaAudioInstall::moduleSearchPath()}), "");
    waitForBothNodes();
    const fs::path folder = session_->runtimeDir() / "korvessa";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    auto writeFile = [](const fs::path& path, std::uint32_t capacity, std::size_t bytes) {
        std::string data(bytes, '\0');
        const std::uint32_t header[4] = {audio::kRingMagic, 48000, 2, capacity};
        const std::uint64_t writeFrame = 20000;
        std::memcpy(data.data(), header, std::min(bytes, sizeof header));
        if (bytes >= 24) std::memcpy(data.data() + 16, &writeFrame, 8);
        ASSERT_TRUE(Paths::writeFileAtomically(path, data));
    };
    auto allSilent = [](const std::vector<float>& samples) {
        return samples.size() >= 4800 * 2 && std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
    };

    // A microphone ring whose capacity runs past its end, and a speaker ring cut short.
    writeFile(folder / audio::kMicrophoneRingName, 0xFFFFFFFF, audio::kRingFileBytes);
    writeFile(folder / audio::kSpeakerRingName, 48000, 1000);
    EXPECT_TRUE(allSilent(record(400ms)));
    auto player = play(paddedPattern(0, 4800));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->waitFor(10s), 0);
    // The module's speaker writer replaced the short ring with a whole one.
    EXPECT_EQ(fs::file_size(folder / audio::kSpeakerRingName), audio::kRingFileBytes);
    std::vector<float> newest(48000 * 2);
    KorvessaSpeakerRead(newest.data(), 48000);
    EXPECT_TRUE(holdsPattern(newest, 0, 4800));

    // The studio's writer starts the microphone ring afresh; corrupted again while the module
    // has it mapped, it gives silence.
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    writeMic(0, 20000);
    EXPECT_TRUE(heardTheLast960Frames(record(400ms), 20000));
    const std::uint32_t zero = 0;
    std::fstream(folder / audio::kMicrophoneRingName, std::ios::in | std::ios::out | std::ios::binary)
        .seekp(audio::kCapacityOffset)
        .write(reinterpret_cast<const char*>(&zero), 4);
    EXPECT_TRUE(allSilent(record(400ms)));
    EXPECT_TRUE(waitForNode(devices::kMicrophoneUid, 2s)) << "the daemon went down";
}

// The module's real-time thread makes no system call on files or mappings: a reader records the
// virtual microphone before the studio exists, the studio's ring appears five seconds later, and
// the recording goes from silence to the studio's sound while strace follows every thread of the
// device's process.
TEST_F(VirtualAudioDeviceTest, TheDataThreadNeverOpensCreatesOrMapsAFile) {
    if (!haveProgram("strace")) GTEST_SKIP() << "no strace";
    ASSERT_EQ(session_->start(), "");
    const fs::path traces = makeTempDir("device-trace");
    const auto command = KorvessaAudioInstall::standaloneCommand();
    // One file per thread (trace.<tid>); epoll shows that a thread's file is really followed.
    // A seccomp filter stops the traced threads only at the calls listed: a tracer that stopped
    // them at every call would make the device miss graph cycles on a busy machine.
    std::vector<std::string> arguments = {"strace", "-f", "-ff", "-qq", "--seccomp-bpf", "-o", (traces / "trace").string(),
                                          "-e",
                                          "trace=open,openat,creat,mkdir,mkdirat,mmap,munmap,epoll_wait,epoll_pwait"};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    ChildProcess* device = session_->spawnAttached(arguments, command.environment);
    ASSERT_NE(device, nullptr);
    // The traced process, ended first whatever happens: strace would only detach from it.
    struct Traced {
        pid_t pid = 0;
        ~Traced() {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    } traced;
    auto threadGroup = [](const std::string& tid) {
        std::ifstream status("/proc/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
        return pid_t(0);
    };
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(traces))
                if (const pid_t group = threadGroup(entry.path().extension().string().substr(1)); group > 0 && group != device->pid())
                    traced.pid = group;
            return traced.pid != 0;
        },
        30s, Waiting {20ms}))
        << "strace started nothing";
    mic_ = waitForNode(devices::kMicrophoneUid, 30s);
    speaker_ = waitForNode(devices::kSpeakerUid, 30s);
    ASSERT_TRUE(mic_ && speaker_) << "the traced device's nodes did not appear";
    ASSERT_FALSE(fs::exists(session_->runtimeDir() / "korvessa" / audio::kMicrophoneRingName));

    const fs::path file = makeTempDir("recording") / "mic.wav";
    auto recorder = startRecording(file, 20s);
    ASSERT_NE(recorder, nullptr);
    ASSERT_GE(fileBytes(file), 44u + 4096) << "pw-record never recorded";
    std::this_thread::sleep_for(5s);

    // The studio starts: its ring, then its sound in real time; meanwhile something plays into
    // the speaker, whose ring the module makes.
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t f = 0; !stop; f += kBlock) {
            writeMic(f, kBlock);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    // The traced process is slow to wake: on a busy machine it can miss graph cycles and their
    // frames, so a play that lost more than a few is played again, at most twice.
    ::testing::AssertionResult played = ::testing::AssertionFailure();
    Retakes takes("pw-play into the traced device's speaker", 3);
    std::uint64_t take = 0;
    do {
        if (takes.retakes() > 0) ++take;
        const auto pattern = paddedPattern(take * 100000, 9600);
        auto player = play(pattern);
        ASSERT_TRUE(player);
        EXPECT_EQ(player->waitFor(20s), 0);
        // No more than this play: the ring is written only while something plays.
        std::vector<float> newest(pattern.size());
        KorvessaSpeakerRead(newest.data(), static_cast<std::uint32_t>(pattern.size() / 2));
        played = holdsPattern(newest, take * 100000, 9600);
    } while (takes.again(!played, [&] { return std::string(played.message()); }));
    EXPECT_TRUE(played) << "pw-play's frames in the speaker ring";
    const auto heard = std::chrono::steady_clock::now() + 20s;
    auto soundRecorded = [&] {
        const auto samples = readFloatWav(file).value_or(std::vector<float>{});
        return std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    };
    (void)eventually(soundRecorded, std::chrono::duration_cast<std::chrono::milliseconds>(heard - std::chrono::steady_clock::now()),
                     Waiting {50ms});
    std::this_thread::sleep_for(1s);

    // The device's threads, while it runs: its main thread (tid = pid) and the rest, its data
    // thread among them.
    std::map<std::string, std::string> threadTraces;  // "name tid" -> trace text
    std::string mainThread;
    for (const auto& entry : fs::directory_iterator(traces)) {
        const std::string tid = entry.path().extension().string().substr(1);
        if (threadGroup(tid) != traced.pid) continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + tid + "/comm"), name);
        std::ifstream in(entry.path());
        const std::string thread = name + " " + tid;
        threadTraces[thread] = std::string(std::istreambuf_iterator<char>(in), {});
        if (tid == std::to_string(traced.pid)) mainThread = thread;
    }
    recorder->signal(SIGINT);
    EXPECT_TRUE(recorder->waitFor(5s)) << "pw-record did not stop";
    stop = true;
    writer.join();

    // Silence while there was no ring, then the studio's frames in order.
    const auto samples = readFloatWav(file).value_or(std::vector<float>{});
    std::size_t firstSound = samples.size() / 2;
    for (std::size_t i = 0; i < samples.size() / 2; ++i)
        if (samples[2 * i] != 0.0f || samples[2 * i + 1] != 0.0f) {
            firstSound = i;
            break;
        }
    EXPECT_GE(firstSound, 3u * 48000) << "sound before the studio's ring existed";
    std::optional<std::uint64_t> previous;
    std::size_t heardFrames = 0;
    for (std::size_t i = firstSound; i < samples.size() / 2; ++i) {
        if (samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f) continue;
        const auto index = rampIndex(samples[2 * i], samples[2 * i + 1]);
        ASSERT_TRUE(index && (!previous || *index > *previous)) << "frame " << i << " is not the writer's next frame";
        previous = index;
        ++heardFrames;
    }
    EXPECT_GE(heardFrames, 12000u) << "less than a quarter second of the studio was heard";

    ASSERT_FALSE(mainThread.empty());
    // The main thread opened the rings; no other thread touched a file or a mapping.
    EXPECT_NE(threadTraces[mainThread].find(audio::kMicrophoneRingName), std::string::npos)
        << "the main thread never opened the microphone ring";
    EXPECT_NE(threadTraces[mainThread].find(audio::kSpeakerRingName), std::string::npos)
        << "the main thread never opened the speaker ring";
    std::size_t followed = 0;
    for (const auto& [thread, trace] : threadTraces) {
        if (thread == mainThread) continue;
        if (trace.find("epoll") != std::string::npos) ++followed;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            // A sanitizer's allocator, preloaded into the daemon, maps memory for any thread's
            // malloc that the C library would serve from its arena: anonymous mappings tell
            // nothing there (a plain build still counts them).
            const bool anonymous = line.rfind("munmap(", 0) == 0 || line.find("MAP_ANONYMOUS") != std::string::npos;
            if (sanitized() && anonymous) continue;
            for (const char* call : {"open(", "openat(", "creat(", "mkdir(", "mkdirat(", "mmap(", "munmap("})
                EXPECT_NE(line.rfind(call, 0), 0u) << thread << ": " << line;
        }
    }
    EXPECT_GE(followed, 1u) << "no data thread was followed";
}

} // namespace
} // namespace korvessa::test
