// The guest's microphone on a private PipeWire with the studio's audio module: the virtual
// microphone captured as a stream of its own, at pitch and 48 kHz stereo; muting; a missing
// virtual microphone; nothing left running after stop. Also the 48 kHz conversion and the
// audio log's size limit.

#include "Guest/Sources/GuestClient.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "Guest/Sources/StudioMedia.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Media/AudioLog.hpp"
#include "Media/GuestAudio.hpp"
#include "Media/ReturnSoundOutput.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits through the main queue instead of sleeping, so that work queued there can run while the
// condition is being tested. The result tells whether the condition was met in time.
bool drainUntil(const std::function<bool()>& ok, std::chrono::milliseconds timeout) {
    return DispatchQueue::main().drainUntil(ok, timeout);
}

bool hasNode(const test::PrivatePipeWire& pipewire, const std::string& name) {
    auto dump = pipewire.dump();
    // A failed dump reads as "not there", so a wait for a node to appear simply tries again.
    if (!dump) return false;
    for (const auto& object : *dump)
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            object.value("/info/props/node.name"_json_pointer, std::string()) == name)
            return true;
    return false;
}

// Our streams and the echo-cancel module's nodes still in the graph.
std::vector<std::string> guestNodes(const test::PrivatePipeWire& pipewire) {
    std::vector<std::string> names;
    auto dump = pipewire.dump();
    // A failed dump must not look like a clean graph: the placeholder keeps the list from being
    // empty, and a wait for an empty list goes on.
    if (!dump) return {"(pw-dump failed)"};
    for (const auto& object : *dump) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto name = object.value("/info/props/node.name"_json_pointer, std::string());
        // rfind with position 0 can match at the start of the name alone, which makes it a prefix
        // test.
        if (name == "korvessa.guest.microphone" || name == ReturnSoundOutput::nodeName || name.rfind("korvessa.voice.", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The iterator's own descriptor on the directory is counted as well. It is there in each count, so
// it cancels out when two counts are compared.
int openFiles() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator {}));
}

// Holds the thread that calls wait() until open() or the deadline.
class Gate {
public:
    // Notes the arrival before blocking, so that reached() can tell that the caller is really held
    // here. The deadline of 60 s keeps a failed test from holding that thread for good, and
    // timedOut_ records that it was the deadline, not open(), that let it go.
    void wait() {
        std::unique_lock guard(lock_);
        reached_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(guard, 60s, [&] { return open_; })) timedOut_ = true;
    }
    bool timedOut() {
        std::lock_guard guard(lock_);
        return timedOut_;
    }
    // The flag stays set, so this also returns true at once when the other thread arrived before
    // the call.
    bool reached(std::chrono::seconds timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return reached_; });
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    // Guards the three flags below; the condition variable serves both directions, arrival and
    // opening.
    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false, open_ = false, timedOut_ = false;
};

} // namespace

TEST(GuestAudioParts, ConvertsTo48kAndTheLogRestartsPast256KiB) {
    MonoTo48k converter(44100);
    // `in` carries the phase from block to block, so the converter gets one unbroken sine. 100
    // blocks of 441 samples make 44100, one second.
    std::size_t in = 0, out = 0;
    std::vector<float> block(441);
    for (int b = 0; b < 100; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(in + i) / 44100));
        in += block.size();
        out += converter.convert(block).size();
    }
    // A second of 44.1 kHz gives a second at 48 kHz, less the filter's delay.
    EXPECT_LE(out, 48000u);
    EXPECT_GE(out, 48000u - 64);

    const fs::path log = test::makeTempDir("log") / "audio.log";
    appendLogLine(log, "first");
    // Five letters and the line's newline.
    EXPECT_EQ(fs::file_size(log), 6u);
    // Brings the file to 6 bytes more than the limit, so the next line logged finds it too long.
    std::ofstream(log, std::ios::app) << std::string(kGuestLogLimit, 'x');
    appendLogLine(log, "after the limit");
    // 15 characters and a newline: nothing of the older content is kept.
    EXPECT_EQ(fs::file_size(log), 16u) << "the file starts again once past the limit";
}

