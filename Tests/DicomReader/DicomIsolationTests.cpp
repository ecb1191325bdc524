// The worker program that every GDCM call runs in: results cross back whole, and a worker
// that crashes, fails, hangs or cannot start costs a failed result, never the caller.

#include "DicomReader/SeriesReader.hpp"
#include "DicomReader/StudyScan.hpp"
#include "DicomReader/WorkerLaunch.hpp"

#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvessa::dicomreader;
using namespace std::chrono_literals;

namespace {

WorkerHost& testWorker()
{
    static WorkerHost host(korvessa::test::binaryDir() / "bin" / "dicomreader_test_worker");
    return host;
}

WorkerRun run(const std::string& task, std::chrono::milliseconds timeout = 20s)
{
    return testWorker().run(task, "facts", timeout);
}

void expectEcho(const WorkerRun& result)
{
    ASSERT_EQ(result.outcome, WorkerRun::Outcome::Done);
    EXPECT_EQ(result.description, "facts");
    ASSERT_EQ(result.payload.size(), 3u * 1024 * 1024);
    for (std::size_t i = 0; i < result.payload.size(); ++i)
        if (result.payload.data()[i] != uint8_t(i * 7))
            FAIL() << "payload differs at byte " << i;
}

// Resets a signal's handling when the test ends.
class SavedSignal {
public:
    explicit SavedSignal(int signal)
        : signal_(signal)
    {
        sigaction(signal_, nullptr, &saved_);
    }
    ~SavedSignal() { sigaction(signal_, &saved_, nullptr); }

private:
    int signal_;
    struct sigaction saved_ {};
};

} // namespace

TEST(DicomIsolation, ResultsCrossBackWhole)
{
    expectEcho(run("echo"));
}

TEST(DicomIsolation, FailedCrashedAndHungWorkersGiveNothing)
{
    // "exit0" leaves no trailer: a clean exit alone is no result.
    for (const char* task : {"unfinished", "exit0", "throw", "abort", "segv", "no such task"}) {
        SCOPED_TRACE(task);
        EXPECT_EQ(run(task).outcome, WorkerRun::Outcome::Failed);
    }
    const pid_t server = testWorker().serverPid();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("sleep", 200ms).outcome, WorkerRun::Outcome::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The caller carries on as before, and only the hung request was ended.
    expectEcho(run("echo"));
    EXPECT_EQ(testWorker().serverPid(), server);
}

// A worker program that ended (killed, or crashed outside any request) is started again.
TEST(DicomIsolation, EndedWorkerIsStartedAgain)
{
    const auto first = run("pid");
    ASSERT_EQ(first.outcome, WorkerRun::Outcome::Done);
    ASSERT_EQ(first.description, std::to_string(testWorker().serverPid()));
    ASSERT_EQ(kill(testWorker().serverPid(), SIGKILL), 0);
    const auto second = run("pid");
    ASSERT_EQ(second.outcome, WorkerRun::Outcome::Done);
    EXPECT_NE(second.description, first.description);
    expectEcho(run("echo"));
}

namespace {

// Children of `parent`: the zombies among them, or all of them.
int childrenOf(pid_t parent, bool zombiesOnly)
{
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string pid, name;
        char state = 0;
        pid_t owner = 0;
        if (in >> pid >> name >> state >> owner && owner == parent && (!zombiesOnly || state == 'Z'))
            ++found;
    }
    return found;
}

int zombiesOf(pid_t parent) { return childrenOf(parent, true); }

std::mutex toldLock;
std::vector<int> told;

} // namespace

