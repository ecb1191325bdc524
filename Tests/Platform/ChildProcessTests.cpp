/*
 * Runs real programs through ChildProcess and checks what comes back. ChildProcess::run goes from
 * start to finish in one call and yields status, output and error text, while spawn hands over an
 * owned child or an error with a code and detail. The later tests repeat their checks with
 * endsWithParent off and on, since both ways of starting must look the same to a caller. The tests
 * rely on ordinary command line tools such as sh, cat and sleep.
 */
#include "Platform/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

TEST(ChildProcess, RunsFromAnArgumentVectorWithoutAShell) {
    // A shell would run the second command; an argument vector passes the text through.
    auto result = ChildProcess::run({"echo", "a; touch /tmp/korvessa-should-not-exist", "$HOME"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    // echo joins its two arguments with one space, and $HOME stays literal because nothing expands
    // it.
    EXPECT_EQ(result->out, "a; touch /tmp/korvessa-should-not-exist $HOME\n");
    EXPECT_NE(::access("/tmp/korvessa-should-not-exist", F_OK), 0);
}

TEST(ChildProcess, FeedsInputAndCollectsBothOutputs) {
    std::string big(300000, 'k');  // larger than a pipe buffer, both ways
    // cat writes back while its input is still arriving, so run must feed and read at the same
    // time. Writing all 300000 bytes first would block both sides on full pipes.
    auto result = ChildProcess::run({"sh", "-c", "cat; echo oops >&2; exit 3"}, big);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->out, big);
    EXPECT_EQ(result->err, "oops\n");
}

TEST(ChildProcess, ReportsFailuresToStartAndTimeouts) {
    ChildProcess::Options options;
    options.arguments = {"korvessa-no-such-program"};
    const auto missing = ChildProcess::spawn(options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "process.notStarted");
    EXPECT_NE(missing.error().detail.find("korvessa-no-such-program"), std::string::npos);
    // An empty argument vector has its own code, apart from a program that can't be found.
    options.arguments.clear();
    const auto none = ChildProcess::spawn(options);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "process.noProgram");

    const auto start = std::chrono::steady_clock::now();
    auto slow = ChildProcess::run({"sleep", "10"}, {}, 200ms);
    ASSERT_TRUE(slow);
    // Running out of time still gives a result, marked timedOut, rather than an error.
    EXPECT_TRUE(slow->timedOut);
    // Well under the 10 s sleep, so the child was stopped and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ChildProcess, ReleasingARunningChildStopsAndReapsIt) {
    ChildProcess::Options options;
    options.arguments = {"sleep", "30"};
    options.environment = {"KORVESSA_MARK=1"};
    auto childStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(childStarted) << childStarted.error().detail;
    auto child = std::move(*childStarted);
    // Read before the reset, which destroys the object that knows it.
    const pid_t pid = child->pid();
    EXPECT_TRUE(child->isRunning());
    child.reset();
    // Signal 0 only probes. A zombie still holds its pid and would make kill return 0, so reaping
    // must be complete when reset returns.
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped: no zombie left behind
}

TEST(ChildProcess, PassesEnvironmentAndWorkingDirectory) {
    ChildProcess::Options base;
    base.environment = {"KORVESSA_TEST_VALUE=hello"};
    base.workingDirectory = "/";
    auto result = ChildProcess::run({"sh", "-c", "echo $KORVESSA_TEST_VALUE; pwd"}, {}, 10s, &base);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "hello\n/\n");
}

TEST(ChildProcess, AChildEndingWithItsParentStartsLikeAnyOther) {
    for (const bool endsWithParent : {false, true}) {
        SCOPED_TRACE(endsWithParent ? "ends with its parent" : "spawned");
        ChildProcess::Options base;
        base.endsWithParent = endsWithParent;
        base.environment = {"KORVESSA_TEST_VALUE=hello"};
        base.workingDirectory = "/";
        // cat ends only at end of input, so the rest of the script runs only once the child's
        // input is closed.
        auto result = ChildProcess::run({"sh", "-c", "cat; echo $KORVESSA_TEST_VALUE; pwd; echo oops >&2; exit 3"}, "in\n",
                                        30s, &base);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 3);
        EXPECT_EQ(result->out, "in\nhello\n/\n");
        EXPECT_EQ(result->err, "oops\n");

        base.arguments = {"korvessa-no-such-program"};
        const auto missing = ChildProcess::spawn(base);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().code, "process.notStarted");
        EXPECT_NE(missing.error().detail.find("korvessa-no-such-program"), std::string::npos) << missing.error().detail;
    }
}

TEST(ChildProcess, AChildEndingWithItsParentEndsWhenTheThreadThatStartedItEnds) {
    // The kernel signals the child when the starting thread goes, as when a killed studio goes.
    std::unique_ptr<ChildProcess> child;
    std::thread starter([&child] {
        ChildProcess::Options options;
        options.arguments = {"sleep", "120"};
        options.endsWithParent = true;
        if (auto started = ChildProcess::spawn(options)) child = std::move(*started);
    });
    // The join also makes reading child here free of a race with the starter thread.
    starter.join();
    ASSERT_TRUE(child);
    // Shorter than the 120 s sleep, so a status in time can't come from sleep finishing by itself.
    const auto status = child->waitFor(60s);
    ASSERT_TRUE(status) << "the child outlived the thread that started it";
    // Death by a signal is reported as 128 plus its number: 143 for SIGTERM.
    EXPECT_EQ(*status, 128 + SIGTERM);
}

TEST(ChildProcess, AChildGetsOnlyItsStandardStreamsAndWhatItIsHanded) {
    // Descriptors a library opened without close-on-exec: a pipe, a memfd, a socket, at numbers
    // the child's own would never take.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int memfd = ::memfd_create("korvessa-test", 0);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(memfd, 0);
    ASSERT_GE(sock, 0);
    const int leaked[] = {::dup2(ends[0], 200), ::dup2(ends[1], 201), ::dup2(memfd, 202), ::dup2(sock, 203)};
    for (int fd : {ends[0], ends[1], memfd, sock}) ::close(fd);
    const auto listing = [](const std::string& text) {
        std::set<int> fds;
        std::istringstream in(text);
        for (int fd; in >> fd;) fds.insert(fd);
        return fds;
    };
    for (bool endsWithParent : {false, true}) {
        SCOPED_TRACE(endsWithParent ? "ending with its parent" : "spawned");
        ChildProcess::Options options;
        options.endsWithParent = endsWithParent;
        // Parent's descriptor first, then its number in the child: 202 arrives as 4, and 202
        // itself must still be absent.
        options.passDescriptors = {{leaked[2], 4}};  // handed on purpose: kept
        // $$ is the pid of the shell that run started, so the listing shows what that process
        // received.
        const auto result = ChildProcess::run({"sh", "-c", "ls /proc/$$/fd"}, {}, 30s, &options);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 0) << result->err;
        const auto fds = listing(result->out);
        for (int fd : leaked) EXPECT_FALSE(fds.count(fd)) << "descriptor " << fd << " reached the child";
        EXPECT_TRUE(fds.count(4)) << result->out;
        EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << result->out;
    }
    for (int fd : leaked) ::close(fd);
}