TEST(GuestAudioParts, TheForcedMicrophoneWinsOverTheStoredChoice) {
    struct Case {
        std::optional<std::string> forced;
        std::optional<std::string> stored;
        std::string chosen;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "alsa_input.usb-desk", "alsa_input.usb-desk"},
        {VirtualAudioDevices::kMicrophoneUid, "alsa_input.usb-desk", VirtualAudioDevices::kMicrophoneUid},
        {VirtualAudioDevices::kMicrophoneUid, std::nullopt, VirtualAudioDevices::kMicrophoneUid},
    };
    for (const auto& c : cases) {
        // Both settings outlive the loop's turn, so each case sets or clears both. Otherwise the
        // stored name of the case before would still be there in the last one, which expects none.
        GuestAudio::forcedMic = c.forced;
        if (c.stored) UserDefaults::standard().set(GuestAudio::micKey, *c.stored);
        else UserDefaults::standard().remove(GuestAudio::micKey);
        EXPECT_EQ(GuestAudio::chosenMic(), c.chosen) << c.forced.value_or("-") << " / " << c.stored.value_or("-");
    }
    // The forced microphone is static and the stored choice is shared too, so both are cleared for
    // the tests that follow.
    GuestAudio::forcedMic.reset();
    UserDefaults::standard().remove(GuestAudio::micKey);
}

// Gives each test a PipeWire of its own with a silent default output and the virtual microphone
// forced. The microphone's module is not started here, because some tests need a graph without it:
// those that want it call startModule(), and those about the system's microphone clear forcedMic
// first.
class GuestAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire_ = std::make_unique<test::PrivatePipeWire>(options);
        // The microphone bus is state outside the fixture, so it is reset here and again in
        // TearDown(), after the private PipeWire has gone.
        audio::resetMicBusForTesting();
        ASSERT_EQ(pipewire_->start(), "");
        // A default output for the return mix.
        ASSERT_EQ(pipewire_->tool({"pw-cli", "create-node", "adapter",
                                   "{ factory.name=support.null-audio-sink node.name=guest-test-speakers "
                                   "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"}),
                  0);
        GuestAudio::forcedMic = VirtualAudioDevices::kMicrophoneUid;
    }
    void TearDown() override {
        GuestAudio::forcedMic.reset();
        pipewire_.reset();
        audio::resetMicBusForTesting();
    }
    void startModule() {
        const auto command = KorvessaAudioInstall::standaloneCommand();
        module_ = pipewire_->spawnAttached(command.arguments, command.environment);
        ASSERT_NE(module_, nullptr);
        // The spawn returns before the module has registered itself, so the tests may count on the
        // microphone only once its node shows in the graph.
        ASSERT_TRUE(drainUntil([&] { return hasNode(*pipewire_, VirtualAudioDevices::kMicrophoneUid); }, 20s));
    }
    std::unique_ptr<test::PrivatePipeWire> pipewire_;
    // Null until startModule() has run. The fixture does not delete it; tests use it to stop,
    // continue or end the microphone's process.
    ChildProcess* module_ = nullptr;
};

TEST_F(GuestAudioTest, WithoutTheVirtualMicrophoneNothingStarts) {
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    GuestAudio audio(session);
    EXPECT_FALSE(audio.start([](const float*, int) {}));
    // The forced microphone is not replaced by another source: with its module not started, the
    // start fails and names the device as the reason.
    EXPECT_EQ(audio.failure(), "microphone device");
}

