// The tool driver against the real ffprobe and ffmpeg: probes, the runner's pipes and errors,
// cancellation and the check of a finished file.
#include "CutMovies.hpp"
#include "KorvessaCut/FFmpegService.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace korvessa;
using namespace korvessa::cuttest;
namespace fs = std::filesystem;

namespace {

// Writes a small executable shell script into the folder and returns its path. The output stream
// is a temporary that closes at the end of its statement, so the script is complete and no longer
// open for writing when a test runs it; many systems refuse to execute a file that is still open
// for writing.
std::string script(const MovieFolder& folder, const std::string& name, const std::string& body) {
    const std::string path = folder.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

// Runs the work and hands back the FFmpegError it throws, so a test can check message, kind and
// log text in one expression. Other exception types are not caught here. If nothing is thrown, the
// failure is recorded without stopping the test, and an error with an empty message lets the
// caller's comparison go on.
FFmpegError probeFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const FFmpegError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return FFmpegError::failed("");
}

} // namespace

TEST(MediaProbe, ReadsDurationStreamsAndKeyframesOfARealMovie) {
    MovieFolder folder;
    // The apostrophe, the spaces and the character outside ASCII show that a path reaches the
    // tools unchanged, without shell quoting getting in the way.
    const std::string movie = folder.file("it's a movie ✂.mp4");
    makeMovie(movie, 8, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "600k"}, "aac");
    const std::string sound = folder.file("sound only.m4a");
    // Copies the AAC stream without the picture, which gives a valid file with no video stream for
    // the failure checks below.
    ASSERT_EQ(tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie, "-vn", "-c", "copy", sound}).status, 0);

    const FFmpegService& service = FFmpegService::shared();
    ASSERT_TRUE(service.ffprobePath());
    EXPECT_NEAR(service.duration(movie), 8, 0.05);
    // Keyframes fall every 2 seconds. There is none at 8, because that is where the movie ends and
    // no frame starts there.
    EXPECT_EQ(service.loadKeyframes(movie), (std::vector<double>{0, 2, 4, 6}));
    const VideoStreamInfo video = service.probeVideo(movie);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    EXPECT_EQ(video.frameRate, 25);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    EXPECT_EQ(video.profile, "High");
    EXPECT_GT(video.level, 0);
    // Only a low floor, since an encoder may stay well under the 600k it was asked for.
    EXPECT_GT(video.bitRate, 100000);
    EXPECT_TRUE(video.hasAudio);
    const auto audio = service.probeAudio(movie);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(audio->channels, 1);
    EXPECT_GT(audio->bitRate, 0);

    // A file without pictures is an error for probeVideo, but for loadKeyframes it is just an
    // empty list.
    EXPECT_EQ(probeFailure([&] { service.probeVideo(sound); }).message(), "Could not read the video stream.");
    EXPECT_EQ(service.loadKeyframes(sound), std::vector<double>{});

    // Without ffprobe the duration and the keyframes come from ffmpeg itself.
    const FFmpegService bare(service.ffmpegPath(), std::nullopt);
    EXPECT_NEAR(bare.duration(movie), 8, 0.05);
    EXPECT_EQ(bare.loadKeyframes(movie), (std::vector<double>{0, 2, 4, 6}));
    // Stream details need ffprobe. probeVideo reports its absence by throwing, while probeAudio
    // returns an empty optional, so a caller of probeAudio can't tell a missing tool from a
    // missing sound track.
    EXPECT_EQ(probeFailure([&] { bare.probeVideo(movie); }).message(), "ffmpeg/ffprobe was not found.");
    EXPECT_FALSE(bare.probeAudio(movie));
    // This program prints nothing and exits with 1, so there is no output to read a duration from:
    // duration throws, loadKeyframes returns an empty list.
    const FFmpegService none("/usr/bin/false", std::nullopt);
    EXPECT_EQ(probeFailure([&] { none.duration(movie); }).message(), "Could not read the duration.");
    EXPECT_EQ(none.loadKeyframes(movie), std::vector<double>{});
}

