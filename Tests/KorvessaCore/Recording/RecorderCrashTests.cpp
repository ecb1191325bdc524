/*
 * Ends recordings the hard way and checks what is left. Each test starts the recording_child
 * program in a process of its own, since a SIGKILL or a file size limit would hit the test runner
 * too. The child talks back over its standard output: first the movie's path, once recording has
 * started, then the result's message if it lives to see the end.
 */
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Takes one byte at a time, so nothing after the newline is swallowed and the next call finds the
// child's second line whole. Polling in steps of 100 ms keeps the deadline in force while the
// child is silent. At the deadline or the end of the stream it returns what it has, so an empty
// string means no line came.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

std::unique_ptr<ChildProcess> startChild(const std::filesystem::path& folder, const std::string& seconds,
                                         const std::vector<std::string>& more = {}) {
    ChildProcess::Options options;
    options.arguments = {(test::binaryDir() / "bin" / "recording_child").string(), folder.string(), seconds};
    // The child reads its arguments by position, so a preset can only follow a file size limit;
    // "0" stands for no limit.
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    options.pipeStderr = false;
    auto started = ChildProcess::spawn(options);
    if (!started) return nullptr;
    return std::move(*started);
}

TEST(RecorderCrash, AKilledRecordingKeepsAllButItsLastMomentWithPictureAndSoundOfOneLength) {
    if (!test::haveProgram("ffprobe") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto folder = test::makeTempDir("crash");
    // The studio's own encoder settings, whose look-ahead holds pictures back behind the sound.
    auto child = startChild(folder, "60", {"0", "veryfast", "960", "540"});
    ASSERT_TRUE(child);
    // The path arrives only after the recorder has started, so the wait below measures recording
    // time and not the child's start-up.
    const std::filesystem::path movie = readLine(child->stdoutFd(), 20s);
    ASSERT_FALSE(movie.empty());
    std::this_thread::sleep_for(7500ms);
    // SIGKILL cannot be caught: the child gets no chance to finish the movie, and only what had
    // reached the file counts.
    child->signal(SIGKILL);
    child->wait();
    // The user's alone.
    EXPECT_EQ(std::filesystem::status(movie).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto info = test::probe(movie);
    ASSERT_TRUE(info.is_object()) << "ffprobe cannot read the movie";
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
    const auto video = test::packetTimes(movie, "v:0");
    const auto sound = test::packetTimes(movie, "a:0");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(sound.empty());
    // Everything up to about a second before the kill (7.5 s in; the child starts recording
    // just before it names the movie), and the sound ends where the picture does.
    const double picture = *std::max_element(video.begin(), video.end());
    const double heard = *std::max_element(sound.begin(), sound.end());
    EXPECT_GE(picture, 5.5);
    EXPECT_LE(picture, 7.6);
    EXPECT_NEAR(heard, picture, 0.15) << "picture " << picture << " s, sound " << heard << " s";
    std::string log;
    EXPECT_TRUE(test::decodesCleanly(movie, &log)) << log;
}

TEST(RecorderCrash, AFailingWriterEndsTheMovieWithItsReason) {
    const auto folder = test::makeTempDir("limit");
    auto child = startChild(folder, "20", {"60000"});
    ASSERT_TRUE(child);
    const std::string movie = readLine(child->stdoutFd(), 20s);
    ASSERT_FALSE(movie.empty());
    const std::string message = readLine(child->stdoutFd(), 30s);
    // 27 is EFBIG on Linux. The child ignores SIGXFSZ, so a write past 60000 bytes fails with this
    // error instead of ending the process.
    EXPECT_EQ(message, "File too large posix 27");
    // Exit code 0 shows that the child left its loop by itself.
    EXPECT_EQ(child->waitFor(10s), 0);
}

} // namespace
