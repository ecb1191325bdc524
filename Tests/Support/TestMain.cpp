// Shared main of the test programs: a private home and XDG root per process, then GoogleTest.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Defined with the work queues, where a test program has them.
extern "C" bool korvessa_finish_queues(long long milliseconds) __attribute__((weak));

namespace korvessa::test {
void setUpTestRoot();
void tearDownTestRoot();
} // namespace korvessa::test

#if defined(__SANITIZE_THREAD__)
// Qt, GLib and FFmpeg are not built with ThreadSanitizer: only their internals are silenced.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" KORVESSA_SOURCE_DIR "/Tests/Support/tsan.supp:second_deadlock_stack=1:history_size=4";
}
#endif

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Line by line: a test killed at its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    korvessa::test::setUpTestRoot();
    // Removed at exit, after the settings the program's tests changed were flushed into it (that
    // flush is registered later, so it runs first); removed earlier it would be made again.
    std::atexit(korvessa::test::tearDownTestRoot);
    const int result = RUN_ALL_TESTS();
    // Background work still running as the program's statics and Qt are torn down crashes at
    // exit: the queues finish what they hold and take no more.
    if (korvessa_finish_queues) korvessa_finish_queues(5000);
    return result;
}
