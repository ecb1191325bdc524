/*
 * Runs the recorder and the movie writer beneath it against real files, then reads the movies back
 * with ffprobe and ffmpeg. The recorder tests start a movie, offer frames and sound either by
 * arrival or with explicit program times, and stop it; results come back through the main dispatch
 * queue, which a test has to drain. Hooks for the queue limit, the write step and the free disk
 * space bring about slowness and shortage on demand. The last tests drive the writer directly with
 * times in 1/600 s, to fix the order in which sound and pictures reach it.
 */
#include "KorvessaCore/Recording/MovieWriter.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <fstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A fresh folder and recorder for each test, so file names and counters from one test never reach
// another.
class ShowRecorderTest : public ::testing::Test {
protected:
    // The main queue is touched here before the recorder starts anything, as results are later
    // delivered by draining it on this thread.
    void SetUp() override {
        if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
        folder = test::makeTempDir("recorder");
        DispatchQueue::main();
        recorder.setSoftwarePreset("ultrafast");
    }

    // Only the width can be varied: a test can ask for a refused size (1) or an odd one (321)
    // while feed goes on offering frames of 320 x 180.
    std::filesystem::path startMovie(const std::string& name, bool audio = false, bool dub = false, bool hevc = false,
                                     int width = kWidth, int fps = 30) {
        return recorder.start(folder / name, width, kHeight, fps, 800'000, hevc, audio, dub, PixelFormat::nv12Video);
    }

    // Frames at 30 per second and 10 ms mix blocks for `seconds` of wall time.
    void feed(double seconds, bool audio = false, bool dub = false) {
        const auto begin = std::chrono::steady_clock::now();
        auto nextFrame = begin;
        for (auto now = begin; now - begin < std::chrono::duration<double>(seconds); now = std::chrono::steady_clock::now()) {
            if (now >= nextFrame) {
                recorder.append(test::makeFrame(kWidth, kHeight, frameIndex++));
                // Moves on from the planned time, not from now. The loop wakes only about every 10
                // ms, and adding to the actual time would let each late wake-up lower the frame
                // rate.
                nextFrame += 33333us;
            }
            // 480 samples per channel are 10 ms at 48 kHz, matching the sleep below, so the sound
            // keeps roughly to the wall clock.
            if (audio) recorder.appendMix(test::tone(480, 440, phase));
            if (dub) recorder.appendDub(test::tone(480, 880, dubPhase));
            std::this_thread::sleep_for(10ms);
        }
    }

    // Stops the recorder and waits for its answer. The callback needs the main queue to turn, so a
    // plain wait on this thread would never see it. On a timeout the check fails and an empty
    // result comes back; an ASSERT is not possible in a function that returns a value.
    ShowRecordResult finish() {
        std::optional<ShowRecordResult> result;
        recorder.stop([&](const ShowRecordResult& r) { result = r; });
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(ShowRecordResult{});
    }

    std::filesystem::path folder;
    ShowRecorder recorder;
    // Counts on across feed calls, so the pictures after a pause continue the series.
    int frameIndex = 0;
    double phase = 0, dubPhase = 0;
};

TEST_F(ShowRecorderTest, StartRefusesTinyPicturesAndKeepsExistingFiles) {
    // Each refusal names its cause by code; the detail stays for the log.
    const struct {
        std::string name;
        int width;
        std::string code;
    } refusals[] = {{"Tiny.mov", 1, "record.notStarted"}, {"missing/Show.mov", kWidth, "record.file"}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // The inner catch looks at the code and throws again, so that EXPECT_THROW still sees the
        // exception and its type.
        EXPECT_THROW(
            {
                try {
                    startMovie(refusal.name, false, false, false, refusal.width);
                } catch (const ShowRecordError& e) {
                    EXPECT_EQ(e.code(), refusal.code);
                    EXPECT_STRNE(e.what(), "");
                    throw;
                }
            },
            ShowRecordError);
        // A refused start must not leave an empty movie behind.
        EXPECT_FALSE(std::filesystem::exists(folder / refusal.name));
    }

    // With both names taken the recorder has to go on to the third; trying only one alternative
    // would overwrite the second file.
    std::ofstream(folder / "Show.mov") << "keep me";
    std::ofstream(folder / "Show 2.mov") << "keep me too";
    const auto file = startMovie("Show.mov");
    EXPECT_EQ(file, folder / "Show 3.mov");
    feed(0.3);
    const auto result = finish();
    EXPECT_EQ(result.url, folder / "Show 3.mov");
    std::string kept;
    std::getline(std::ifstream(folder / "Show.mov"), kept);
    EXPECT_EQ(kept, "keep me");
    // "keep me too" is 11 bytes long.
    EXPECT_EQ(std::filesystem::file_size(folder / "Show 2.mov"), 11u);
}

TEST_F(ShowRecorderTest, StopWithoutPictureDeletesTheMovieAndRepeatsItsResult) {
    std::vector<ShowRecordResult> results;
    // Stopping a recorder that never started still answers, with the same message as a movie
    // without a picture.
    const auto never = [&] {
        std::optional<ShowRecordResult> r;
        recorder.stop([&](const ShowRecordResult& x) { r = x; });
        DispatchQueue::main().drainUntil([&] { return r.has_value(); }, 10s);
        return r.value_or(ShowRecordResult{});
    }();
    EXPECT_FALSE(never.saved);
    EXPECT_EQ(never.message, ShowRecordError::noPicture);

    const auto file = startMovie("Empty.mov", true);
    EXPECT_TRUE(std::filesystem::exists(file));
    recorder.stop([&](const ShowRecordResult& r) { results.push_back(r); });
    // Called before the first stop has been answered: both callers must be served, and with the
    // same result.
    recorder.stop([&](const ShowRecordResult& r) { results.push_back(r); });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return results.size() == 2; }, 10s));
    EXPECT_EQ(results[0], results[1]);
    EXPECT_FALSE(results[0].saved);
    EXPECT_FALSE(results[0].url);
    EXPECT_EQ(results[0].message, ShowRecordError::noPicture);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(recorder.snapshot().bytes, 0);
}

