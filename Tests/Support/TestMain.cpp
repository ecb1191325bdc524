// Shared main of the test programs: a private XDG root per process, then GoogleTest.

#include <gtest/gtest.h>

#include <csignal>

namespace korvessa::test {
void setUpTestRoot();
void tearDownTestRoot();
} // namespace korvessa::test

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    korvessa::test::setUpTestRoot();
    const int result = RUN_ALL_TESTS();
    korvessa::test::tearDownTestRoot();
    return result;
}
