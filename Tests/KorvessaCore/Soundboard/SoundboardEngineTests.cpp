// The soundboard's pump on its own queue: a pad's whole sound leaves through onBlock at its
// level, the pump stops after it, onChange tells start and end on the main queue, and a long
// first decode does not hold the pump up for a pad that is already decoded.

#include "KorvessaCore/Soundboard/SoundDecode.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "Platform/DispatchQueue.hpp"
#include "SoundFiles.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Collected {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<std::pair<double, std::size_t>> blocks;  // arrival time, frames

    void add(std::span<const float> block) {
        std::lock_guard guard(mutex);
        samples.insert(samples.end(), block.begin(), block.end());
        blocks.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                          block.size() / 2});
    }
    float peak() {
        std::lock_guard guard(mutex);
        float p = 0;
        for (float s : samples) p = std::max(p, std::abs(s));
        return p;
    }
    double energy() {
        std::lock_guard guard(mutex);
        double e = 0;
        for (float s : samples) e += static_cast<double>(s) * s;
        return e;
    }
};

// Hands the pump's blocks to a collection that outlives the board.
class Collecting final : public Soundboard::Listener {
public:
    explicit Collecting(Collected& out) : out_(out) {}
    void heard(std::span<const float> block) override { out_.add(block); }

private:
    Collected& out_;
};

::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    return test::eventuallyOnMainQueue(condition, limit);
}

TEST(SoundboardEngine, AOneShotPadLeavesWholeThroughTheBlocksAndThePumpStops) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto sources = test::makeTempDir("engine-src");
    const auto tone = test::makeTone(sources / "tone.wav", 1000, 1.0, 0.5);
    ASSERT_FALSE(tone.empty());
    Collected out;  // outlives the board, whose pump writes into it
    Soundboard board(test::makeTempDir("engine"));
    board.setListener(std::make_shared<Collecting>(out));
    int changes = 0;
    const Connection changing = board.onChange.connect([&] { ++changes; });
    const auto pad = board.add({tone});
    ASSERT_EQ(pad.size(), 1u);
    changes = 0;
    SoundPad half = pad[0];
    half.volume = 0.5f;
    board.update(half);
    changes = 0;

    board.trigger(half.id, 1.0f);
    ASSERT_TRUE(waitFor([&] { return board.isPlaying(half.id); }));
    ASSERT_TRUE(waitFor([&] { return !board.isPlaying(half.id) && !board.pumping(); }));
    ASSERT_TRUE(waitFor([&] { return changes == 2; })) << changes;
    board.waitQueued();

    std::lock_guard guard(out.mutex);
    const std::size_t frames = out.samples.size() / 2;
    // The sound's 48,000 frames, and at most one tick's worth of silence after them.
    EXPECT_GE(frames, 48000u);
    EXPECT_LE(frames, 48000u + 4800u);
    float peak = 0;
    for (float s : out.samples) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "amplitude 0.5 at pad volume 0.5";
    for (const auto& block : out.blocks) EXPECT_LE(block.second, 4800u);
}

// Holds every decode of a file whose name starts with "held" until released.
std::mutex heldMutex;
std::condition_variable heldWake;
bool heldReleased = false;
std::atomic<int> heldWaiting {0};

void holdDecode(const fs::path& file) {
    if (file.filename().string().rfind("held", 0) != 0) return;
    ++heldWaiting;
    std::unique_lock lock(heldMutex);
    heldWake.wait(lock, [] { return heldReleased; });
}

