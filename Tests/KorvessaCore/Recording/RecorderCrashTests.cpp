#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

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
                                         const std::string& sizeLimit = {}) {
    ChildProcess::Options options;
    options.arguments = {(test::binaryDir() / "bin" / "recording_child").string(), folder.string(), seconds};
    if (!sizeLimit.empty()) options.arguments.push_back(sizeLimit);
    options.pipeStderr = false;
    return ChildProcess::spawn(options);
}

TEST(RecorderCrash, AKilledRecordingPlaysUpToItsLastFragment) {
    if (!test::haveProgram("ffprobe") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto folder = test::makeTempDir("crash");
    auto child = startChild(folder, "60");
    ASSERT_TRUE(child);
    const std::filesystem::path movie = readLine(child->stdoutFd(), 20s);
    ASSERT_FALSE(movie.empty());
    std::this_thread::sleep_for(7500ms);  // one whole 5-second fragment and part of the next
    child->signal(SIGKILL);
    child->wait();

    const auto info = test::probe(movie);
    ASSERT_TRUE(info.is_object()) << "ffprobe cannot read the movie";
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
    const auto video = test::packetTimes(movie, "v:0");
    ASSERT_FALSE(video.empty());
    EXPECT_GE(video.back(), 4.5);
    EXPECT_LE(video.back(), 7.5);
    std::string log;
    EXPECT_TRUE(test::decodesCleanly(movie, &log)) << log;
}

TEST(RecorderCrash, AFailingWriterEndsTheMovieWithItsReason) {
    const auto folder = test::makeTempDir("limit");
    auto child = startChild(folder, "20", "60000");
    ASSERT_TRUE(child);
    const std::string movie = readLine(child->stdoutFd(), 20s);
    ASSERT_FALSE(movie.empty());
    const std::string message = readLine(child->stdoutFd(), 30s);
    EXPECT_EQ(message, "File too large posix 27");
    EXPECT_EQ(child->waitFor(10s), 0);
}

} // namespace
