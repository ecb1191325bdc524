// The studio executable in its roles: standby, the plug-in role, one studio per user, and the
// order of launch and termination steps in the trace.

#include "Korvessa/Shell/SingleInstance.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/Sanitizers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

std::string studio() { return (test::binaryDir() / "bin" / "korvessa-studio").string(); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path tracePath() { return Paths::runtimeFilePath("korvessa-cpu.log"); }

// The end of the trace, for a wait that failed.
std::string traceEnd() {
    const std::string trace = readFile(tracePath());
    return "the trace ends \"" + trace.substr(trace.size() > 400 ? trace.size() - 400 : 0) + "\"";
}

::testing::AssertionResult waitForTrace(const std::string& line, std::chrono::milliseconds timeout = 20s) {
    return test::eventually([&] { return readFile(tracePath()).find(line) != std::string::npos; }, timeout, traceEnd);
}

// The trace is shared by every studio of the test: a launch counts once its own boot line came
// before "finishLaunch done".
::testing::AssertionResult waitForLaunch(int pid, std::chrono::milliseconds timeout = 30s) {
    const std::string boot = "boot pid=" + std::to_string(pid) + " ";
    return test::eventually(
        [&] {
            const std::string trace = readFile(tracePath());
            const auto at = trace.find(boot);
            return at != std::string::npos && trace.find("finishLaunch done", at) != std::string::npos;
        },
        timeout, traceEnd);
}

std::unique_ptr<ChildProcess> startStudio(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    ChildProcess::Options options;
    options.arguments = {studio()};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    options.environment.insert(options.environment.end(), env.begin(), env.end());
    options.unsetEnvironment = {"KORVESSA_ALLOW_MULTIPLE"};
    options.pipeStdout = false;
    options.pipeStderr = false;
    auto started = ChildProcess::spawn(options);
    if (!started) return nullptr;
    return std::move(*started);
}

std::optional<ChildProcess::Result> runStudio(std::vector<std::string> extra, std::chrono::milliseconds timeout = 15s) {
    ChildProcess::Options options;
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    options.unsetEnvironment = {"KORVESSA_ALLOW_MULTIPLE"};
    std::vector<std::string> arguments {studio()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return ChildProcess::run(arguments, {}, timeout, &options);
}

// Lines of the trace without their time prefix, in order.
std::vector<std::string> traceSteps() {
    std::vector<std::string> steps;
    std::istringstream in(readFile(tracePath()));
    for (std::string line; std::getline(in, line);) {
        const auto close = line.find("] ");
        steps.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return steps;
}

class StudioProcess : public ::testing::Test {
protected:
    void TearDown() override {
        if (first) first->stop(5s);
    }
    void startFirst() {
        // A trace left by the previous case would announce a launch that has not happened yet.
        std::filesystem::remove(tracePath());
        first = startStudio();
        ASSERT_TRUE(first);
        ASSERT_TRUE(waitForTrace("finishLaunch done")) << readFile(tracePath());
    }
    std::unique_ptr<ChildProcess> first;
};

TEST_F(StudioProcess, StandbyQuitsAtOnceEvenWhileAStudioRuns) {
    startFirst();
    const auto started = std::chrono::steady_clock::now();
    auto standby = runStudio({"--standby"});
    ASSERT_TRUE(standby);
    EXPECT_FALSE(standby->timedOut);
    EXPECT_EQ(standby->status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(first->isRunning());
}

TEST_F(StudioProcess, PluginRoleWinsAndWantsItsLaunchValues) {
    // The plug-in role wins over standby; without the host's launch values it ends at once.
    for (const std::vector<std::string>& extra : {std::vector<std::string> {"--standby", "--streamdeck-plugin"},
                                                  {"--streamdeck-plugin", "-port", "28196", "-registerEvent", "r", "-pluginUUID"}}) {
        auto plugin = runStudio(extra);
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->status, 1);
        EXPECT_EQ(plugin->err, "Korvessa Stream Deck plugin is missing launch arguments.\n");
    }
}

TEST_F(StudioProcess, SecondLaunchBringsTheFirstForwardAndExitsZero) {
    startFirst();
    const std::string lock = readFile(SingleInstance::lockPath());
    EXPECT_EQ(lock, std::to_string(first->pid()));

    auto second = runStudio({});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->timedOut);
    EXPECT_EQ(second->status, 0);
    EXPECT_TRUE(waitForTrace("showMainWindow", 10s));
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(readFile(SingleInstance::lockPath()), lock);
}

TEST_F(StudioProcess, AllowMultipleRunsASecondStudioWithoutTouchingTheLock) {
    startFirst();
    const std::string lock = readFile(SingleInstance::lockPath());
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> {
             {{"--allow-multiple"}, {}}, {{}, {"KORVESSA_ALLOW_MULTIPLE=1"}}}) {
        auto second = startStudio(args, env);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->waitFor(1500ms).has_value()) << "the second studio should keep running";
        // Stopped only once it has launched (on a busy machine 1.5 s may not be enough), so
        // that it quits through its own handler.
        EXPECT_TRUE(waitForLaunch(second->pid())) << readFile(tracePath());
        // It quits through its handler however long that takes on a busy machine; only a
        // studio that never quits is killed (and fails).
        EXPECT_EQ(second->stop(60s), 0);
        EXPECT_EQ(readFile(SingleInstance::lockPath()), lock);
    }
}