TEST(MediaProbe, RunnerDrainsBothPipesAndReportsFailures) {
    MovieFolder folder;
    const FFmpegService& service = FFmpegService::shared();
    FFmpegService::RunOptions separate;

    // Much output on both pipes at once must not stall the tool; the last line needs no line feed.
    const std::string chatty =
        script(folder, "chatty", "i=0; while [ $i -lt 3000 ]; do echo \"line $i of the standard output\"; "
                                 "echo \"noise $i on the error pipe\" >&2; i=$((i+1)); done; printf 'out_time_us=500000'");
    std::vector<std::string> lines;
    std::vector<double> fractions;
    FFmpegService::RunOptions watched;
    watched.onLine = [&](const std::string& line) { lines.push_back(line); };
    watched.progressDuration = 2.0;
    watched.onFraction = [&](double f) { fractions.push_back(f); };
    // Each pipe carries more than 64 KiB (3000 lines of about 30 bytes), the usual capacity of a
    // Linux pipe. A runner that read one pipe to its end before the other would leave the script
    // blocked on a full pipe.
    service.run(chatty, {"out"}, watched);
    // 3000 echoed lines plus the unfinished one from printf. The text from the error pipe must not
    // appear among them.
    ASSERT_EQ(lines.size(), 3001u);
    EXPECT_EQ(lines.front(), "line 0 of the standard output");
    EXPECT_EQ(lines.back(), "out_time_us=500000");
    // 500000 microseconds are 0.5 s, and 0.5 of the 2.0 s in progressDuration is 0.25. The other
    // 3000 lines report no fraction.
    EXPECT_EQ(fractions, std::vector<double>{0.25});

    const std::string silent = script(folder, "silent", "exit 3");
    EXPECT_EQ(probeFailure([&] { service.run(silent, {}, separate); }).message(),
              "silent stopped with an error (code 3); its message is in the system log.");
    // A tool's own words are kept for the log, not shown.
    const std::string loud = script(folder, "loud", "echo 'No such filter: nope' >&2; exit 1");
    const FFmpegError told = probeFailure([&] { service.run(loud, {}, separate); });
    EXPECT_EQ(told.message(), "loud stopped with an error (code 1); its message is in the system log.");
    // what() holds the log form: a key, the tool's name, the exit code and the tool's error text
    // without its final line feed.
    EXPECT_STREQ(told.what(), "cut.error.tool loud, 1: No such filter: nope");
    FFmpegService::RunOptions combined;
    combined.combineStderr = true;
    // With combineStderr the same exit code 1 does not throw. The error text comes back as the
    // result, line feed included.
    EXPECT_EQ(service.run(loud, {}, combined), "No such filter: nope\n");

    // A tool that hangs is ended after the bound.
    const std::string stuck = script(folder, "stuck", "exec sleep 60");
    FFmpegService::RunOptions bounded;
    bounded.limit = std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probeFailure([&] { service.run(stuck, {}, bounded); }).kind(), FFmpegError::Kind::failed);
    // Well below the 60 seconds of the sleep, so passing means the tool was ended early, yet wide
    // enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

TEST(MediaProbe, CancelEndsTheRunningToolAndRefusesTheNext) {
    MovieFolder folder;
    const FFmpegService& service = FFmpegService::shared();
    const std::string marker = folder.file("started");
    // Creates the file named by its first argument before it sleeps, which tells the test that the
    // tool is really running.
    const std::string slow = script(folder, "slow", "touch \"$1\"; exec sleep 60");

    FFmpegCancellation token;
    FFmpegService::RunOptions options;
    options.cancellation = &token;
    std::optional<FFmpegError> ended;
    // run blocks until the tool ends, so it needs its own thread. The worker writes `ended`, and
    // this thread reads it only after join, so no lock is needed.
    std::thread worker([&] { ended = probeFailure([&] { service.run(slow, {marker}, options); }); });
    // Without this wait the cancel could come before the tool starts, and the test would cover the
    // refusal instead of the ending of a running tool.
    ASSERT_TRUE(korvessa::test::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(60),
                                           korvessa::test::Waiting {std::chrono::milliseconds(20)}));
    token.cancel();
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind(), FFmpegError::Kind::cancelled);
    EXPECT_EQ(ended->message(), "Cancelled.");

    // The first run left the marker. It has to go, or the last check would find it although no
    // second tool started.
    fs::remove(marker);
    token.cancel();  // twice is harmless
    EXPECT_EQ(probeFailure([&] { service.run(slow, {marker}, options); }).kind(), FFmpegError::Kind::cancelled);
    // Gives a wrongly started tool time to create the marker; an immediate check could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker)) << "a tool started after the cancel";
}