TEST_F(ShowRecorderTest, WritesPictureSoundAndADisabledTranslationTrack) {
    // 321 pixels wide: the encoded 4:2:0 picture needs even sides, so the movie is expected at
    // 320.
    const auto file = startMovie("Dub.mov", true, true, false, kWidth + 1);
    EXPECT_TRUE(recorder.writesDub());
    feed(1.5, true, true);
    // Taken before the stop, to show that the counters move during the recording. About 45 frames
    // were offered in 1.5 s, so more than 30 leaves room for a slow machine.
    const auto live = recorder.snapshot();
    EXPECT_GT(live.frames, 30);
    EXPECT_GT(live.bytes, 0);
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    EXPECT_TRUE(result.clean);
    EXPECT_FALSE(result.message);
    EXPECT_EQ(result.url, file);
    EXPECT_NEAR(result.seconds, 1.5, 0.25);
    EXPECT_EQ(result.bytes, static_cast<std::int64_t>(std::filesystem::file_size(file)));

    const auto info = test::probe(file);
    ASSERT_TRUE(info.is_object());
    const auto& streams = info["streams"];
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], kWidth);  // 321 rounded down
    EXPECT_EQ(streams[0]["height"], kHeight);
    EXPECT_EQ(streams[0]["color_primaries"], "bt709");
    EXPECT_EQ(streams[0]["color_range"], "tv");
    // Frames timed by their arrival still land on the frame grid: off it, readers guess a
    // 240 fps movie with gaps, and a decode that keeps the average rate collides with itself.
    EXPECT_EQ(streams[0]["r_frame_rate"], "30/1");
    for (int i : {1, 2}) {
        EXPECT_EQ(streams[i]["codec_name"], "aac");
        EXPECT_EQ(streams[i]["sample_rate"], "48000");
        EXPECT_EQ(streams[i]["channels"], 2);
    }
    EXPECT_EQ(streams[1]["tags"]["handler_name"], "Original");
    EXPECT_EQ(streams[2]["tags"]["handler_name"], "Translation");
    // Both sound tracks are in the file, but only the original is marked as default, so a player
    // does not pick the translation by itself.
    EXPECT_EQ(streams[1]["disposition"]["default"], 1);
    EXPECT_EQ(streams[2]["disposition"]["default"], 0);
    std::string log;
    EXPECT_TRUE(test::decodesCleanly(file, &log)) << log;
    // The translation track runs beside the program sound, silent where no voice came.
    const auto program = test::packetTimes(file, "a:0");
    const auto dub = test::packetTimes(file, "a:1");
    ASSERT_FALSE(program.empty());
    // Two AAC packets of 1024 samples are about 43 ms, the most by which the tracks may differ in
    // length.
    EXPECT_NEAR(static_cast<double>(dub.size()), static_cast<double>(program.size()), 2);
}

