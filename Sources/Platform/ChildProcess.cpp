#include "Platform/ChildProcess.hpp"

#include "Platform/HostClock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace korvessa {

namespace {

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The first descriptor number the child must not inherit: past its standard streams and the
// descriptors it is handed. Everything from there on is left behind, also what a library of
// ours opened without close-on-exec (sockets, pipes, memfds), so that no helper holds a
// listening port, a pipe end or a shared buffer of the studio.
int firstUnpassed(const ChildProcess::Options& options) {
    int lowest = STDERR_FILENO + 1;
    for (const auto& [ours, theirs] : options.passDescriptors) lowest = std::max(lowest, theirs + 1);
    return lowest;
}

// posix_spawn cannot ask for a parent-death signal: fork, then only async-signal-safe calls
// until exec. A failed exec reports its errno through a close-on-exec pipe.
int forkEndingWithParent(pid_t* pid, const ChildProcess::Options& options, int inRead, int outWrite, int errWrite,
                         char* const* argv, char* const* envp) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    const int lowest = firstUnpassed(options);
    rlimit limit {};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1u << 20)
                                    ? static_cast<int>(limit.rlim_cur) : (1 << 20);
    sigset_t all, previous;
    sigfillset(&all);
    // No handler of ours may run in the child before its signals are reset.
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        auto failed = [&](int code) {
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failed(errno);
        if (::getppid() != parent) ::_exit(128 + SIGTERM);  // the parent already ended
        if (options.newProcessGroup && ::setpgid(0, 0) != 0) failed(errno);
        int devNull = -1;
        if (inRead >= 0) {
            if (::dup2(inRead, STDIN_FILENO) < 0) failed(errno);
        } else if ((devNull = ::open("/dev/null", O_RDONLY)) < 0 || ::dup2(devNull, STDIN_FILENO) < 0) {
            failed(errno);
        }
        if (devNull > STDERR_FILENO) ::close(devNull);
        if (outWrite >= 0 && ::dup2(outWrite, STDOUT_FILENO) < 0) failed(errno);
        if (errWrite >= 0 && ::dup2(errWrite, STDERR_FILENO) < 0) failed(errno);
        for (const auto& [ours, theirs] : options.passDescriptors)
            if (::dup2(ours, theirs) < 0) failed(errno);
        // Marked, not closed: the report pipe must stay open until the exec.
        if (::close_range(static_cast<unsigned>(lowest), ~0u, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = lowest; fd < descriptorLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) failed(errno);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT}) ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(argv[0], argv, envp);
        failed(errno);
    }
    const int forkError = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int code = 0;
    ssize_t got;
    do got = ::read(report[0], &code, sizeof code);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        int raw = 0;
        while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {}
        return code;
    }
    *pid = child;
    return 0;
}

} // namespace

Expected<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const Options& options) {
    auto fail = [](const char* code, const std::string& what, int number) {
        return Error {code, what + ": " + std::strerror(number)};
    };
    if (options.arguments.empty()) return fail("process.noProgram", "no program", EINVAL);

    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (options.pipeStdin && !makePipe(inRead, inWrite)) return fail("process.pipe", "pipe", errno);
    if (options.pipeStdout && !makePipe(outRead, outWrite)) return fail("process.pipe", "pipe", errno);
    if (options.pipeStderr && !makePipe(errRead, errWrite)) return fail("process.pipe", "pipe", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin) posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.pipeStdout) posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    if (options.pipeStderr) posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    for (const auto& [ours, theirs] : options.passDescriptors)
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    posix_spawn_file_actions_addclosefrom_np(&actions, firstUnpassed(options));
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = envName(entry);
        bool replaced = false;
        for (const auto& extra : options.environment) replaced |= envName(extra) == name;
        for (const auto& removed : options.unsetEnvironment) replaced |= removed == name;
        if (!replaced) environment.push_back(std::move(entry));
    }
    for (const auto& extra : options.environment) environment.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = options.arguments;
    std::vector<char*> argv;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = options.endsWithParent
                 ? forkEndingWithParent(&pid, options, options.pipeStdin ? inRead.get() : -1,
                                        options.pipeStdout ? outWrite.get() : -1, options.pipeStderr ? errWrite.get() : -1,
                                        argv.data(), envp.data())
                 : posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail("process.notStarted", "cannot start " + options.arguments[0], rc);

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->group_ = options.newProcessGroup;
    child->stdin_ = std::move(inWrite);
    child->stdout_ = std::move(outRead);
    child->stderr_ = std::move(errRead);
    return child;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) stop();
}

std::optional<int> ChildProcess::tryWait() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = decodeStatus(raw);
    else if (r < 0) status_ = -1;  // reaped elsewhere; nothing more to learn
    return status_;
}

bool ChildProcess::isRunning() { return !tryWait().has_value(); }

int ChildProcess::wait() {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, 0);
    while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decodeStatus(raw) : -1;
    return *status_;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto step = std::chrono::microseconds(200);
    for (;;) {
        if (auto s = tryWait()) return s;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(step);
        if (step < std::chrono::milliseconds(10)) step *= 2;
    }
}

void ChildProcess::signal(int sig) {
    if (pid_ <= 0 || status_) return;
    if (group_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    if (status_) return *status_;
    signal(SIGTERM);
    if (auto s = waitFor(grace)) return *s;
    signal(SIGKILL);
    return wait();
}

std::optional<ChildProcess::Result> ChildProcess::run(const std::vector<std::string>& arguments,
                                                       std::string_view input, std::chrono::milliseconds timeout,
                                                       const Options* base) {
    // A child that closes its input early must not kill us with SIGPIPE.
    static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipeIgnored;
    Options options = base ? *base : Options{};
    options.arguments = arguments;
    options.pipeStdin = !input.empty();
    options.pipeStdout = options.pipeStderr = true;
    auto started = spawn(options);
    if (!started) return std::nullopt;
    auto& child = *started;

    Result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t written = 0;
    if (child->stdin_) ::fcntl(child->stdin_.get(), F_SETFL, O_NONBLOCK);
    char buffer[65536];
    while (child->stdout_ || child->stderr_ || child->stdin_) {
        pollfd fds[3];
        int n = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (child->stdout_) { outIndex = n; fds[n++] = {child->stdout_.get(), POLLIN, 0}; }
        if (child->stderr_) { errIndex = n; fds[n++] = {child->stderr_.get(), POLLIN, 0}; }
        if (child->stdin_) { inIndex = n; fds[n++] = {child->stdin_.get(), POLLOUT, 0}; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        auto drainInto = [&](int index, UniqueFd& fd, std::string& sink) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) sink.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
        };
        drainInto(outIndex, child->stdout_, result.out);
        drainInto(errIndex, child->stderr_, result.err);
        if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(child->stdin_.get(), input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) child->stdin_.reset();
        }
    }
    if (result.timedOut) {
        child->signal(SIGKILL);
        result.status = child->wait();
    } else {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto status = child->waitFor(std::max(left, std::chrono::milliseconds(1)));
        if (!status) {
            result.timedOut = true;
            child->signal(SIGKILL);
            result.status = child->wait();
        } else {
            result.status = *status;
        }
    }
    return result;
}

} // namespace korvessa