TEST_F(GuestAudioTest, AFailingEchoCancelledStartIsTriedTwiceMoreThenWithoutIt) {
    // No forced microphone and no source at all (not even the speakers' monitor): the system's
    // echo cancellation cannot start.
    GuestAudio::forcedMic.reset();
    ASSERT_EQ(pipewire_->tool({"pw-cli", "destroy", "guest-test-speakers"}), 0);
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    ASSERT_TRUE(drainUntil(
        [&] {
            // The round trip lets the session catch up with the server, so that the default source
            // read next reflects the removal above.
            session->roundTrip();
            return session->defaultSourceName().empty();
        },
        20s))
        << "the test needs a graph without a microphone";
    const fs::path log = audioLogPath();
    // Lines of earlier tests would be counted as retries of this start.
    fs::remove(log);
    GuestAudio audio(session);
    // The result is left aside, since the order of the attempts in the log is what counts here.
    audio.start([](const float*, int) {});
    audio.stop();
    // stop() can return while a start is still in progress, so the log is read after the flush.
    audio.flush();
    std::ifstream in(log);
    std::vector<std::string> retries;
    for (std::string line; std::getline(in, line);)
        for (const char* text : {"trying echo cancellation again (1)", "trying echo cancellation again (2)",
                                 "retrying without echo cancellation", "trying echo cancellation again (3)"})
            if (line.find(text) != std::string::npos) retries.push_back(text);
    // Comparing whole lists checks order and number as well as presence. A third retry is searched
    // for too, so that it would show up here as an extra entry.
    EXPECT_EQ(retries, (std::vector<std::string> {"trying echo cancellation again (1)", "trying echo cancellation again (2)",
                                                  "retrying without echo cancellation"}));
    EXPECT_FALSE(audio.voiceProcessing());
}

