#include "Korvessa/Shell/QuitSignals.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace korvessa {

namespace {

int pipeEnds[2] = {-1, -1};
int watchEnds[2] = {-1, -1};
std::atomic<int> signalsSeen {0};

void onSignal(int sig) {
    // A second signal while the first is still being handled: the user means it, now.
    if (signalsSeen.fetch_add(1) >= 1) ::_exit(128 + sig);
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    [[maybe_unused]] const auto told = ::write(watchEnds[1], &byte, 1);
}

// Waits for the first signal, then gives the ordinary quit its time; a main thread that never
// gets to it (held by a file it is reading, say) cannot keep the studio from ending.
void watchQuit() {
    char sig = 0;
    while (::read(watchEnds[0], &sig, 1) < 0 && errno == EINTR) {
    }
    if (sig == 0) return;  // closed: the quit went through
    pollfd ended {watchEnds[0], POLLIN, 0};
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(QuitSignals::grace).count();
    if (::poll(&ended, 1, static_cast<int>(limit)) > 0) return;
    static constexpr char said[] = "korvessa: the quit did not finish in time; ending now\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, said, sizeof said - 1);
    ::_exit(128 + sig);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watchEnds) == 0) {
        watchdog_ = std::thread(watchQuit);
        pthread_setname_np(watchdog_.native_handle(), "korvessa.quit");
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        if (onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    // The quit got here: the watch ends without ending anything.
    if (watchEnds[1] >= 0) ::shutdown(watchEnds[1], SHUT_WR);
    if (watchdog_.joinable()) watchdog_.join();
    for (int& fd : pipeEnds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
    for (int& fd : watchEnds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
    signalsSeen = 0;
}

} // namespace korvessa
