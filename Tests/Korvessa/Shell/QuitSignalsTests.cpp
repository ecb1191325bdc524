// SIGTERM and SIGINT as the studio takes them, in processes of their own.

#include "Korvessa/Shell/QuitSignals.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

namespace korvessa {
namespace {

// SIGTERM ends the studio: through the ordinary quit when the main thread gets to it, and
// within the grace when it does not.
TEST(QuitSignalsProcess, SigtermAlwaysEndsTheProcess) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "main thread held" : "main thread free");
        ChildProcess::Options options;
        options.arguments = {(test::binaryDir() / "bin" / "quit_signals_child").string(), stuck ? "stuck" : "answers"};
        options.environment = {"QT_QPA_PLATFORM=offscreen"};
        options.pipeStderr = false;
        auto childStarted = ChildProcess::spawn(options);
        ASSERT_TRUE(childStarted) << childStarted.error().detail;
        auto child = std::move(*childStarted);
        std::string line;
        for (char c = 0; c != '\n';) {
            pollfd p {child->stdoutFd(), POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 30000), 0);
            ASSERT_EQ(::read(child->stdoutFd(), &c, 1), 1);
            line += c;
        }
        ASSERT_EQ(line, "ready\n");
        const auto sent = std::chrono::steady_clock::now();
        child->signal(SIGTERM);
        const auto status = child->waitFor(QuitSignals::grace + std::chrono::seconds(15));
        ASSERT_TRUE(status) << "SIGTERM did not end it";
        const auto took = std::chrono::steady_clock::now() - sent;
        if (stuck) {
            EXPECT_EQ(*status, 128 + SIGTERM);
            EXPECT_GE(took, QuitSignals::grace - std::chrono::seconds(1)) << "the ordinary quit had its time";
        } else {
            EXPECT_EQ(*status, 0);
            EXPECT_LT(took, QuitSignals::grace);
        }
    }
}

} // namespace
} // namespace korvessa