TEST_F(ShowRecorderTest, PausedTimeIsCutOutWithoutAGap) {
    const auto file = startMovie("Paused.mov", true);
    feed(1.0, true);
    recorder.pause();
    feed(1.5, true);  // offered while paused: refused
    recorder.resume();
    feed(1.0, true);
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    EXPECT_NEAR(result.seconds, 2.0, 0.4);  // not the 3.5 s of wall time

    const auto video = test::packetTimes(file, "v:0");
    ASSERT_GT(video.size(), 50u);
    double largest = 0;
    for (std::size_t i = 1; i < video.size(); ++i) largest = std::max(largest, video[i] - video[i - 1]);
    // Frames lie about 0.033 s apart and the pause lasted 1.5 s, so 0.5 s tells a slow machine
    // from a pause left in the movie.
    EXPECT_LT(largest, 0.5) << "a hole in the picture's timeline";
    const auto sound = test::packetTimes(file, "a:0");
    ASSERT_GT(sound.size(), 50u);
    double soundGap = 0;
    for (std::size_t i = 1; i < sound.size(); ++i) soundGap = std::max(soundGap, sound[i] - sound[i - 1]);
    // A sound packet lasts about 21 ms; a step of 50 ms would mean that more than one is missing.
    EXPECT_LT(soundGap, 0.05) << "a hole in the sound's timeline";
    // Picture and sound must both have the pause removed by the same amount, or they would end far
    // apart.
    EXPECT_NEAR(sound.back(), video.back(), 0.3);
}

TEST_F(ShowRecorderTest, ProgramTimedFramesStayOnTheGridAndMissingTicksCountAsDropped) {
    const auto file = startMovie("Grid.mov", true);
    // The sleeps below read these nanoseconds as steady_clock time, so both clocks have to count
    // from the same origin.
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30;
    std::int64_t mixed = origin;  // the mix clock's position
    auto runTicks = [&](std::int64_t from, std::int64_t to, const std::set<std::int64_t>& skipped) {
        for (std::int64_t n = from; n < to; ++n) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(origin + n * period)));
            // Sound up to now, placed by its position however late it comes.
            for (; mixed + 10'000'000 <= HostClock::nowNanos(); mixed += 10'000'000)
                recorder.appendMix(test::tone(480, 440, phase), MediaTime::fromNanos(mixed));
            // Comes after the sound is sent: a skipped tick loses its picture only, and the mix
            // stays without a hole.
            if (skipped.count(n)) continue;
            PixelBuffer frame = test::makeFrame(kWidth, kHeight, static_cast<int>(n));
            // Up to 3 ms off the grid, as a frame stamped on another clock would be.
            frame.setPresentationTime(MediaTime::fromNanos(origin + n * period + (n % 3 - 1) * 3'000'000));
            // The times go through -3, 0 and +3 ms around the tick, well under half a period of 33
            // ms, so each frame still has one nearest place.
            recorder.append(frame);
        }
    };
    runTicks(0, 40, {20, 21, 22});
    recorder.pause();
    std::this_thread::sleep_for(500ms);
    // Without this the loop would send the half second of the pause as sound after the resume.
    mixed = HostClock::nowNanos();
    recorder.resume();
    // The next whole tick after the resume. If 1.85 s have passed since the origin, 55 periods are
    // complete and the count goes on at 56, so no frame is stamped with a time inside the pause.
    const std::int64_t resumed = (HostClock::nowNanos() - origin) / period + 1;
    runTicks(resumed, resumed + 30, {});
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    // Ticks that passed during the pause must not be counted; otherwise about 15 more would show
    // up here.
    EXPECT_EQ(result.dropped, 3) << "the three ticks that brought no frame";

    const auto video = test::packetTimes(file, "v:0");
    ASSERT_GE(video.size(), 60u);
    std::vector<double> steps;
    // From the second frame: the writer shows the first one a few milliseconds late.
    for (std::size_t i = 1; i < video.size(); ++i) {
        // Distance from the second frame in frame periods; a frame on the grid gives a whole
        // number.
        const double frames = (video[i] - video[1]) * 30;
        EXPECT_NEAR(frames, std::round(frames), 0.05) << "frame " << i << " is off the grid";
        if (i > 1) steps.push_back(std::round((video[i] - video[i - 1]) * 30));
    }
    // Frame 19 is followed by 23, a step of four periods.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 4.0), 1) << "the hole of three frames stays a hole";
    EXPECT_LE(*std::max_element(steps.begin(), steps.end()), 4.0) << "the pause is cut out";
    const auto sound = test::packetTimes(file, "a:0");
    ASSERT_GT(sound.size(), 20u);
    EXPECT_NEAR(sound.back(), video.back(), 0.3);
}