TEST(SoundboardEngine, ADecodeInProgressDoesNotHoldUpThePump) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto sources = test::makeTempDir("held-src");
    const auto quick = test::makeTone(sources / "quick.wav", 500, 0.5, 0.5);
    const auto slow = test::makeTone(sources / "slow.wav", 300, 0.5, 0.5);
    ASSERT_FALSE(quick.empty());
    ASSERT_FALSE(slow.empty());
    const auto folder = test::makeTempDir("held");
    heldReleased = false;
    heldWaiting = 0;
    Collected out;  // outlives the board, whose pump writes into it
    Soundboard board(folder);
    const std::string quickID = board.add({quick})[0].id;
    board.waitQueued();
    setDecodeHookForTesting(holdDecode);
    const std::string slowID = board.add({slow})[0].id;
    // The slow pad's file is renamed so that its decode is held.
    SoundPad slowPad = *board.pad(slowID);
    fs::rename(folder / slowPad.file, folder / ("held-" + slowPad.file));
    slowPad.file = "held-" + slowPad.file;
    board.update(slowPad);
    board.setListener(std::make_shared<Collecting>(out));

    board.trigger(slowID, 1.0f);
    ASSERT_TRUE(waitFor([] { return heldWaiting.load() > 0; }));
    // While that decode is held, the decoded pad sounds whole and the pump stops after it.
    board.trigger(quickID, 1.0f);
    ASSERT_TRUE(waitFor([&] { return board.isPlaying(quickID); }));
    ASSERT_TRUE(waitFor([&] { return !board.isPlaying(quickID) && !board.pumping(); }));
    {
        std::lock_guard guard(out.mutex);
        EXPECT_GE(out.samples.size() / 2, 24000u);
    }
    EXPECT_FALSE(board.isPlaying(slowID));

    {
        std::lock_guard lock(heldMutex);
        heldReleased = true;
    }
    heldWake.notify_all();
    EXPECT_TRUE(waitFor([&] { return board.isPlaying(slowID); })) << "the held pad sounds once decoded";
    setDecodeHookForTesting(nullptr);
}

TEST(SoundboardEngine, StopsFadeAndAStopBeforeTheDecodeEndsKeepsThePadSilent) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto sources = test::makeTempDir("stop-src");
    const auto tone = test::makeTone(sources / "t.wav", 700, 30.0, 0.5);
    ASSERT_FALSE(tone.empty());
    const auto folder = test::makeTempDir("stop");
    std::string id;
    {
        Soundboard maker(folder);
        id = maker.add({tone})[0].id;
        SoundPad looping = *maker.pad(id);
        looping.mode = PadMode::loop;
        maker.update(looping);
    }
    Soundboard board(folder);
    // Pressed and released before its first decode is done: it never sounds.
    board.trigger(id, 1.0f);
    board.stop(id);
    board.waitQueued();
    board.waitQueued();
    EXPECT_FALSE(board.isPlaying(id));
    EXPECT_FALSE(board.pumping());

    board.trigger(id, 1.0f);
    ASSERT_TRUE(waitFor([&] { return board.isPlaying(id); }));
    EXPECT_GT(board.playingIDs().size(), 0u);
    board.stopAll();
    EXPECT_TRUE(waitFor([&] { return !board.pumping(); }));
    EXPECT_FALSE(board.isPlaying(id));
    EXPECT_EQ(board.progress(id), 0.0);
}

TEST(SoundboardEngine, ASoundLongerThan180SecondsIsCutWithOneNote) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto sources = test::makeTempDir("long-src");
    const auto longer = test::makeTone(sources / "Speech.flac", 200, 200.0, 0.2);
    ASSERT_FALSE(longer.empty());
    const auto folder = test::makeTempDir("long");
    std::vector<std::string> notes;
    std::string id;
    {
        Soundboard board(folder);
        const Connection noting = board.onNote.connect([&](const std::string& note) { notes.push_back(note); });
        id = board.add({longer})[0].id;  // decoded ahead once
        board.waitQueued();
        ASSERT_TRUE(waitFor([&] { return !notes.empty(); }));
        board.trigger(id, 1.0f);  // from the cache: no second note
        ASSERT_TRUE(waitFor([&] { return board.isPlaying(id); }));
        board.stopAll();
        board.waitQueued();
        DispatchQueue::main().drainUntil([] { return false; }, 200ms);
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Speech"), std::string::npos) << notes[0];
}

} // namespace
} // namespace korvessa
