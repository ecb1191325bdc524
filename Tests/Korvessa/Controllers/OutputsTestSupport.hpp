#pragma once
// A bench for the output control: the real recorder, streamer, countdown and (unstarted) audio
// desk, the composition root's flags, providers that record what the outputs ask of the studio,
// and a loop that runs the main queue and Qt's events while waiting.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "ProviderFakes.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemInhibitor.hpp"
#include "Platform/UserDefaults.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {

using namespace std::chrono_literals;

inline ::testing::AssertionResult settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return test::eventually(done, timeout, test::qtAndQueueBetween);
}

inline void settleFor(std::chrono::milliseconds time) {
    settleUntil([] { return false; }, time);
}

class OutputBench : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }

    void SetUp() override {
        auto& defaults = UserDefaults::standard();
        folder = makeTempDir("recordings");
        defaults.set("korvessa.record.folder", folder.string());
        defaults.set("korvessa.record.countdown", false);
        defaults.remove("korvessa.record.iso");
        defaults.remove("korvessa.record.audio");
        defaults.remove("korvessa.replay.on");
        recorder.setSoftwarePreset("ultrafast");
        streamer.setSoftwarePreset("ultrafast");
        countdown.tickMilliseconds = 20;
        countdown.setTick(&silence);
        outputs = OutputControl::make(OutputFlags {phase, streaming, saving, quitAfterSave}, recorder, streamer, countdown,
                                      desk, [this] { return fixedNow.value_or(std::time(nullptr)); });
        graphics->releaseFn = [this] { ++releases; };
        graphics->holdFn = [this](double seconds) { holds.push_back(seconds); };
        providers->graphics = graphics;
        providers->scenes = scenes;
        providers->captions = captions;
        providers->guests = guests;
        providers->shell = shell;
        providers->captureSlots = captureSlots;
        shell->statusFn = [this](const QString& text) { statuses.push_back(text.toStdString()); };
        providers->editor = editor;
        outputs->attachProviders(providers);
        outputs->attachProviders(OutputProviders {outputProgram, outputSettings, outputShell});
        recorder.setOnInterrupted([this](const ShowRecordResult& result) { outputs->endRecording(result); });
    }

    void TearDown() override {
        if (phase != RecordPhase::idle && !saving) outputs->stopRecording();
        settleUntil([this] { return phase == RecordPhase::idle; }, 20s);
        outputs->endStream(std::nullopt);
        outputs->shutdown();
        settleFor(50ms);
    }

    // Program frames from the compositor's completion path and voice through the desk's mix
    // step, about in real time; `every` > 1 leaves that many frame places for each frame, as
    // an encoder that cannot keep up does.
    void feed(int frames, int every = 1) {
        std::vector<float> voice(1440);
        // On a schedule, each frame stamped with its moment as the program's frames are: a late
        // wake on a busy machine is made up, not carried into every frame after it, and moves no
        // frame off its place on the recording's frame grid.
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t startHost = HostClock::nowNanos();
        auto next = start;
        for (int i = 0; i < frames; ++i) {
            PixelBuffer frame = makeFrame(format.width, format.height, fed++);
            frame.setPresentationTime(
                MediaTime::fromNanos(startHost + std::chrono::duration_cast<std::chrono::nanoseconds>(next - start).count()));
            outputs->recordFrame(frame);
            for (std::size_t s = 0; s < voice.size(); ++s)
                voice[s] = 0.25f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * (samples + s) / 48000.0));
            samples += voice.size();
            desk->emit(voice);
            next += std::chrono::microseconds(every * 1000000 / format.fps);
            std::this_thread::sleep_until(next);
        }
    }

    std::string lastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }
    bool saw(const std::string& text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    std::filesystem::path folder;
    std::shared_ptr<ProgramProviders> providers = std::make_shared<ProgramProviders>();
    std::shared_ptr<TestGraphics> graphics = std::make_shared<TestGraphics>();
    std::shared_ptr<TestScenes> scenes = std::make_shared<TestScenes>();
    std::shared_ptr<TestCaptions> captions = std::make_shared<TestCaptions>();
    std::shared_ptr<TestGuests> guests = std::make_shared<TestGuests>();
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::shared_ptr<TestSlots> captureSlots = std::make_shared<TestSlots>();
    std::shared_ptr<TestEditor> editor = std::make_shared<TestEditor>();
    std::shared_ptr<TestOutputProgram> outputProgram = std::make_shared<TestOutputProgram>();
    std::shared_ptr<TestOutputSettings> outputSettings = std::make_shared<TestOutputSettings>();
    std::shared_ptr<TestOutputShell> outputShell = std::make_shared<TestOutputShell>();
    // What the outputs asked of the program and the shell.
    OutputControl::Format& format = outputProgram->shape;
    bool& canvasRecording = outputProgram->canvasRecording;
    std::vector<RecordBadge>& badges = outputProgram->badges;
    std::vector<std::optional<std::filesystem::path>>& reloaded = outputShell->reloaded;
    std::vector<std::string>& sounds = outputShell->sounds;
    int& quitReplies = outputShell->quitReplies;
    std::atomic<RecordPhase> phase {RecordPhase::idle};
    std::atomic<bool> streaming {false};
    bool saving = false;
    bool quitAfterSave = false;
    // The time recordings are named after; the system's unless a test fixes it.
    std::optional<std::time_t> fixedNow;
    ShowRecorder recorder;
    ShowStreamer streamer;
    struct Silence final : RecordCountdown::Tick {
        void play() override {}
    } silence;
    RecordCountdown countdown {3};
    std::shared_ptr<AudioDesk> desk = AudioDesk::make();
    std::shared_ptr<OutputControl> outputs;

    std::vector<std::string> statuses;
    std::vector<double> holds;
    int releases = 0;
    int fed = 0;
    std::size_t samples = 0;
};

} // namespace korvessa::test
