// The soundboard's local monitor on a private PipeWire: a playback stream of its own name that
// carries the pads at the effects bus's gain (half at a fader of 0.5, silence while muted), and
// that goes away when monitoring is switched off. pw-record reads the stream, sox its level.

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "Platform/DispatchQueue.hpp"
#include "SoundFiles.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* nodeName = "korvessa.soundboard.monitor";

class PipeWireMonitor final : public SoundMonitor {
public:
    explicit PipeWireMonitor(std::unique_ptr<PreviewSoundOutput> out) : out_(std::move(out)) {}
    void push(std::span<const float> block) override { out_->push(block); }

private:
    std::unique_ptr<PreviewSoundOutput> out_;
};

// The monitor on the test's PipeWire at a gain the test turns.
class TestMonitor final : public Soundboard::MonitorOpener {
public:
    explicit TestMonitor(const std::atomic<float>& gain) : gain_(gain) {}
    std::unique_ptr<SoundMonitor> open() override {
        auto out = PreviewSoundOutput::monitor(nodeName, "Korvessa soundboard");
        return out ? std::make_unique<PipeWireMonitor>(std::move(out)) : nullptr;
    }
    float gain() override { return gain_.load(); }

private:
    const std::atomic<float>& gain_;
};

bool hasNode(const test::PrivatePipeWire& pw) {
    const auto nodes = pw.run({"pw-cli", "ls", "Node"});
    return nodes && nodes->out.find(nodeName) != std::string::npos;
}

// The peak of a second of the monitor stream, from 300 ms after pw-record's first frames on:
// it records until the file holds that much, however long a busy machine takes it to link.
double monitorPeak(const test::PrivatePipeWire& pw, const fs::path& file) {
    fs::remove(file);
    auto recorder = pw.spawn({"pw-record", "--target", nodeName, "--rate", "48000", "--channels", "2", "--format", "f32",
                              file.string()});
    if (!recorder) return -1;
    // A header of at most 4 KiB, then 1.4 s of stereo floats.
    constexpr std::uintmax_t enough = 4096 + 48000 * 14 / 10 * 2 * sizeof(float);
    (void)test::eventually([&] { return test::fileBytes(file) >= enough || recorder->tryWait(); }, 20s);
    recorder->signal(SIGINT);
    if (!recorder->waitFor(5s)) return -1;
    const auto stat = ChildProcess::run({"sox", file.string(), "-n", "trim", "0.3", "1", "stat"});
    std::smatch match;
    static const std::regex peak(R"(Maximum amplitude:\s+([0-9.]+))");
    return stat && std::regex_search(stat->err, match, peak) ? std::stod(match[1]) : -1;
}

TEST(SoundboardMonitor, ThePadsPlayOnAStreamOfTheirOwnAtTheEffectsBusGain) {
    for (const char* tool : {"ffmpeg", "sox", "pw-record", "pw-cli"})
        if (!test::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    test::PrivatePipeWire pw(test::PrivatePipeWire::Options {});
    if (const std::string error = pw.start(); !error.empty()) GTEST_SKIP() << "no private PipeWire: " << error;
    DispatchQueue::bindMainThread();
    const auto dir = test::makeTempDir("monitor");
    const auto tone = test::makeTone(dir / "Hum.wav", 330, 30.0, 0.5);
    ASSERT_FALSE(tone.empty());

    std::atomic<float> gain {1.0f};  // outlives the board, whose pump reads it
    Soundboard board(dir / "board");
    board.setMonitorOpener(std::make_shared<TestMonitor>(gain));
    SoundPad pad = board.add({tone})[0];
    pad.mode = PadMode::loop;
    board.update(pad);
    board.setMonitoring(true);
    board.trigger(pad.id, 1.0f);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return board.isPlaying(pad.id) && hasNode(pw); }, 20s));

    EXPECT_NEAR(monitorPeak(pw, dir / "full.wav"), 0.5, 0.05);
    gain = 0.5f;
    EXPECT_NEAR(monitorPeak(pw, dir / "half.wav"), 0.25, 0.03) << "the monitor follows the bus fader";
    gain = 0.0f;
    EXPECT_LT(monitorPeak(pw, dir / "muted.wav"), 0.01) << "silent while the bus is muted";

    board.setMonitoring(false);
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return !hasNode(pw); }, 20s)) << "switched off: no stream";
    board.stopAll();
}

// The pump feeds the monitor from its first tick, before the stream is linked; on a busy machine
// the link can take a second or more. What piled up meanwhile never holds the monitor back: once
// it plays, at most a tenth of a second waits, however much was fed before.
TEST(SoundboardMonitor, AMonitorThatStartsLateKeepsUpWithWhatIsFedNow) {
    test::PrivatePipeWire pw(test::PrivatePipeWire::Options {});
    if (const std::string error = pw.start(); !error.empty()) GTEST_SKIP() << "no private PipeWire: " << error;
    // Speakers for the monitor to play on.
    ASSERT_EQ(pw.tool({"pw-cli", "create-node", "adapter",
                       "{ factory.name=support.null-audio-sink node.name=test-speakers media.class=Audio/Sink "
                       "object.linger=true audio.position=[FL FR] }"}),
              0);
    auto out = PreviewSoundOutput::monitor(nodeName, "Korvessa soundboard");
    ASSERT_TRUE(out);
    // A second and a half the stream could not take yet.
    const std::vector<float> block(2 * 480, 0.25f);
    for (int i = 0; i < 150; ++i) out->push(block);
    EXPECT_GE(out->queuedFrames(), 48000u);
    // Then the pump's pace: a block every 10 ms.
    std::atomic<bool> feeding {true};
    std::thread feeder([&] {
        auto next = std::chrono::steady_clock::now();
        while (feeding) {
            out->push(block);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    // Once it plays, what waits falls to the monitor's bound and stays there.
    const auto bound = static_cast<std::size_t>(48000 * PreviewSoundOutput::monitorSeconds) + 2048;
    EXPECT_TRUE(test::eventually([&] { return hasNode(pw); }, 20s, test::Waiting {20ms})) << "the monitor's stream never appeared";
    std::size_t least = out->queuedFrames();
    const auto played = std::chrono::steady_clock::now() + 1s;
    (void)test::eventually([&] {
        least = std::min(least, out->queuedFrames());
        return std::chrono::steady_clock::now() > played && least <= bound;
    }, 20s, test::Waiting {20ms});
    feeding = false;
    feeder.join();
    EXPECT_LE(least, bound)
        << "frames still waiting while the monitor plays";
}

} // namespace
} // namespace korvessa
