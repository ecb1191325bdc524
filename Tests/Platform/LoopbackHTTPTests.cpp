// The loopback server against the peers any local user can be: a flood of idle connections
// from another user, a peer that trickles its request, a server out of descriptors; and its
// descriptors, none of which a child of the studio may inherit.
#include "Platform/ChildProcess.hpp"
#include "Support/Eventually.hpp"
#include "Platform/LoopbackHTTP.hpp"
#include "Platform/LoopbackPeer.hpp"
#include "Support/LoopbackPorts.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

LoopbackHTTPServer::Answer okWhenWhole(std::string_view received) {
    if (received.find("\r\n\r\n") == std::string_view::npos) return {};
    return LoopbackHTTPServer::Answer::respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a fresh connection; the answer, or empty when none came in time.
std::string ask(std::uint16_t port, std::chrono::milliseconds within) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool endsWithOk(const std::string& answer) { return answer.size() >= 2 && answer.substr(answer.size() - 2) == "ok"; }

} // namespace

TEST(LoopbackServer, AnotherUsersFloodOfIdleConnectionsHoldsOnlyAFewAndTheStudiosOwnAreAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's connections need root to make";
    LoopbackHTTPServer server("loopback.test", okWhenWhole);
    const auto port = static_cast<std::uint16_t>(test::freeLoopbackPort());
    ASSERT_TRUE(server.bind(port).ready);
    const int before = openDescriptors();

    // User nobody opens 1,100 connections and sends nothing.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t flood = ::fork();
    if (flood == 0) {
        const rlimit limit {2000, 2000};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int made = 0;
        for (int i = 0; i < 1100; ++i) made += connectTo(port) >= 0;
        const char report = made == 1100 ? 'y' : 'n';
        (void)!::write(ready[1], &report, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char report = 0;
    pollfd p {ready[0], POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0);
    ASSERT_EQ(::read(ready[0], &report, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(report, 'y');

    // The server holds at most its few for that user; the studio's own requests are answered.
    EXPECT_TRUE(test::eventually([&] { return server.openConnections() <= LoopbackHTTPServer::maxOtherUserConnections; }, 10s,
                                 test::Waiting {20ms, test::sleepBetween,
                                                [&] { return std::to_string(server.openConnections()) + " connections open"; }}));
    EXPECT_LT(openDescriptors() - before, 2 * LoopbackHTTPServer::maxOtherUserConnections) << "descriptors stay for the recorder";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(endsWithOk(ask(port, 5s)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    ::kill(flood, SIGKILL);
    ::waitpid(flood, nullptr, 0);
}

TEST(LoopbackServer, ARequestMustArriveWholeInItsTimeNotMerelyKeepTrickling) {
    LoopbackHTTPServer server("loopback.test", okWhenWhole);
    const auto port = static_cast<std::uint16_t>(test::freeLoopbackPort());
    ASSERT_TRUE(server.bind(port).ready);
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loopbackListenerUser(port), ::geteuid()) << "the server belongs to this user";
    const auto started = std::chrono::steady_clock::now();
    const std::string slow = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
    bool closed = false;
    for (std::size_t i = 0; i < slow.size() && !closed; ++i) {
        if (::send(fd, &slow[i], 1, MSG_NOSIGNAL) != 1) break;
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 400) > 0) {
            char c;
            closed = ::recv(fd, &c, 1, 0) <= 0;
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_TRUE(closed) << "a byte now and then kept the connection";
    EXPECT_LT(took, std::chrono::seconds(LoopbackHTTPServer::requestSeconds + 10));
    EXPECT_GE(took, std::chrono::seconds(LoopbackHTTPServer::requestSeconds - 1));
    EXPECT_TRUE(endsWithOk(ask(port, 5s)));
}

TEST(LoopbackServer, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    // The instrumented tree also checks every virtual call, and that check reads the object
    // through a pipe it opens: a server out of descriptors cannot open one, so it is stopped as
    // if the call were wrong.
    GTEST_SKIP() << "UndefinedBehaviorSanitizer needs a free descriptor to check a virtual call";
#endif
    const auto port = test::freeLoopbackPort();
    ChildProcess::Options options;
    options.arguments = {(test::binaryDir() / "bin" / "korvessa-loopback-tool").string(), std::to_string(port), "24"};
    options.pipeStdin = true;
    options.pipeStderr = false;
    auto serverStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(serverStarted) << serverStarted.error().detail;
    auto server = std::move(*serverStarted);
    std::string line;
    for (char c = 0; c != '\n';) {
        pollfd p {server->stdoutFd(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0);
        ASSERT_EQ(::read(server->stdoutFd(), &c, 1), 1);
        line += c;
    }
    ASSERT_EQ(line, "ready\n");
    // More connections than the server has descriptors for, held open.
    std::vector<int> held;
    for (int i = 0; i < 40; ++i)
        if (const int fd = connectTo(static_cast<std::uint16_t>(port)); fd >= 0) held.push_back(fd);
    ASSERT_EQ(held.size(), 40u);
    std::this_thread::sleep_for(300ms);  // let the server fill up
    const auto cpu = [&] {
        std::ifstream in("/proc/" + std::to_string(server->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;
        long user = 0, system = 0;
        fields >> user >> system;
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    const double startCpu = cpu();
    std::this_thread::sleep_for(3s);
    const double used = cpu() - startCpu;
    EXPECT_LT(used, 0.5) << "the accept loop spun on its failure";
    for (int fd : held) ::close(fd);
    // Once descriptors are free again it answers.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) answered = endsWithOk(ask(static_cast<std::uint16_t>(port), 2s));
    EXPECT_TRUE(answered);
    server->closeStdin();
    EXPECT_EQ(server->waitFor(10s), 0);
}

TEST(LoopbackServer, EveryDescriptorItHoldsIsCloseOnExec) {
    LoopbackHTTPServer server("loopback.test", okWhenWhole);
    const auto port = static_cast<std::uint16_t>(test::freeLoopbackPort());
    ASSERT_TRUE(server.bind(port).ready);
    std::set<int> mine;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) mine.insert(std::stoi(entry.path().filename()));
    const int held = connectTo(port);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(test::eventually([&] { return server.openConnections() >= 1; }, 5s));
    ASSERT_EQ(server.openConnections(), 1);
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        if (fd <= 2 || fd == held) continue;
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:", 0) == 0) ++sockets;
        if (!mine.count(fd) || target.rfind("socket:", 0) == 0) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0) continue;  // the listing's own descriptor, gone
            EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " (" << target << ") reaches children";
        }
    }
    EXPECT_GE(sockets, 2) << "the listener and the accepted connection";
    ::close(held);
}
