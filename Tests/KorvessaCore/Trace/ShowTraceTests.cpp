/*
 * Each test drives the trace from outside: it stores the tracing setting, resets and boots the
 * trace, makes calls, then reads the log file back and matches its lines. Most tests boot without
 * relying on the periodic pulse and ask for pulses by hand, so line positions are predictable; two
 * use the real boot, one of them in a forked child that crashes. The stored setting and the log
 * path are shared by the tests, so each sets up what it needs.
 */
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/Sanitizers.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Reads the whole file afresh at each call; a file that can't be opened gives an empty vector,
// which the callers' size checks catch.
std::vector<std::string> traceLines() {
    std::ifstream in(ShowTrace::fileURL());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The setting is stored before the reset and boot, so the new run starts with it. It stays stored
// afterwards.
void restart(bool tracing) {
    UserDefaults::standard().set(ShowTrace::settingsKey, tracing);
    ShowTrace::resetForTesting();
    ShowTrace::bootForTesting();
}

// Spins for `duration` after counting one event under `counter`.
void busy(const char* threadName, const char* counter, std::chrono::milliseconds duration,
          std::atomic<bool>& counted) {
    if (threadName) pthread_setname_np(pthread_self(), threadName);
    // Counted on the spinning thread itself, since the hot line is expected to pair a thread with
    // its counter. The flag is raised only afterwards, so a waiter that sees it knows the count
    // was made.
    ShowTrace::count(counter);
    counted = true;
    const auto end = std::chrono::steady_clock::now() + duration;
    volatile double x = 0;
    while (std::chrono::steady_clock::now() < end) x = x + 1;
}

} // namespace

TEST(ShowTrace, FileLivesInTheRuntimeFolderAndStartsEmptyEachLaunchKeepingTheLastOne) {
    EXPECT_EQ(ShowTrace::fileURL(), Paths::runtimeDir() / "korvessa-cpu.log");
    EXPECT_EQ(ShowTrace::previousFileURL(), Paths::runtimeDir() / "korvessa-cpu.previous.log");
    {
        // The inner scope closes the stream, so the text is on disk before the restart moves the
        // file aside.
        std::ofstream old(ShowTrace::fileURL());
        old << "left over from an earlier launch\n";
    }
    restart(false);
    {
        std::ifstream kept(ShowTrace::previousFileURL());
        std::string line;
        std::getline(kept, line);
        EXPECT_EQ(line, "left over from an earlier launch") << "the launch before is kept beside the new trace";
    }
    ShowTrace::say("hello trace");
    const auto lines = traceLines();
    ASSERT_EQ(lines.size(), 2u);
    // The stamp pattern accepts only times under 0.1 s: [0.004] passes, [0.100] doesn't.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[0\.0\d\d\] boot pid=)" + std::to_string(getpid()) +
                                                      R"( cores=[1-9]\d*)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+\.\d{3}\] hello trace)"))) << lines[1];
}

TEST(ShowTrace, WithTracingOffNoCountersAndNoPulseLines) {
    restart(false);
    EXPECT_FALSE(ShowTrace::tracing());
    ShowTrace::count("frame");
    ShowTrace::addMs("tick", 3);
    ShowTrace::note("web", "page");
    ShowTrace::pulseNowForTesting();
    ShowTrace::say("still here");
    const auto lines = traceLines();
    // Just the boot line and the said line: plain messages are written even with tracing off.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("still here"), std::string::npos);
    for (const auto& line : lines) EXPECT_EQ(line.find("CPU"), std::string::npos);
}

TEST(ShowTrace, PulseLinesCarryOneSecondOfCountersAndTimings) {
    restart(true);
    ASSERT_TRUE(ShowTrace::tracing());
    // Two ticks of 2 and 4 ms must print as their mean, 3.00ms, with 4ms on the peak line; the
    // single 1.5 ms draw peaks as 2ms, rounded. Names come out in alphabetical order, so deck
    // precedes web though it was noted later.
    ShowTrace::addMs("tick", 2);
    ShowTrace::addMs("tick", 4);
    ShowTrace::addMs("draw", 1.5);
    for (int i = 0; i < 3; ++i) ShowTrace::count("frame");
    ShowTrace::count("audio");
    ShowTrace::note("web", "page1");
    ShowTrace::note("deck", "slide 4");
    ShowTrace::pulseNowForTesting();  // within 0.2 s of boot: CPU 0
    ShowTrace::pulseNowForTesting();  // nothing new since: empty parts, notes stay
    const auto lines = traceLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+\.\d{3}\] CPU 0% threads=\d+ draw=1\.50ms tick=3\.00ms )"
                                                      R"(\| audio=1 frame=3 deck=slide 4 web=page1)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[\d+\.\d{3}\]   peak draw=2ms tick=4ms)"))) << lines[2];
    // A hot line may follow the second pulse; the pulse is then the line before it. A peak line
    // here would fail the match, as no new timings came in.
    const std::string second = lines.back().find("  hot") != std::string::npos ? lines[lines.size() - 2] : lines.back();
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(\[\d+\.\d{3}\] CPU \d+% threads=\d+  \|  deck=slide 4 web=page1)")))
        << second;
}

