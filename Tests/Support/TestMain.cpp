// Shared main of the test programs: a private home and XDG root per process, then GoogleTest.

#include "Support/Sanitizers.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Defined with the work queues, where a test program has them.
extern "C" bool korvessa_finish_queues(long long milliseconds) __attribute__((weak));
// Defined with the fatal signal report, where a test program has it.
extern "C" void korvessa_report_fatal_signals(int fd) __attribute__((weak));

namespace korvessa::test {
void setUpTestRoot();
void tearDownTestRoot();
} // namespace korvessa::test

namespace {
// A shard's share of the cases is its own: a case that starts this program again for one helper
// case must get that case run, not the same share of a list of one. GoogleTest has picked the
// shard's cases by the time an iteration starts.
struct ShardStaysHere : ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest&, int) override {
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
    }
};
} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Line by line: a test killed at its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A crash, at exit too, shows its thread and backtrace in the test's output (the sanitizers
    // report their own).
    if (korvessa_report_fatal_signals) korvessa_report_fatal_signals(STDERR_FILENO);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShardStaysHere);
    korvessa::test::setUpTestRoot();
    korvessa::test::setUpChildSanitizers();
    // Removed at exit, after the settings the program's tests changed were flushed into it (that
    // flush is registered later, so it runs first); removed earlier it would be made again.
    std::atexit(korvessa::test::tearDownTestRoot);
    int result = RUN_ALL_TESTS();
    // Background work still running as the program's statics and Qt are torn down crashes at
    // exit: the queues finish what they hold and take no more.
    if (korvessa_finish_queues) korvessa_finish_queues(5000);
    if (korvessa::test::takeChildSanitizerReports() > 0) {
        std::fprintf(stderr, "a process this test started reported a fault (above)\n");
        result = 1;
    }
    korvessa::test::checkLeaksNow();
#if !defined(__SANITIZE_THREAD__)
    // The browser engine, once opened, keeps its threads to the end of a program whose
    // application is never destroyed (as a test program's is not): the static objects torn down
    // at exit would be taken from under them.
    if (korvessa::test::browserEngineLoaded()) {
        korvessa::test::tearDownTestRoot();
        std::fflush(nullptr);
        ::_exit(result);
    }
#endif
    return result;
}
