// A test program that ends at a sanitizer report takes the processes it started with it: left
// behind, a daemon holds CTest's pipe open and the suite waits for the test's time limit.

#include "Platform/ChildProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// Gone, or dead and waiting for whoever adopted it to reap it.
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Sets a variable for the death test's child and puts it back afterwards.
struct EnvironmentFor {
    EnvironmentFor(const char* name, const char* value) : name(name) {
        if (const char* was = std::getenv(name)) before = was;
        ::setenv(name, value, 1);
    }
    ~EnvironmentFor() {
        if (before) ::setenv(name, before->c_str(), 1);
        else ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> before;
};

// Starts a long sleep, notes its pid, then copies from a null pointer.
void startASleeperThenMisbehave(const std::filesystem::path& pidFile) {
    ChildProcess::Options options;
    options.arguments = {"sleep", "300"};
    auto sleeper = ChildProcess::spawn(options);
    std::ofstream(pidFile) << (sleeper ? (*sleeper)->pid() : 0);
    if (!sleeper) std::fprintf(stderr, "no sleeper: %s\n", sleeper.error().detail.c_str());
    char to[4] = {};
    const char* volatile from = nullptr;
    volatile std::size_t none = 0;
    std::memcpy(to, from, none);
    std::fprintf(stderr, "%c", to[0]);
}

TEST(SanitizerReport, UndefinedBehaviourEndsTheProcessesTheProgramStarted) {
    // The death test's child runs this body again, in a test root of its own: it writes where
    // its parent looks.
    const char* given = std::getenv("KORVESSA_TEST_SLEEPER_PID");
    const std::filesystem::path pidFile = given ? given : test::makeTempDir("ub-report") / "child.pid";
    EnvironmentFor where("KORVESSA_TEST_SLEEPER_PID", pidFile.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports on its own stderr rather than into the report folder.
    EnvironmentFor asan("ASAN_OPTIONS", "detect_leaks=0");
    EnvironmentFor ubsan("UBSAN_OPTIONS", "print_stacktrace=0");
    EXPECT_DEATH(startASleeperThenMisbehave(pidFile),
                 "runtime error: null pointer passed");
    int pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0) << "the child did not start its sleeper";
    EXPECT_TRUE(test::eventually([&] { return ended(pid); }, 10s)) << "the sleeper outlived the report";
    if (!ended(pid)) ::kill(pid, SIGKILL);
}
#endif

} // namespace
} // namespace korvessa