TEST(ShowTrace, HotLineNamesBusyThreadsByNameAndCounter) {
    restart(true);
    std::atomic<bool> namedCounted {false}, anonymousCounted {false};
    // The 700 ms spin has to outlast the 400 ms sleep below, so both threads are still running at
    // the second pulse.
    std::thread named(busy, "kv-spin", "camera", 700ms, std::ref(namedCounted));
    std::thread anonymous(busy, nullptr, "screen", 700ms, std::ref(anonymousCounted));
    ASSERT_TRUE(test::eventually([&] { return namedCounted && anonymousCounted; }, 30s, test::Waiting {1ms}));
    ShowTrace::pulseNowForTesting();  // first sight of both threads: not listed yet
    std::this_thread::sleep_for(400ms);
    ShowTrace::pulseNowForTesting();
    named.join();
    anonymous.join();

    const auto lines = traceLines();
    std::vector<std::string> hot;
    for (const auto& line : lines)
        if (line.find("]   hot ") != std::string::npos) hot.push_back(line);
    ASSERT_FALSE(hot.empty());
    const std::string& last = hot.back();
    // A thread with a name of its own shows it with the counter in brackets; the unnamed one is
    // listed by its counter after "q:".
    EXPECT_TRUE(std::regex_search(last, std::regex(R"( kv-spin\(camera\)=\d+%)"))) << last;
    EXPECT_TRUE(std::regex_search(last, std::regex(R"( q:screen=\d+%)"))) << last;
    // The pulse before had not seen them yet.
    if (hot.size() > 1) {
        EXPECT_EQ(hot.front().find("kv-spin"), std::string::npos);
    }
}

TEST(ShowTrace, BootStartsTheOnceASecondPulse) {
    UserDefaults::standard().set(ShowTrace::settingsKey, true);
    ShowTrace::resetForTesting();
    ShowTrace::boot();
    const bool sawPulse = test::eventually([] {
        const auto lines = traceLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.find("] CPU ") != std::string::npos; });
    }, 5s, test::Waiting {100ms});
    // The result is held in a variable so the reset runs before the check, whether or not a pulse
    // was seen.
    ShowTrace::resetForTesting();
    EXPECT_TRUE(sawPulse);
}

// A fault on a queue's thread: its report (signal, address, the queue's whole label and a
// backtrace through the faulting function) lands in the trace, and the process still ends by
// the signal, as it would have without the report.
namespace {
// Kept out of line so the fault has a stack frame of its own. The volatile write can't be dropped,
// and its low address is the one the report must show.
[[gnu::noinline]] void korvessaTraceTestFault() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(0x101);
    *nowhere = 1;
}
} // namespace

TEST(ShowTrace, AFatalSignalIsReportedIntoTheTraceBeforeTheProcessEnds) {
    // The sanitizers handle a fault themselves, before the trace's handler would.
    if (test::sanitized()) GTEST_SKIP() << "a sanitizer's own fault handler takes the signal first";
    std::filesystem::remove(ShowTrace::fileURL());
    // The crash happens in a child, so the test process survives to read the trace. The child
    // resets first because it inherits a copy of the trace's state from earlier tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShowTrace::resetForTesting();
        ShowTrace::boot();
        DispatchQueue queue("korvessa.test.fatal.fault");
        queue.async([] { korvessaTraceTestFault(); });
        ::sleep(20);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that never faults leaves with code 3 after 20 seconds, which fails here with a raw
    // status of 768 (3 shifted left by 8).
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::ifstream in(ShowTrace::fileURL());
    const std::string trace((std::istreambuf_iterator<char>(in)), {});
    // Linux keeps 15 characters of a thread's name, hence "korvessa.test.f" beside the queue's
    // whole label. Code 1 for SIGSEGV means the address isn't mapped.
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\[\d+\.\d{3}\] fatal: SIGSEGV \(segmentation fault\) at 0x101 code 1 in thread korvessa\.test\.fatal\.fault \(korvessa\.test\.f, tid \d+\))")))
        << trace;
    const auto backtrace = trace.find("backtrace (");
    ASSERT_NE(backtrace, std::string::npos) << trace;
    // The search starts at the backtrace heading, so a module name earlier in the trace can't
    // satisfy it.
    EXPECT_NE(trace.find("trace_tests(", backtrace), std::string::npos) << "frames name their module: " << trace;
}