TEST_F(ShowRecorderTest, ASecondFrameForAFilledPlaceLeavesTheFramesAfterItOnTheirOwn) {
    const auto file = startMovie("Repeated.mov");
    // The 47 frames are handed in without any pacing. With a short queue some would be dropped for
    // lack of room, and the test could not tell that from a wrong place.
    recorder.setPendingLimit(1000);
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30;
    for (std::int64_t n = 0; n < 45; ++n) {
        PixelBuffer frame = test::makeFrame(kWidth, kHeight, static_cast<int>(n));
        frame.setPresentationTime(MediaTime::fromNanos(origin + n * period));
        recorder.append(frame);
        // The program repeats a time (frame 10's), and later sends one older than the last.
        for (std::int64_t again : {std::int64_t {10}, std::int64_t {30}})
            if (n == again) {
                PixelBuffer extra = test::makeFrame(kWidth, kHeight, 100 + static_cast<int>(n));
                // At n = 10 the extra repeats time 10. At n = 30 it carries time 27, older than
                // the frame just sent.
                extra.setPresentationTime(MediaTime::fromNanos(origin + (n == 10 ? n : n - 3) * period));
                recorder.append(extra);
            }
    }
    // A stop leaves out what still waits for the writer.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return recorder.snapshot().frames >= 45; }, 20s));
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    // The two extras are left out but not counted as dropped, since the places they asked for
    // already have a picture.
    EXPECT_EQ(result.dropped, 0);
    const auto video = test::packetTimes(file, "v:0");
    ASSERT_EQ(video.size(), 45u) << "one picture for each place of the program";
    // 45 pictures span 44 periods. Had an extra pushed the later frames on by one place, this
    // would read 45 or more.
    EXPECT_NEAR((video.back() - video.front()) * 30, 44, 0.05) << "the last frame is where its program time puts it";
}

// The first moment a movie's first sound track rises above `level`, on the movie's timeline.
std::optional<double> firstLoud(const std::filesystem::path& file, float level) {
    // Decodes the track to raw mono floats. The resampler fills gaps with silence and pads the
    // start back to time zero, so a sample's index is its place on the movie's timeline; without
    // that, a hole would make later sounds seem early.
    auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                                  "aresample=async=1:first_pts=0", "-ac", "1", "-f", "f32le", "-"},
                                 {}, 60s);
    if (!pcm || pcm->status != 0) return std::nullopt;
    // Asks for a complete float before reading it, so a cut-off last sample is left out.
    for (std::size_t i = 0; (i + 1) * sizeof(float) <= pcm->out.size(); ++i) {
        float v;
        std::memcpy(&v, pcm->out.data() + i * sizeof(float), sizeof v);
        // No output rate is given to ffmpeg, so the movie's own 48 kHz applies: index 24000 is 0.5
        // s.
        if (std::fabs(v) > level) return static_cast<double>(i) / 48000;
    }
    return std::nullopt;
}

TEST_F(ShowRecorderTest, SoundThatStartsLateOrLosesABlockKeepsItsPlace) {
    const auto file = startMovie("Lost.mov", true);
    recorder.setPendingLimit(1000);
    // A second of program: frames on the grid and 10 ms mix blocks by their mix-clock places,
    // handed in at once. The sound starts 100 ms after the first frame (as when the mix's first
    // blocks come before the movie starts), the block at 0.3 s never arrives, and a click
    // starts at 0.5 s.
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30;
    int block = 0;
    for (int n = 0; n < 30; ++n) {
        PixelBuffer frame = test::makeFrame(kWidth, kHeight, n);
        frame.setPresentationTime(MediaTime::fromNanos(origin + n * period));
        recorder.append(frame);
        // Sends the blocks due by the end of this frame's period. For frame 0 these are blocks 0
        // to 3, as 30 ms still fits into 33 ms.
        for (; block * 10'000'000LL <= (n + 1) * period; ++block) {
            // Blocks 0 to 9 make the late start of 100 ms, block 30 is the lost one at 0.3 s.
            if (block < 10 || block == 30) continue;
            std::vector<float> samples(960, 0.0f);
            // Blocks 50 to 52 carry the click from 0.5 s to 0.53 s; 960 floats are 480 stereo
            // pairs, 10 ms a block.
            if (block >= 50 && block < 53) std::fill(samples.begin(), samples.end(), 0.8f);
            recorder.appendMix(samples, MediaTime::fromNanos(origin + block * 10'000'000LL));
        }
    }
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    const auto click = firstLoud(file, 0.4f);
    ASSERT_TRUE(click) << "the click is not in the movie";
    // Closing up the lost block would bring the click 10 ms early and ignoring the late start 100
    // ms early, both far beyond the 3 ms allowed.
    EXPECT_NEAR(*click, 0.5, 0.003) << "the click is heard " << (*click - 0.5) * 1000 << " ms off its place";
}

