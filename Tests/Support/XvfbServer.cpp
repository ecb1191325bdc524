#include "Support/XvfbServer.hpp"

#include "Support/TestEnvironment.hpp"

#include "Platform/DispatchQueue.hpp"

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace korvessa::test {

XvfbServer::XvfbServer(const Options& wanted) {
    if (!haveProgram("Xvfb")) {
        error_ = "Xvfb is not installed";
        return;
    }
    ChildProcess::Options options;
    // A test that crashes must not leave its server behind: it would hold the test runner's
    // output open until the runner's time limit.
    options.arguments = {"setpriv", "--pdeathsig", "TERM", "Xvfb", "-displayfd", "1", "-screen", "0",
                         std::to_string(wanted.width) + "x" + std::to_string(wanted.height) + "x24", "-nolisten", "tcp",
                         "-noreset"};
    if (wanted.blackRoot) options.arguments.push_back("-br");
    if (!wanted.composite) options.arguments.insert(options.arguments.end(), {"-extension", "Composite"});
    options.pipeStderr = false;
    if (auto started = ChildProcess::spawn(options)) process_ = std::move(*started);
    else error_ = started.error().detail;
    if (!process_) return;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
        pollfd pfd {process_->stdoutFd(), POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) continue;
        char buffer[32];
        const ssize_t got = ::read(process_->stdoutFd(), buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (const auto end = text.find('\n'); end != std::string::npos && end > 0) display_ = ":" + text.substr(0, end);
    else error_ = "Xvfb did not report its display";
}

XvfbServer::~XvfbServer() {
    if (process_) process_->stop();
}

void XvfbServer::useForQt() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

namespace {
XvfbServer* ownServer = nullptr;
} // namespace

void OwnXServer::SetUp() {
    ownServer = new XvfbServer;
    ASSERT_TRUE(ownServer->running()) << "Xvfb did not start";
    ownServer->useForQt();
}

// The application goes before its server, while the process is still whole; first the work
// queues finish what they hold, as at the end of the studio's own main (a slide's thumbnail still
// being drawn reaches for the application's fonts).
void OwnXServer::TearDown() {
    DispatchQueue::finishAll(std::chrono::seconds(5));
    delete QCoreApplication::instance();
    delete ownServer;
    ownServer = nullptr;
}

} // namespace korvessa::test