TEST_F(GuestAudioTest, CapturesTheVirtualMicrophoneOnItsOwn) {
    startModule();
    // The studio's program sound: a 440 Hz tone written into the virtual microphone's ring.
    std::atomic<bool> writing {true};
    // Once the reader has anchored 20 ms behind the writer, a burst puts the writer 120 ms
    // ahead, so that a late wake-up of this thread on a loaded machine leaves no hole.
    std::atomic<bool> lead {false};
    std::thread studio([&] {
        std::vector<float> block(2 * 480);
        // Runs on across blocks, so the tone has no jump in phase every 480 frames, which would
        // add crossings to the pitch measured below.
        long frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (writing) {
            for (int i = 0; i < 480; ++i, ++frame)
                block[2 * i] = block[2 * i + 1] =
                    0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(frame) / 48000));
            KorvessaMicWrite(block.data(), 480);
            // exchange() takes the request once. With the deadline moved into the past, the sleeps
            // that follow return at once and blocks go out back to back until the schedule has
            // reached the present again; after that the pace is 10 ms a block as before.
            if (lead.exchange(false)) {
                next -= 100ms;
                continue;
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    // Ends and joins the writer on each way out, since a failed ASSERT returns early and a thread
    // still joinable would end the process. `audio` is declared later and so is destroyed first,
    // while the microphone is still being fed.
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop() {
            flag = false;
            thread.join();
        }
    } stopStudio {writing, studio};

    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    GuestAudio audio(session);
    // Guards `heard`, which the capture callback extends while the test thread measures it.
    std::mutex lock;
    std::vector<float> heard;
    std::vector<float> levels;
    audio.onLevel = [&](float level) { levels.push_back(level); };
    ASSERT_TRUE(audio.start([&](const float* stereo, int frames) {
        std::lock_guard guard(lock);
        heard.insert(heard.end(), stereo, stereo + 2 * frames);
    })) << audio.failure();
    EXPECT_TRUE(audio.separateMic());
    EXPECT_FALSE(audio.voiceProcessing());
    auto heardFrames = [&] {
        std::lock_guard guard(lock);
        return heard.size() / 2;
    };
    // The first 100 ms show that the reader has taken its place behind the writer. The burst must
    // not come earlier, or the reader would anchor to the advanced position and gain no reserve.
    ASSERT_TRUE(drainUntil([&] { return heardFrames() >= 4800; }, 30s)) << "no sound from the virtual microphone";
    lead = true;
    // Two seconds in all, so that the last one, which is measured, starts well after the burst.
    ASSERT_TRUE(drainUntil([&] { return heardFrames() >= 48000 * 2; }, 30s)) << "no sound from the virtual microphone";
    EXPECT_TRUE(audio.echo().isOn()) << "our own canceller runs on the separate microphone";
    {
        std::lock_guard guard(lock);
        // The last second, left channel: the tone at pitch, both channels alike.
        const std::size_t from = heard.size() - 2 * 48000;
        int crossings = 0;
        float peak = 0;
        for (std::size_t i = from + 2; i < heard.size(); i += 2) {
            if ((heard[i - 2] < 0) != (heard[i] < 0)) ++crossings;
            peak = std::max(peak, std::fabs(heard[i]));
            ASSERT_EQ(heard[i], heard[i + 1]);
        }
        // The stretch is exactly one second long, so half the crossings is the frequency in Hz.
        EXPECT_NEAR(crossings / 2.0, 440, 10);
        EXPECT_GT(peak, 0.2f);
    }
    ASSERT_FALSE(levels.empty());
    // A sine of 0.5 is about -6 dB at its peak and -9 dB as RMS, so a working meter is well above
    // this by either measure.
    EXPECT_GT(levels.back(), -20.0f);

    // Muted: blocks still flow, as silence, and the meter shows -90.
    audio.micMuted = true;
    const std::size_t mark = heardFrames();
    // Waits for 200 ms past the mark and checks the later half below: blocks captured before the
    // muting may still arrive just after it.
    ASSERT_TRUE(drainUntil([&] { return heardFrames() >= mark + 9600 && !levels.empty() && levels.back() == -90.0f; }, 20s));
    {
        std::lock_guard guard(lock);
        for (std::size_t i = heard.size() - 2 * 4800; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f);
    }
    audio.micMuted = false;

    // Shows that both streams exist under these names, without which finding them gone after the
    // stop would prove nothing.
    ASSERT_TRUE(hasNode(*pipewire_, "korvessa.guest.microphone"));
    ASSERT_TRUE(hasNode(*pipewire_, ReturnSoundOutput::nodeName));
    audio.stop();
    audio.flush();
    EXPECT_TRUE(drainUntil(
        [&] { return !hasNode(*pipewire_, "korvessa.guest.microphone") && !hasNode(*pipewire_, ReturnSoundOutput::nodeName); },
        20s))
        << "a capture or playback stream is left after stop";
    // The microphone was unmuted before the stop, yet the last level reported has to be silence,
    // so that the meter does not stay at the last sound.
    EXPECT_EQ(levels.back(), -90.0f);
}

TEST_F(GuestAudioTest, TheSystemMicrophoneGoesThroughTheEchoCancelModule) {
    // No forced and no chosen microphone: the system's (here the virtual microphone as the
    // default source) through PipeWire's echo-cancel module.
    GuestAudio::forcedMic.reset();
    startModule();
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    ASSERT_TRUE(drainUntil([&] { return !session->defaultSourceName().empty(); }, 20s)) << "no default source";
    GuestAudio audio(session);
    // Atomic because the callback counts while the test thread reads.
    std::atomic<int> blocks {0};
    ASSERT_TRUE(audio.start([&](const float*, int frames) {
        if (frames > 0) ++blocks;
    })) << audio.failure();
    EXPECT_FALSE(audio.separateMic());
    EXPECT_TRUE(audio.voiceProcessing());
    EXPECT_TRUE(drainUntil([&] { return blocks.load() > 20; }, 30s)) << "no blocks through the echo-cancel module";

    // The list offers the system's default first and the real sources, never the module's own.
    session->roundTrip();
    // The second argument is the label for the system's entry, which has an empty id.
    const auto mics = GuestAudio::availableMics(*session, "System microphone");
    ASSERT_FALSE(mics.empty());
    EXPECT_EQ(mics.front(), (MicInput {"", "System microphone"}));
    EXPECT_NE(std::find_if(mics.begin(), mics.end(), [](const MicInput& m) { return m.id == VirtualAudioDevices::kMicrophoneUid; }),
              mics.end());
    // The prefix search gives npos for a name that does not start with it.
    for (const auto& mic : mics) EXPECT_EQ(mic.id.rfind("korvessa.voice.", 0), std::string::npos) << mic.id;
    bool moduleRuns = false;
    // Confirms that the module's nodes are visible to this same session. Without them, their
    // absence from the list above would mean nothing.
    for (const auto& node : session->nodes()) moduleRuns = moduleRuns || node.name.rfind("korvessa.voice.", 0) == 0;
    EXPECT_TRUE(moduleRuns) << "the echo-cancel module's nodes were expected while the voice runs";
    audio.stop();
    audio.flush();
}

TEST_F(GuestAudioTest, TheClientOffersTheListedMicrophonesAndUsesTheForcedOne) {
    startModule();
    // A stored choice different from the forced one, so that micChoice() below shows which of them
    // wins.
    UserDefaults::standard().set(GuestAudio::micKey, "alsa_input.usb-desk");
    restrictGuestCaptureToTheStudio();
    auto client = GuestClient::create({nullptr, nullptr, makeStudioAudio(), nullptr, nullptr});
    const auto& mics = client->mics();
    ASSERT_FALSE(mics.empty());
    EXPECT_EQ(mics.front(), (MicInput {"", L("mic.default")}));
    EXPECT_NE(std::find_if(mics.begin(), mics.end(), [](const MicInput& m) { return m.id == VirtualAudioDevices::kMicrophoneUid; }),
              mics.end())
        << "the virtual microphone is not offered";
    EXPECT_EQ(client->micChoice(), VirtualAudioDevices::kMicrophoneUid);
    // The stored choice outlives the client and would become the chosen microphone in later tests.
    UserDefaults::standard().remove(GuestAudio::micKey);
}

TEST_F(GuestAudioTest, AMicrophoneThatStopsDeliveringIsRestarted) {
    startModule();
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    GuestAudio audio(session);
    std::atomic<int> blocks {0};
    ASSERT_TRUE(audio.start([&](const float*, int) { ++blocks; })) << audio.failure();
    // Sound must flow first, so that the recovery counted below follows from a stream that stopped
    // and not from one that had yet to begin.
    ASSERT_TRUE(drainUntil([&] { return blocks.load() > 10; }, 20s));
    // The virtual microphone's process hangs: nothing arrives, and the watchdog restarts the
    // capture after two silent seconds.
    module_->signal(SIGSTOP);
    // The process stays stopped until a recovery has been counted, so the restart happens while
    // the microphone is still silent.
    EXPECT_TRUE(drainUntil([&] { return audio.recoveries() >= 1; }, 30s)) << "no recovery";
    module_->signal(SIGCONT);
    // Counts afresh from here: the blocks from before the hang must not pass for a working capture
    // after it.
    const int before = blocks.load();
    EXPECT_TRUE(drainUntil([&] { return blocks.load() > before + 10; }, 30s)) << "no blocks after the recovery";
    std::string log;
    std::ifstream file(audioLogPath());
    log.assign(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(log.find("Korvessa Guest: microphone delivered nothing for 2 s"), std::string::npos);
    audio.stop();
    audio.flush();
}

TEST_F(GuestAudioTest, StopsWinOverStartsQueuedOrInProgress) {
    // The system microphone through the echo-cancel module: the path that loads a module.
    GuestAudio::forcedMic.reset();
    startModule();
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    ASSERT_TRUE(drainUntil([&] { return !session->defaultSourceName().empty(); }, 20s)) << "no default source";
    // Taken with the session and the module already up, so that a later rise comes from the starts
    // and stops below. The scope that follows destroys `audio` before the files are counted again.
    const int filesBefore = openFiles();
    {
        GuestAudio audio(session);
        // A slow start: every engine start waits a little first.
        audio.beforeEngineStart = [] { std::this_thread::sleep_for(30ms); };
        int answers = 0, started = 0;
        // Counts answers apart from successes, since a start that was stopped has to answer too.
        auto done = [&](bool ok) {
            ++answers;
            started += ok ? 1 : 0;
        };
        // Starts stopped at once (queued or in progress), and every fourth one let finish first.
        const int rounds = 24;
        for (int i = 0; i < rounds; ++i) {
            audio.start([](const float*, int) {}, done);
            // Rounds 3, 7, 11, 15, 19 and 23 wait for their answer, so six of the 24 starts are
            // not cut short. The count must be i + 1 because the stopped starts before them answer
            // as well.
            if (i % 4 == 3) {
                ASSERT_TRUE(drainUntil([&] { return answers == i + 1; }, 60s)) << "start " << i << " never answered";
            }
            audio.stop();
        }
        // Each start owes one answer, including those stopped while still queued; a lost one would
        // leave the count below 24.
        ASSERT_TRUE(drainUntil([&] { return answers == rounds; }, 60s)) << answers << " of " << rounds << " answered";
        audio.flush();
        // Without a success among them, the rounds could pass with an engine that does not start
        // at all.
        EXPECT_GE(started, 1) << "no start ever ran to its end";
        EXPECT_TRUE(drainUntil([&] { return guestNodes(*pipewire_).empty(); }, 20s))
            << "left in the graph: " << ::testing::PrintToString(guestNodes(*pipewire_));

        // Leave during a start in progress: stop() returns while the start is held, and the
        // start, once let go, leaves nothing running.
        Gate gate;
        audio.beforeEngineStart = [&] { gate.wait(); };
        // Empty means not answered yet, which a plain false could not be told from.
        std::optional<bool> result;
        audio.start([](const float*, int) {}, [&](bool ok) { result = ok; });
        // Makes sure that the start is held inside the hook. A stop before that would just cancel
        // a queued start, the case already covered above.
        ASSERT_TRUE(gate.reached(30s));
        audio.stop();
        // The gate is still closed here. Had stop() waited for the start, it could have returned
        // only after the gate's own 60 s had run out, and that is what the flag would show.
        EXPECT_FALSE(gate.timedOut()) << "stop() waited for the start in progress";
        gate.open();
        // The answer can come only after the gate is open. `gate` and `result` are captured by
        // reference, so the start has to be over before they go out of scope.
        ASSERT_TRUE(drainUntil([&] { return result.has_value(); }, 60s));
        EXPECT_FALSE(*result);
        audio.flush();
        EXPECT_TRUE(drainUntil([&] { return guestNodes(*pipewire_).empty(); }, 20s))
            << "left in the graph: " << ::testing::PrintToString(guestNodes(*pipewire_));
    }
    // Every module's daemon connection and stream went with it.
    EXPECT_TRUE(drainUntil([&] { return openFiles() <= filesBefore + 2; }, 20s)) << openFiles() << " files open, " << filesBefore << " before";
}

TEST_F(GuestAudioTest, AnEchoCancelUnitThatEndedWithItsMicrophoneIsLetGo) {
    GuestAudio::forcedMic.reset();
    startModule();
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    ASSERT_TRUE(drainUntil([&] { return !session->defaultSourceName().empty(); }, 20s)) << "no default source";
    // Counts the module's own nodes. Names with ".reader" are left out, so a capture stream still
    // waiting on the module does not hide that the module has ended.
    const auto unitNodes = [&] {
        int count = 0;
        for (const auto& name : guestNodes(*pipewire_))
            if (name.rfind("korvessa.voice.", 0) == 0 && name.find(".reader") == std::string::npos) ++count;
        return count;
    };
    {
        GuestAudio audio(session);
        ASSERT_TRUE(audio.start([](const float*, int) {})) << audio.failure();
        ASSERT_TRUE(audio.voiceProcessing());
        // The unit has to be there first, or the wait for zero below would be met at once.
        ASSERT_GT(unitNodes(), 0);
        // The microphone's process goes: the unit loses its only input and ends itself.
        module_->signal(SIGTERM);
        ASSERT_TRUE(module_->waitFor(20s));
        ASSERT_TRUE(drainUntil([&] { return unitNodes() == 0; }, 30s)) << "the unit outlived its microphone";
        // The stop now meets a unit that has already ended by itself and must still get through
        // and let go of what is left, the reader included.
        audio.stop();
        audio.flush();
    }
    // Checked after `audio` is destroyed, and with a wait, because nodes leave the graph some time
    // after their owner lets them go.
    EXPECT_TRUE(drainUntil([&] { return guestNodes(*pipewire_).empty(); }, 20s))
        << "left in the graph: " << ::testing::PrintToString(guestNodes(*pipewire_));
}