TEST_F(ShowRecorderTest, ProgramTimedFramesLostToASlowWriterCountOnceEach) {
    const auto file = startMovie("Lagging.mov");
    // A short queue, so that a slow write soon leaves no room for the next frame.
    recorder.setPendingLimit(2);
    std::atomic<bool> slow {false};
    recorder.setBeforeWrite([&] {
        // 80 ms a write against a frame every 33 ms: the writer falls behind at once. The flag is
        // atomic because the hook runs off the test's thread.
        if (slow) std::this_thread::sleep_for(80ms);
    });
    const std::int64_t origin = HostClock::nowNanos(), period = 1'000'000'000 / 30;
    for (std::int64_t n = 0; n < 60; ++n) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(origin + n * period)));
        // Fast, slow, fast: frames 10 to 29 meet the slow writer, and the frames after them show
        // whether the places still fit.
        slow = n >= 10 && n < 30;
        PixelBuffer frame = test::makeFrame(kWidth, kHeight, static_cast<int>(n));
        frame.setPresentationTime(MediaTime::fromNanos(origin + n * period));
        recorder.append(frame);
    }
    slow = false;
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    const auto video = test::packetTimes(file, "v:0");
    ASSERT_GT(video.size(), 20u);
    int holes = 0;
    // A step of k periods means k - 1 missing frames, so 100 ms counts as two. It starts at the
    // third picture, because the first may be shown a few milliseconds late and would blur the
    // first step.
    for (std::size_t i = 2; i < video.size(); ++i) holes += static_cast<int>(std::lround((video[i] - video[i - 1]) * 30)) - 1;
    EXPECT_GT(result.dropped, 0) << "the writer never fell behind";
    // A lost frame could be noticed twice, once when the queue refuses it and again as an empty
    // tick before the next one. Equality with the holes rules out both double and missed counting.
    EXPECT_EQ(result.dropped, holes) << "each frame missing from the movie is counted once";
    EXPECT_EQ(result.frames, static_cast<int>(video.size()));
}

TEST_F(ShowRecorderTest, BoundsWaitingFramesAndCountsWhatItDrops) {
    startMovie("Burst.mov");
    recorder.setPendingLimit(4);
    // The writer is held on its first frame, so the burst meets a full queue however fast the
    // machine encodes: appending never waits, and every frame beyond the four waiting ones is
    // dropped and counted.
    std::atomic<bool> writing {false}, hold {true};
    // The hook reports that it has been reached, then blocks the writer until the test lets go.
    recorder.setBeforeWrite([&] {
        writing = true;
        while (hold) std::this_thread::sleep_for(1ms);
    });
    constexpr int kOffered = 20;
    recorder.append(test::makeFrame(kWidth, kHeight, 0));
    // Waits until frame 0 has left the queue. If it were still waiting, it would take one of the
    // four places and the exact count below would be off by one.
    ASSERT_TRUE(test::eventually([&] { return writing.load(); }, 10s));
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 1; i < kOffered; ++i) recorder.append(test::makeFrame(kWidth, kHeight, i));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "appending waited for the writer";
    // Of the 19 frames in the burst four wait and 15 are dropped.
    EXPECT_EQ(recorder.snapshot().dropped, kOffered - 1 - 4);
    // Has to come before the stop, which cannot end the movie while the writer is held.
    hold = false;
    const auto result = finish();
    EXPECT_EQ(result.dropped, kOffered - 1 - 4);
    EXPECT_GT(result.frames, 0);
    // Not an equality: a stop may leave out frames that still wait, and those are in neither
    // count.
    EXPECT_LE(result.frames + result.dropped, kOffered);
}

TEST_F(ShowRecorderTest, StopEndsTheMovieWhileAnEncoderSlowerThanTheProgramKeepsFallingBehind) {
    const auto file = startMovie("Behind.mov", true);
    recorder.setPendingLimit(4);
    // 60 ms a write against a new frame about every 10 ms, so the queue is full for the whole
    // test.
    recorder.setBeforeWrite([] { std::this_thread::sleep_for(60ms); });
    // The program keeps sending frames and sound at its own pace, faster than the writer takes
    // them, before the stop and after it.
    std::atomic<bool> feeding {true};
    // A thread of its own, because this one has to drain the main queue for the stop to be
    // answered while frames keep coming.
    std::thread program([&] {
        double tonePhase = 0;
        for (int n = 0; feeding; ++n) {
            recorder.append(test::makeFrame(kWidth, kHeight, n));
            recorder.appendMix(test::tone(480, 440, tonePhase));
            std::this_thread::sleep_for(10ms);
        }
    });
    // The stop is tested only once the writer is known to be behind.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return recorder.snapshot().dropped > 0; }, 30s));
    std::optional<ShowRecordResult> result;
    recorder.stop([&](const ShowRecordResult& r) { result = r; });
    // Kept in a variable instead of asserted here, so that the feeding thread is ended and joined
    // first: destroying a std::thread that can still be joined terminates the process.
    const bool stopped = DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 60s);
    feeding = false;
    program.join();
    ASSERT_TRUE(stopped) << "the stop waited behind frames that never stopped coming";
    EXPECT_TRUE(result->saved);
    EXPECT_FALSE(test::packetTimes(file, "v:0").empty());
}

