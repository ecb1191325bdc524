// The window thread's raised level: the thread itself runs above the ordinary level where the
// machine allows it; a thread it starts before `startOthersAtOrdinaryLevel` (the window system's
// reader) shares it, and what it starts afterwards (threads, processes) runs at the ordinary one.

#include "Platform/ChildProcess.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace korvessa {
namespace {

int ownNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriority, TheWindowThreadIsRaisedAndWhatItStartsIsNot) {
    // On a thread of its own: the test's main thread keeps its level.
    bool raised = false;
    int level = 0, readerLevel = 99, threadLevel = 99, threadPolicy = -1;
    std::string processLevel;
    std::thread window([&] {
        raised = raiseInteractivePriority(-10);
        level = ownNice();
        std::thread reader([&] { readerLevel = ownNice(); });
        reader.join();
        startOthersAtOrdinaryLevel();
        std::thread started([&] {
            threadLevel = ownNice();
            threadPolicy = sched_getscheduler(0);
        });
        started.join();
        if (auto run = ChildProcess::run({"nice"}, {}, std::chrono::seconds(10)); run && run->status == 0) processLevel = run->out;
    });
    window.join();
    if (!raised) GTEST_SKIP() << "this machine lets no process raise its level";
    EXPECT_EQ(level, -10);
    EXPECT_EQ(readerLevel, -10);
    EXPECT_EQ(threadLevel, 0);
    EXPECT_EQ(threadPolicy, SCHED_OTHER);
    EXPECT_EQ(processLevel, "0\n");

    // A thread the outputs' frames wait on takes the window's level, and what it starts shares it.
    EXPECT_EQ(interactiveLevel(), -10);
    bool output = false;
    int outputLevel = 99, encoderLevel = 99;
    std::thread drawing([&] {
        output = raiseToInteractiveLevel();
        outputLevel = ownNice();
        std::thread encoder([&] { encoderLevel = ownNice(); });
        encoder.join();
    });
    drawing.join();
    EXPECT_TRUE(output);
    EXPECT_EQ(outputLevel, -10);
    EXPECT_EQ(encoderLevel, -10);
}

// In a session of its own, so that the test's own session keeps its level: the group takes the
// level, a second raise leaves it, and the restore gives back the one it had. Exits with 0 when
// all held, a step's number when one failed, 100 when the machine has no such groups or no raise.
[[noreturn]] void raiseAndRestoreTheSessionGroup() {
    if (::setsid() < 0) std::exit(100);
    const auto before = sessionGroupLevel();
    if (!before || !raiseSessionGroup(-10)) std::exit(100);
    if (sessionGroupLevel() != -10) std::exit(1);
    if (sessionGroupLevel(::getpid()) != -10) std::exit(2);
    if (!raiseSessionGroup(-5) || sessionGroupLevel() != -10) std::exit(3);
    restoreSessionGroup();
    if (sessionGroupLevel() != before) std::exit(4);
    std::exit(0);
}

// An ordinary user whose limits allow no raised level, on a machine where no RealtimeKit answers:
// the window thread stays at its level and the system log says why. Exits with 0 when so, a
// step's number when not, 100 where the test cannot become such a user.
[[noreturn]] void refusedEverywhere() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvessa-no-bus", 1);
    const rlimit none {0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0) std::exit(100);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(100);
    const int before = getpriority(PRIO_PROCESS, 0);
    if (setpriority(PRIO_PROCESS, 0, before - 1) == 0) std::exit(100);  // still allowed
    std::string said;
    SystemLog::setObserver([&](std::string_view message) { said += std::string(message) + "\n"; });
    int step = 0;
    std::thread window([&] {
        if (raiseInteractivePriority(-10)) step = 1;
        else if (ownNice() != before) step = 2;
    });
    window.join();
    SystemLog::setObserver({});
    if (step != 0) std::exit(step);
    if (said.find("RealtimeKit") == std::string::npos || said.find("ordinary priority") == std::string::npos) std::exit(3);
    std::exit(0);
}

} // namespace

TEST(ThreadPriority, TheStudiosSessionTakesTheWindowThreadsLevelUntilItEnds) {
    if (!sessionGroupsShareTime())
        GTEST_SKIP() << "this kernel shares no time between session groups";
    const int own = getpriority(PRIO_PROCESS, 0);
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) GTEST_SKIP() << "this machine lets no process raise its level";
    (void)setpriority(PRIO_PROCESS, 0, own);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ownGroup = sessionGroupLevel();
    EXPECT_EXIT(raiseAndRestoreTheSessionGroup(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(sessionGroupLevel(), ownGroup) << "the test's own session was changed";
}

TEST(ThreadPriority, WhereNothingLetsTheWindowThreadRiseTheLogSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refusedEverywhere(), testing::ExitedWithCode(0), "");
}

} // namespace korvessa
