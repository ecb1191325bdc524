// Shared main of the test programs: a private home and XDG root per process, then GoogleTest.

#include <gtest/gtest.h>

#include <csignal>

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
    ::testing::InitGoogleTest(&argc, argv);
    korvessa::test::setUpTestRoot();
    const int result = RUN_ALL_TESTS();
    korvessa::test::tearDownTestRoot();
    return result;
}