TEST_F(ShowRecorderTest, LowDiskSpaceEndsTheMovieByItself) {
    std::atomic<std::int64_t> free {1'000'000'000};
    // Replaces the real disk query, so the test sets the free space itself.
    recorder.setFreeSpaceProbe([&](const std::filesystem::path&) { return std::optional<std::int64_t>(free.load()); });
    std::optional<ShowRecordResult> interrupted;
    recorder.setOnInterrupted([&](const ShowRecordResult& r) { interrupted = r; });
    startMovie("Full.mov");
    feed(0.5);
    // The space is checked when monitor is called; nothing in the test does this on a timer, so
    // each check happens at a known moment.
    recorder.monitor();
    feed(0.2);
    DispatchQueue::main().drain();
    EXPECT_FALSE(interrupted) << "exactly 10^9 free bytes is enough";
    // One byte below the limit, to fix on which side the limit itself lies.
    free = 999'999'999;
    recorder.monitor();
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return interrupted.has_value(); }, 10s));
    // Says what is left and what a recording needs, not "Disk full." while space is left.
    EXPECT_EQ(interrupted->message, "Disk almost full: 999 MB free, a recording needs at least 1 GB.");
    // The movie up to this point is kept, but it counts as not clean because the user did not end
    // it.
    EXPECT_TRUE(interrupted->saved);
    EXPECT_FALSE(interrupted->clean);
    // A stop after the movie ended by itself repeats the same result instead of reporting a new
    // one.
    EXPECT_EQ(finish(), *interrupted);
}

TEST_F(ShowRecorderTest, RecordsHEVCAndOtherPictureFormats) {
    const auto file = startMovie("Hevc.mov", false, false, true);
    for (int i = 0; i < 8; ++i) {
        // The movie was started for nv12Video, yet full-range NV12 and BGRA arrive in turn; the
        // recorder must convert frame by frame and not rely on the format announced.
        recorder.append(test::makeFrame(kWidth, kHeight, i, i % 2 ? PixelFormat::bgra : PixelFormat::nv12Full));
        std::this_thread::sleep_for(35ms);
    }
    const auto result = finish();
    ASSERT_TRUE(result.saved);
    const auto info = test::probe(file);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["streams"][0]["codec_name"], "hevc");
    EXPECT_EQ(info["streams"].size(), 1u);
    EXPECT_TRUE(test::decodesCleanly(file));
}