TEST_F(StudioProcess, LaunchAndTerminationStepsRunInOrder) {
    startFirst();
    first->signal(SIGTERM);
    const auto status = first->waitFor(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    first.reset();

    const std::vector<std::string> expected {
        "didFinishLaunching", "buildMenu",        "buildWindow",          "wireCamera",          "finishLaunch queued",
        "finishLaunch begin", "cameraInstaller.refresh", "audioDesk.start", "skip CEF at launch", "finishLaunch done",
        "terminate: begin", "terminate: program.shutdown", "terminate: outputs.shutdown", "terminate: audioDesk.stop",
        "terminate: audioInputs.stopAll", "terminate: streamer.stop", "terminate: cameras.stop", "terminate: done"};
    const auto steps = traceSteps();
    std::size_t at = 0;
    for (const std::string& step : steps)
        if (at < expected.size() && step.rfind(expected[at], 0) == 0) ++at;
    EXPECT_EQ(at, expected.size()) << "stopped before \"" << (at < expected.size() ? expected[at] : "") << "\" in:\n"
                                   << readFile(tracePath());
    // Timed steps carry their duration.
    const bool timedMenu = std::any_of(steps.begin(), steps.end(), [](const std::string& s) {
        return s.rfind("buildMenu ", 0) == 0 && s.size() > 12 && s.substr(s.size() - 2) == "ms";
    });
    EXPECT_TRUE(timedMenu);
}

// The thread of the studio whose name begins with `prefix`, or 0.
long threadNamed(int pid, const std::string& prefix) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string name = readFile(entry.path() / "comm");
        if (name.rfind(prefix, 0) == 0) return std::stol(entry.path().filename().string());
    }
    return 0;
}

// A studio that dies of a fault leaves its report in the trace, and the next launch keeps that
// trace beside its own.
TEST_F(StudioProcess, AFatalSignalIsReportedInTheTraceAndTheNextLaunchKeepsIt) {
    startFirst();
    long tid = 0;
    ASSERT_TRUE(test::eventually([&] { return (tid = threadNamed(first->pid(), "korvessa.")) != 0; }, 10s));
    ASSERT_EQ(::syscall(SYS_tgkill, first->pid(), tid, SIGSEGV), 0);
    const auto status = first->waitFor(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGSEGV);
    first.reset();
    const std::string crashed = readFile(tracePath());
    // Sent, not a fault: the report names the sender instead of an address.
    const auto report = crashed.find("] fatal: SIGSEGV (segmentation fault) sent by pid " + std::to_string(::getpid()) + " in thread");
    ASSERT_NE(report, std::string::npos) << crashed;
    EXPECT_NE(crashed.find(", tid " + std::to_string(tid) + ")", report), std::string::npos) << crashed;
    EXPECT_NE(crashed.find("in thread korvessa.", report), std::string::npos) << crashed;
    // An instrumented studio's frames are named after the sanitizer's runtime around them.
    if (!test::sanitized()) {
        EXPECT_NE(crashed.find("korvessa-studio(", crashed.find("backtrace (", report)), std::string::npos) << crashed;
    }

    first = startStudio();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForLaunch(first->pid()));
    EXPECT_EQ(readFile(Paths::runtimeFilePath("korvessa-cpu.previous.log")), crashed);
    EXPECT_EQ(readFile(tracePath()).find("fatal:"), std::string::npos);
}

} // namespace
} // namespace korvessa