// A join with broken timing shows as a rate no camera makes or a length of days: such a
// file is removed, while 240 frames a second and a long but plausible length pass.
TEST(MediaProbe, ValidateRemovesFilesWithImpossibleTiming) {
    MovieFolder folder;
    const FFmpegService& service = FFmpegService::shared();
    // Rates go to ffmpeg as text, so fractions work: 50 frames at 1/1000 last 50000 s, about 14
    // hours, and fail, while 50 frames at 1/800 last 40000 s, about 11 hours, and pass.
    const struct {
        const char* name;
        const char* rate;
        int frames;
        bool good;
    } cases[] = {{"fast.mp4", "300", 30, false},      {"at limit.mp4", "240", 24, true},
                 {"days.mp4", "1/1000", 50, false},  {"hours.mp4", "1/800", 50, true},
                 {"days.mkv", "1/1000", 50, true}};  // Matroska states no frame count
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        const Outcome made = tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   std::string("testsrc2=size=160x120:rate=") + c.rate, "-frames:v", std::to_string(c.frames),
                                   "-c:v", "libx264", "-preset", "ultrafast", path});
        ASSERT_EQ(made.status, 0) << c.name << made.err;
        if (c.good) {
            EXPECT_NO_THROW(service.validate(path)) << c.name;
            EXPECT_TRUE(fs::exists(path)) << c.name;
        } else {
            EXPECT_EQ(probeFailure([&] { service.validate(path); }).message(),
                      std::string("This file could not be written correctly: ") + c.name);
            EXPECT_FALSE(fs::exists(path)) << c.name;
        }
    }
}

TEST(MediaProbe, ValidateKeepsGoodFilesAndRemovesOnesThatDoNotDecode) {
    MovieFolder folder;
    const FFmpegService& service = FFmpegService::shared();
    const std::string good = folder.file("good.mkv");
    makeMovie(good, 4, {"-c:v", "libx264", "-b:v", "600k"}, "");
    EXPECT_NO_THROW(service.validate(good));
    EXPECT_TRUE(fs::exists(good));

    // Damage in the middle of the picture data: ffprobe still finds the stream, decoding fails.
    const std::string damaged = folder.file("damaged.mkv");
    fs::copy_file(good, damaged);
    {
        // Opening for both reading and writing keeps the contents; out alone would empty the file.
        // The block closes the stream, so every write has reached the file before it is copied
        // below.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<long long>(fs::file_size(damaged));
        // Overwrites 10 bytes in every 4096 across the middle third. The size stays the same and
        // the header at the front stays intact. The length is passed because the bytes include
        // zeros.
        for (long long at = size / 3; at < size * 2 / 3; at += 4096) {
            file.seekp(at);
            file.write("\xff\x00\xff\x00\x13\x37\x00\x00\x01\x65", 10);
        }
    }
    // validate deletes a file that fails, so the second check needs its own damaged copy.
    const std::string damagedCopy = folder.file("damaged copy.mkv");
    fs::copy_file(damaged, damagedCopy);
    EXPECT_EQ(probeFailure([&] { service.validate(damaged); }).message(),
              "This file could not be written correctly: damaged.mkv");
    EXPECT_FALSE(fs::exists(damaged));

    // Checked around its joins only: the good file passes, damage at a join is found.
    EXPECT_NO_THROW(service.validate(good, nullptr, {}, {0.0, 2.0}));
    EXPECT_TRUE(fs::exists(good));
    // 2.0 is the middle of the 4-second movie, which falls within the damaged third of the data,
    // so looking only near the joins still meets the damage.
    EXPECT_EQ(probeFailure([&] { service.validate(damagedCopy, nullptr, {}, {0.0, 2.0}); }).message(),
              "This file could not be written correctly: damaged copy.mkv");
    EXPECT_FALSE(fs::exists(damagedCopy));
}