// Processor time of the calling thread only. Wall time would also include other programs and would
// make the limit below depend on the machine's load.
double threadCpuMilliseconds() {
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The studio starts its movies on the main thread: opening a 1080p encoder there (tens of
// milliseconds of x264 set-up) held the window for more than a frame.
TEST_F(ShowRecorderTest, StartLeavesTheEncoderSetUpToTheRecordersQueue) {
    constexpr int width = 1920, height = 1080;
    recorder.setSoftwarePreset("veryfast");  // the studio's own preset
    // Read directly before and after start, so only the caller's share is measured; work done on
    // the recorder's queue does not show up.
    const double before = threadCpuMilliseconds();
    const auto file = recorder.start(folder / "Full HD.mov", width, height, 30, 6'000'000, false, true, false,
                                     PixelFormat::nv12Video);
    const double spent = threadCpuMilliseconds() - before;
    EXPECT_LT(spent, 8.0) << "milliseconds of the caller's processor time in start";
    for (int i = 0; i < 6; ++i) {
        recorder.append(test::makeFrame(width, height, i));
        recorder.appendMix(test::tone(480, 440, phase));
        std::this_thread::sleep_for(35ms);
    }
    const auto result = finish();
    ASSERT_TRUE(result.saved) << result.message.value_or("");
    // Only one frame is asked for: the encoder may still be opening while the six arrive, and a
    // stop leaves out what is waiting.
    EXPECT_GE(result.frames, 1);
    const auto info = test::probe(file);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["streams"][0]["width"], width);
    EXPECT_EQ(info["streams"].size(), 2u);
}

TEST_F(ShowRecorderTest, AnEncoderThatRefusesEndsTheMovieByItselfAndLeavesNoFile) {
    if (std::filesystem::exists("/dev/dri/renderD128")) GTEST_SKIP() << "a hardware encoder takes no software preset";
    std::optional<ShowRecordResult> interrupted;
    recorder.setOnInterrupted([&](const ShowRecordResult& r) { interrupted = r; });
    // x264 rejects an unknown preset name, but only when the encoder is opened on the recorder's
    // queue. That is why startMovie below still returns a path and the refusal arrives through the
    // interruption callback.
    recorder.setSoftwarePreset("no-such-preset");
    const auto file = startMovie("Refused.mov");
    // Frames that came before the refusal are let go with the movie.
    recorder.append(test::makeFrame(kWidth, kHeight, 0));
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return interrupted.has_value(); }, 10s));
    EXPECT_FALSE(interrupted->saved);
    // The encoder's own wording must not reach the user; the text comes from the same table as
    // that of a refused start.
    EXPECT_EQ(interrupted->message, L10n::errorText("record.notStarted")) << "the user's text, in the user's language";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(finish(), *interrupted);

    // The same recorder must be usable again after a refusal, without anything left from the
    // failed movie.
    recorder.setSoftwarePreset("ultrafast");
    const auto next = startMovie("Refused.mov");
    EXPECT_EQ(next, file) << "the refused movie's name is free again";
    feed(0.3);
    EXPECT_TRUE(finish().saved);
}

} // namespace

// Sound reaching the movie before its first picture (the video encoder holds pictures back)
// used to make the fragmented muxer shift the first picture below zero and abort the process.
TEST(MovieWriterOrder, SoundBeforeTheFirstPictureKeepsBothTracksInTime) {
    if (!test::haveProgram("ffprobe") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto file = test::makeTempDir("order") / "order.mov";
    // Read and write for the owner only. The writer gets an open descriptor instead of a path and
    // takes over its ownership in create below.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    std::optional<WriterError> error;
    auto writer = MovieWriter::create(std::move(fd), 1.0, &error);
    ASSERT_TRUE(writer);
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.fps = 30;
    // Forces the software encoder, so that the test does not depend on the machine's graphics
    // hardware.
    settings.allowHardware = false;
    // Both tracks are added before startWriting, and sound is later addressed by the track that
    // addAudio returned.
    ASSERT_TRUE(writer->addVideo(settings));
    const auto track = writer->addAudio("Program", true);
    ASSERT_TRUE(track);
    ASSERT_TRUE(writer->startWriting());
    double phase = 0;
    // A second of sound first (pts in 1/600 s), then a second of pictures from the start.
    for (int block = 0; block < 50; ++block) {
        const auto samples = test::tone(960, 440, phase);
        // 960 samples per channel are 20 ms, or 12 units of 1/600 s. The first block begins at 6,
        // which is 10 ms after the first picture.
        ASSERT_TRUE(writer->appendAudio(*track, samples, 6 + block * 12));
    }
    for (int frame = 0; frame < 30; ++frame)
        ASSERT_TRUE(writer->appendVideo(test::makeFrame(320, 180, frame), frame * 20, 20));
    // finish returns nothing used here; whether the movie was completed is read from the status.
    writer->finish();
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed);
    std::string log;
    EXPECT_TRUE(test::decodesCleanly(file, &log)) << log;
    const auto video = test::packetTimes(file, "v:0"), audio = test::packetTimes(file, "a:0");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // Although 50 blocks of sound came first, the picture stamped 0 stays at zero and is not moved
    // to make room.
    EXPECT_NEAR(video.front(), 0.0, 0.001);
    EXPECT_NEAR(audio.front(), 0.01, 0.03) << "the sound keeps its place after the first picture";
}

