// The recordings window on a real X server (a private Xvfb), over a folder of real movies,
// captured from the root window the way an operator would see it.

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <set>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Lines of a child's output; what arrives after a line waits for the next call.
struct LineReader {
    int fd;
    std::string pending;
    std::string next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = pending.find('\n');
        if (end == std::string::npos) return {};
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }
};

void makeMovie(const std::filesystem::path& file, int seconds, const char* pattern) {
    const std::string length = std::to_string(seconds);
    const auto run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        std::string(pattern) + "=size=320x180:rate=30:duration=" + length, "-f", "lavfi", "-i",
                                        "sine=duration=" + length, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                        "-shortest", file.string()});
    ASSERT_TRUE(run && run->status == 0) << (run ? run->err : "ffmpeg did not start");
}

TEST(RecordingsWindowXvfb, ListsAFolderOfRealMoviesWithTheirDurations) {
    for (const char* tool : {"Xvfb", "import", "ffmpeg"})
        if (!test::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    const auto folder = test::makeTempDir("shot");
    makeMovie(folder / "Korvessa 2024-05-01 09-30-00.mov", 4, "testsrc");
    makeMovie(folder / "Korvessa 2024-05-01 10-15-30.mov", 2, "smptebars");
    makeMovie(folder / "Interview.mp4", 3, "testsrc2");

    const test::XvfbServer server({1400, 900});
    ASSERT_TRUE(server.running()) << server.error();
    const std::string display = server.display();

    ChildProcess::Options window;
    window.arguments = {(test::binaryDir() / "bin" / "recordings_window_shot").string(), folder.string()};
    window.environment = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    window.pipeStdin = true;
    auto shownStarted = ChildProcess::spawn(window);
    ASSERT_TRUE(shownStarted) << shownStarted.error().detail;
    auto shown = std::move(*shownStarted);
    // The window lists the three movies and plays each to its end: the clock reads its length.
    std::set<std::string> lengths;
    LineReader output {shown->stdoutFd(), {}};
    for (int i = 0; i < 3; ++i) lengths.insert(output.next(30s));
    EXPECT_EQ(lengths, (std::set<std::string> {"Interview.mp4|00:03", "Korvessa 2024-05-01 09-30-00.mov|00:04",
                                               "Korvessa 2024-05-01 10-15-30.mov|00:02"}));
    ASSERT_EQ(output.next(30s), "ready");

    const auto shot = test::binaryDir() / "recordings-window.png";
    ChildProcess::Options capture;
    capture.environment = {"DISPLAY=" + display};
    const auto run = ChildProcess::run({"import", "-window", "root", shot.string()}, {}, 30s, &capture);
    ASSERT_TRUE(run && run->status == 0) << (run ? run->err : "");
    EXPECT_GT(std::filesystem::file_size(shot), 20000u);
    shown->closeStdin();
    EXPECT_EQ(shown->waitFor(10s), 0);
}

} // namespace
