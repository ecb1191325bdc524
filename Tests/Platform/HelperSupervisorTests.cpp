#include "Platform/HelperSupervisor.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

Expected<std::unique_ptr<ChildProcess>> sleeper() {
    ChildProcess::Options options;
    options.arguments = {"sleep", "60"};
    options.pipeStdout = options.pipeStderr = false;
    return ChildProcess::spawn(options);
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return condition();
}

} // namespace

// The helper's end is heard when it happens, not found by looking often: with the look an hour
// apart, a killed helper, and the one started in its place, are each told lost within seconds.
TEST(HelperSupervisor, AHelperThatEndsIsHeardAtOnceAndSoIsTheOneStartedAgain) {
    HelperSupervisor::Options options;
    options.name = "sleeper";
    options.start = sleeper;
    options.firstPause = 20ms;
    options.watchEvery = std::chrono::hours(1);
    HelperSupervisor supervisor(options);
    std::atomic<int> lost {0}, back {0};
    Connections links;
    links += supervisor.onLost.connect([&](int status) {
        EXPECT_EQ(status, 128 + SIGKILL);
        ++lost;
    });
    links += supervisor.onBack.connect([&] { ++back; });
    auto first = sleeper();
    ASSERT_TRUE(first);
    supervisor.adopt(std::move(*first));
    ASSERT_TRUE(supervisor.running());

    for (int round = 1; round <= 2; ++round) {
        const pid_t pid = supervisor.pid();
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return lost.load() == round; }, 10s)) << "round " << round << ": the end was not heard";
        EXPECT_TRUE(waitFor([&] { return back.load() == round && supervisor.pid() != pid && supervisor.running(); }, 10s))
            << "round " << round << ": not started again";
    }
    supervisor.stop();
    EXPECT_FALSE(supervisor.running());
    EXPECT_EQ(lost.load(), 2) << "a stop is no loss";
}