TEST(MovieWriterOrder, PicturesKeepTheirTimesAcrossFragmentsWhileFramesAreMissing) {
    if (!test::haveProgram("ffprobe") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto file = test::makeTempDir("holes") / "holes.mov";
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    std::optional<WriterError> error;
    // Short fragments, so a few seconds cross many of them.
    auto writer = MovieWriter::create(std::move(fd), 0.5, &error);
    ASSERT_TRUE(writer);
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.fps = 30;
    settings.softwarePreset = "ultrafast";
    settings.allowHardware = false;
    ASSERT_TRUE(writer->addVideo(settings));
    const auto track = writer->addAudio("", true);
    ASSERT_TRUE(track);
    ASSERT_TRUE(writer->startWriting());
    // A writer behind the program: the sound runs half a second ahead of the pictures, and of
    // the 30 frames a second a slow encoder kept only some (pts in 1/600 s, 20 a frame).
    std::vector<std::int64_t> kept;
    // Keeps 0, 1, 2, 3, 6, 7, 9, 12, 14 and so on: the holes are of uneven length, so an encoder
    // or muxer that assumes a constant step would drift visibly.
    for (int n = 0; n < 180; ++n)
        if (n < 3 || n % 3 == 0 || n % 7 == 0) kept.push_back(n * 20);
    double phase = 0;
    std::int64_t sound = 0;  // pts of the next 10 ms block
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // 300 units are half a second. Each 10 ms block is 6 units, so the sound always reaches at
        // least that far before the next picture is handed over.
        for (; sound <= kept[i] + 300; sound += 6) ASSERT_TRUE(writer->appendAudio(*track, test::tone(480, 440, phase), sound));
        // The picture's content is numbered without gaps, while its time comes from kept; the
        // duration stays at one frame even before a hole.
        ASSERT_TRUE(writer->appendVideo(test::makeFrame(320, 180, static_cast<int>(i)), kept[i], 20));
    }
    writer->finish();
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed);
    const auto video = test::packetTimes(file, "v:0");
    // Equal counts come first, because the loop below compares both lists by index.
    ASSERT_EQ(video.size(), kept.size());
    // Counts every picture out of place but describes only the first five, so one shift early on
    // does not flood the log.
    int off = 0;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (std::fabs(video[i] - static_cast<double>(kept[i]) / 600) > 0.002 && off++ < 5)
            ADD_FAILURE() << "frame " << i << " written for " << static_cast<double>(kept[i]) / 600 << " s is at " << video[i] << " s";
    EXPECT_EQ(off, 0) << "frames away from their times";
}

TEST(MovieWriterOrder, SoundIsHeardWhereItWasStamped) {
    if (!test::haveProgram("ffprobe") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto file = test::makeTempDir("click") / "click.mov";
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    std::optional<WriterError> error;
    auto writer = MovieWriter::create(std::move(fd), 1.0, &error);
    ASSERT_TRUE(writer);
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.fps = 30;
    settings.softwarePreset = "ultrafast";
    settings.allowHardware = false;
    ASSERT_TRUE(writer->addVideo(settings));
    const auto track = writer->addAudio("", true);
    ASSERT_TRUE(track);
    ASSERT_TRUE(writer->startWriting());
    // Pictures and 10 ms blocks of sound from time zero, silent but for a click at 0.5 s.
    int block = 0;
    // 45 frames make 1.5 s, well past the click, so the sound around it is surrounded by pictures
    // and more sound.
    for (int n = 0; n < 45; ++n) {
        // Sound and pictures advance together: blocks are sent up to the end of the current frame,
        // 20 units for frame 0, which takes blocks 0 to 3.
        for (; block * 6 <= n * 20 + 20; ++block) {
            std::vector<float> samples(960, 0.0f);
            // Block 50 begins at 300 units, exactly 0.5 s. Its first 96 floats are 48 stereo
            // pairs, a click of 1 ms.
            if (block == 50)
                for (std::size_t i = 0; i < 96; ++i) samples[i] = 0.8f;
            ASSERT_TRUE(writer->appendAudio(*track, samples, block * 6));
        }
        ASSERT_TRUE(writer->appendVideo(test::makeFrame(320, 180, n), n * 20, 20));
    }
    writer->finish();
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed);
    // Gaps and a late start are filled with silence here, so the index of a sample gives its time
    // in the movie.
    auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                                  "aresample=async=1:first_pts=0", "-ac", "1", "-f", "f32le", "-"},
                                 {}, 60s);
    ASSERT_TRUE(pcm && pcm->status == 0);
    std::optional<double> click;
    for (std::size_t i = 0; i * sizeof(float) < pcm->out.size() && !click; ++i) {
        float v;
        std::memcpy(&v, pcm->out.data() + i * sizeof(float), sizeof v);
        // Half the click's level of 0.8: high enough to pass over coding noise in the silence, low
        // enough to catch a click softened by AAC.
        if (std::fabs(v) > 0.4f) click = static_cast<double>(i) / 48000;
    }
    ASSERT_TRUE(click) << "the click is not in the movie";
    // 2 ms is far less than one AAC packet of 21 ms, so an encoder delay left uncorrected by a
    // single packet would fail.
    EXPECT_NEAR(*click, 0.5, 0.002) << "a reader hears the click " << (*click - 0.5) * 1000 << " ms off";
}