TEST(DicomIsolation, AWorkerThatEndsByItselfIsReapedStartedAgainAndTold)
{
    WorkerHost host(korvessa::test::binaryDir() / "bin" / "dicomreader_test_worker");
    setWorkerObserver(
        [](int event, void*) {
            std::lock_guard<std::mutex> hold(toldLock);
            told.push_back(event);
        },
        nullptr);
    ASSERT_EQ(host.run("pid", "", 20s).outcome, WorkerRun::Outcome::Done);
    const pid_t first = host.serverPid();
    ASSERT_GT(first, 0);
    // Finished requests are reaped while the worker waits for the next one (a request's process
    // may still be ending after its answer came, so wait until none is left at all).
    (void)korvessa::test::eventually([&] { return childrenOf(first, false) == 0; }, 5s, korvessa::test::Waiting {20ms});
    EXPECT_EQ(zombiesOf(first), 0) << "an idle worker holds no finished requests";

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    const auto toldBoth = [] {
        std::lock_guard<std::mutex> hold(toldLock);
        return told == std::vector<int>{0, 1};
    };
    (void)korvessa::test::eventually(toldBoth, 10s);
    setWorkerObserver(nullptr, nullptr);
    ASSERT_TRUE(toldBoth()) << "the loss and the return are told, without a request";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
    EXPECT_EQ(zombiesOf(::getpid()), 0) << "the killed worker was reaped";
    EXPECT_GT(host.serverPid(), 0);
    EXPECT_NE(host.serverPid(), first);
    const auto again = host.run("pid", "", 20s);
    ASSERT_EQ(again.outcome, WorkerRun::Outcome::Done);
    EXPECT_EQ(again.description, std::to_string(host.serverPid()));
}

// The reader waits on its own worker only, whatever the process does with SIGCHLD: children
// reaped by the kernel or by someone else's handler still give their result.
TEST(DicomIsolation, ResultsDoNotDependOnSigchldHandling)
{
    SavedSignal saved(SIGCHLD);
    signal(SIGCHLD, SIG_IGN);
    expectEcho(run("echo"));
    EXPECT_EQ(run("abort").outcome, WorkerRun::Outcome::Failed);
    kill(testWorker().serverPid(), SIGKILL); // the kernel reaps it, unseen by anyone
    expectEcho(run("echo"));

    struct sigaction reapAll {};
    reapAll.sa_handler = [](int) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    };
    sigaction(SIGCHLD, &reapAll, nullptr);
    for (int i = 0; i < 5; ++i)
        expectEcho(run("echo"));
    kill(testWorker().serverPid(), SIGKILL); // the handler reaps it
    expectEcho(run("echo"));
    EXPECT_EQ(run("segv").outcome, WorkerRun::Outcome::Failed);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("sleep", 200ms).outcome, WorkerRun::Outcome::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Without its worker every call fails at once, and opening a series says why.
TEST(DicomIsolation, MissingWorkerFailsEveryCallWithItsReason)
{
    const auto folder = korvessa::test::makeTempDir("noworker");
    const auto missing = folder / "korvessa-dicom-worker";
    WorkerHost absent(missing);
    const auto direct = absent.run("picture", "", 20s);
    EXPECT_EQ(direct.outcome, WorkerRun::Outcome::Unavailable);
    EXPECT_NE(direct.problem.find(missing.string()), std::string::npos) << direct.problem;
    // A program that is no worker never says hello.
    WorkerHost stranger("/bin/true");
    const auto refused = stranger.run("picture", "", 20s);
    EXPECT_EQ(refused.outcome, WorkerRun::Outcome::Unavailable);
    EXPECT_NE(refused.problem.find("/bin/true: ended at start"), std::string::npos) << refused.problem;

    EXPECT_TRUE(workerProblem().empty()) << workerProblem();
    setWorkerProgram(missing);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(workerProblem().find(missing.string()), std::string::npos) << workerProblem();

    // A study as a scan would give it, to reach the decoding calls.
    std::vector<std::optional<ScanValues>> values(2);
    for (auto& v : values) {
        v.emplace();
        (*v)[kScanRows] = (*v)[kScanColumns] = "4";
    }
    const auto study = buildStudy({(folder / "a.dcm").string(), (folder / "b.dcm").string()}, values);
    ASSERT_TRUE(study);
    const std::string file = (folder / "a.dcm").string();
    // Too short for the reader's own structure walk to judge, so GDCM would be asked.
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("abc", f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(openSeries(study.get(), 0, error));
    EXPECT_EQ(error, workerProblem());
    EXPECT_EQ(kvdicom_scan(folder.c_str()), nullptr);
    setWorkerProgram({});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(workerProblem().empty()) << workerProblem();
}
