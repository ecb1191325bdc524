#include "DicomReader/WorkerLaunch.hpp"

#include "DicomReader/WorkerChannel.hpp"
#include "DicomReader/WorkerProtocol.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace korvessa::dicomreader {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Loading GDCM takes a fraction of a second; a program that has not said hello by then is
// not a worker that will.
constexpr auto kStartLimit = 20s;

std::mutex programLock;
fs::path chosenProgram; // guarded by programLock

fs::path besideExecutable()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty())
        return {};
    return self.parent_path() / worker::kProgramName;
}

std::string problemText(const std::string& reason)
{
    return "The DICOM worker program could not be started (" + reason + ").";
}

std::string problemWith(const fs::path& program)
{
    if (program.empty())
        return problemText("its folder is unknown");
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || ::access(program.c_str(), X_OK) != 0)
        return problemText(program.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return problemText(program.string() + ": not a program");
    return {};
}

// Above the numbers the worker sees, so that moving descriptors into place at the spawn never
// overwrites one still to be moved.
constexpr int kFirstOwnFd = 10;

UniqueFd lifted(int fd)
{
    UniqueFd owned(fd);
    if (owned && owned.get() < kFirstOwnFd)
        owned.reset(::fcntl(owned.get(), F_DUPFD_CLOEXEC, kFirstOwnFd));
    return owned;
}

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::clamp<int64_t>(left.count(), 0, 1000));
}

// Waits for the worker's hello; the problem text when it does not come.
std::string awaitHello(int control, ChildProcess& server, const fs::path& program)
{
    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
        pollfd p{control, POLLIN, 0};
        if (::poll(&p, 1, millisecondsLeft(deadline)) <= 0)
            continue;
        char hello[16];
        const ssize_t n = ::recv(control, hello, sizeof hello, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n == ssize_t(worker::kHello.size()) && std::string_view(hello, std::size_t(n)) == worker::kHello)
            return {};
        if (n > 0)
            return problemText(program.string() + ": not the worker this reader needs");
        const auto status = server.waitFor(2s);
        return problemText(program.string() + ": ended at start" +
                           (status && *status >= 0 ? " with status " + std::to_string(*status) : std::string()));
    }
    return problemText(program.string() + ": no answer");
}

bool sendRequest(int control, std::string_view task, std::span<const int> fds, Clock::time_point deadline)
{
    while (true) {
        if (sendMessage(control, task, fds, MSG_DONTWAIT))
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        pollfd p{control, POLLOUT, 0};
        ::poll(&p, 1, millisecondsLeft(deadline));
    }
}

// Waits until the request's child ends (its end of the reply socket closes), noting whether
// the worker answered and taking the process descriptor it sends. False at the deadline.
bool awaitEnd(int reply, Clock::time_point deadline, bool& answered, UniqueFd& process)
{
    while (true) {
        pollfd p{reply, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready == 0 && Clock::now() >= deadline)
            return false;
        if (ready <= 0)
            continue;
        char byte;
        std::vector<int> fds;
        bool cut = false;
        const ssize_t n = receiveMessage(reply, &byte, 1, fds, MSG_DONTWAIT, cut);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return true;
        answered = true;
        for (int fd : fds) {
            if (!process)
                process.reset(fd);
            else
                ::close(fd);
        }
    }
}

// The task's result, when its description ends in a trailer that matches both memory files.
bool collect(int descriptionFd, int payloadFd, WorkerRun& run)
{
    struct stat ds {};
    struct stat ps {};
    if (::fstat(descriptionFd, &ds) != 0 || ::fstat(payloadFd, &ps) != 0)
        return false;
    const uint64_t total = uint64_t(ds.st_size);
    worker::Trailer trailer{};
    if (total < sizeof trailer ||
        ::pread(descriptionFd, &trailer, sizeof trailer, off_t(total - sizeof trailer)) != ssize_t(sizeof trailer))
        return false;
    if (std::memcmp(trailer.magic, worker::kTrailerMagic, sizeof trailer.magic) != 0 ||
        trailer.descriptionSize != total - sizeof trailer || trailer.payloadSize != uint64_t(ps.st_size))
        return false;
    try {
        run.description.resize(std::size_t(trailer.descriptionSize));
        if (!readAllAt(descriptionFd, run.description.data(), run.description.size()))
            return false;
        if (trailer.payloadSize > 0)
            run.payload = PixelBlock::mapped(payloadFd, std::size_t(trailer.payloadSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

struct WorkerHost::State {
    fs::path program;
    mutable std::mutex lock;
    std::unique_ptr<ChildProcess> server; // guarded by lock, like the rest
    UniqueFd control;
    uint64_t generation = 0; // servers started so far
    // The watch: a worker that ends by itself (killed, crashed) is reaped at once and started
    // again after a pause, and the host's observer is told; one ended on purpose is not.
    std::thread watcher;
    UniqueFd wake;            // eventfd: the watch looks again, or ends
    bool closing = false;
    bool lost = false;        // ended by itself and not yet started again
    int quickLosses = 0;
    Clock::time_point startedAt {};

    // Starts the worker unless it runs; the problem text when it cannot be started.
    std::string ensureServer()
    {
        if (server && !server->tryWait())
            return {};
        endServer();
        if (auto problem = problemWith(program); !problem.empty())
            return problem;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return problemText(std::string("socket: ") + std::strerror(errno));
        UniqueFd ours(pair[0]);
        UniqueFd theirs = lifted(pair[1]);
        UniqueFd nowhere = lifted(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!theirs || !nowhere)
            return problemText(std::strerror(errno));
        ChildProcess::Options options;
        options.arguments = {program.string()};
        options.pipeStdout = false;
        options.pipeStderr = false;
        options.passDescriptors = {
            {nowhere.get(), STDOUT_FILENO}, {nowhere.get(), STDERR_FILENO}, {theirs.get(), worker::kControlFd}};
        auto started = ChildProcess::spawn(options);
        if (!started)
            return problemText(started.error().detail);
        auto child = std::move(*started);
        // Only the worker holds its end now, so that its end shows here as the socket's end.
        theirs.reset();
        nowhere.reset();
        if (auto problem = awaitHello(ours.get(), *child, program); !problem.empty()) {
            child->signal(SIGKILL);
            child->wait();
            return problem;
        }
        server = std::move(child);
        control = std::move(ours);
        ++generation;
        startedAt = Clock::now();
        if (wake)
            (void)!::eventfd_write(wake.get(), 1);
        return {};
    }

    // Ends the worker; the children still at work end with it. Holds the lock.
    void endServer()
    {
        control.reset();
        if (server && !server->tryWait()) {
            server->signal(SIGKILL);
            server->wait();
        }
        server.reset();
    }
};

void WorkerHost::endServer(uint64_t generation)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->generation == generation)
        state_->endServer();
}

namespace {

std::mutex observerLock;
void (*observer)(int, void*) = nullptr; // guarded by observerLock
void* observerContext = nullptr;

void tellObserver(int event)
{
    std::lock_guard<std::mutex> hold(observerLock);
    if (observer)
        observer(event, observerContext);
}

} // namespace

void setWorkerObserver(void (*callback)(int event, void* context), void* context)
{
    std::lock_guard<std::mutex> hold(observerLock);
    observer = callback;
    observerContext = context;
}

WorkerHost::WorkerHost(fs::path program)
    : state_(std::make_unique<State>())
{
    state_->program = std::move(program);
    state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state_->wake)
        state_->watcher = std::thread([state = state_.get()] { watch(*state); });
}

WorkerHost::~WorkerHost()
{
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->closing = true;
        if (state_->wake)
            (void)!::eventfd_write(state_->wake.get(), 1);
    }
    if (state_->watcher.joinable())
        state_->watcher.join();
    std::lock_guard<std::mutex> hold(state_->lock);
    // Without its control socket the worker ends by itself.
    state_->control.reset();
    if (state_->server && !state_->server->waitFor(2s))
        state_->endServer();
}

void WorkerHost::watch(State& state)
{
    constexpr auto kFirstPause = 250ms;
    constexpr auto kLongestPause = 30s;
    constexpr auto kSteady = 30s;
    constexpr auto never = Clock::time_point::max();
    Clock::time_point restartAt = never;
    while (true) {
        int control = -1;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            if (state.closing)
                return;
            if (state.control)
                control = state.control.get();
            generation = state.generation;
        }
        pollfd fds[2] = {{state.wake.get(), POLLIN, 0}, {control, POLLRDHUP, 0}};
        int wait = -1;
        if (restartAt != never)
            wait = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(restartAt - Clock::now()).count()));
        const int ready = ::poll(fds, control >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            eventfd_t ignored;
            (void)!::eventfd_read(state.wake.get(), &ignored);
        }
        bool lostNow = false, backNow = false;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            if (state.closing)
                return;
            // The worker's end of its control socket closed: it ended. Reap it now.
            if (control >= 0 && (fds[1].revents & (POLLHUP | POLLRDHUP | POLLERR)) && state.generation == generation &&
                state.server) {
                (void)state.server->waitFor(1s);
                state.endServer();
                state.lost = true;
                lostNow = true;
                state.quickLosses = Clock::now() - state.startedAt < kSteady ? state.quickLosses + 1 : 1;
                auto pause = kFirstPause;
                for (int i = 1; i < state.quickLosses && pause < kLongestPause; ++i)
                    pause *= 2;
                restartAt = Clock::now() + std::min<Clock::duration>(pause, kLongestPause);
            }
            // A request started it again meanwhile: it is back.
            if (state.lost && state.server && !lostNow) {
                state.lost = false;
                restartAt = never;
                backNow = true;
            } else if (restartAt != never && Clock::now() >= restartAt && state.lost) {
                restartAt = never;
                if (state.ensureServer().empty()) {
                    state.lost = false;
                    backNow = true;
                } else {
                    ++state.quickLosses;
                    restartAt = Clock::now() + kLongestPause / 4;
                }
            }
        }
        if (lostNow)
            tellObserver(0);
        if (backNow)
            tellObserver(1);
    }
}

const fs::path& WorkerHost::program() const
{
    return state_->program;
}

pid_t WorkerHost::serverPid() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->server ? state_->server->pid() : -1;
}

WorkerRun WorkerHost::run(std::string_view task, std::string_view request, std::chrono::milliseconds timeout)
{
    WorkerRun run;
    const auto deadline = Clock::now() + timeout;
    try {
        const UniqueFd requestFd(::memfd_create("kvdicom-request", MFD_CLOEXEC));
        const UniqueFd description(::memfd_create("kvdicom-result", MFD_CLOEXEC));
        const UniqueFd payload(::memfd_create("kvdicom-pixels", MFD_CLOEXEC));
        if (!requestFd || !description || !payload || !writeAll(requestFd.get(), request.data(), request.size()))
            return run;

        // A worker that ended since the last request, or while it was being sent (the
        // request then ends without any answer and so was never run), is started again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            UniqueFd theirs;
            UniqueFd reply;
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
                return run;
            reply.reset(pair[0]);
            theirs.reset(pair[1]);
            uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> hold(state_->lock);
                if (auto problem = state_->ensureServer(); !problem.empty()) {
                    run.outcome = WorkerRun::Outcome::Unavailable;
                    run.problem = std::move(problem);
                    return run;
                }
                const int fds[] = {theirs.get(), requestFd.get(), description.get(), payload.get()};
                if (!sendRequest(state_->control.get(), task, fds, deadline)) {
                    state_->endServer();
                    continue;
                }
                generation = state_->generation;
            }
            theirs.reset();

            UniqueFd process;
            bool answered = false;
            if (!awaitEnd(reply.get(), deadline, answered, process)) {
                // Too long: end that child alone when the worker said which one it is, else
                // the worker and everything it runs.
                if (!process || ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) != 0)
                    endServer(generation);
                return run;
            }
            if (answered)
                break;
            endServer(generation);
            // Nothing of this request runs any more (its end came), but a child the worker took
            // down with it may have begun to write.
            for (int fd : {description.get(), payload.get()})
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                    return run;
        }
        if (collect(description.get(), payload.get(), run))
            run.outcome = WorkerRun::Outcome::Done;
    } catch (const std::bad_alloc&) {
        run.outcome = WorkerRun::Outcome::Failed;
    }
    return run;
}

void setWorkerProgram(const fs::path& program)
{
    std::error_code ec;
    fs::path chosen = program.empty() ? fs::path() : fs::absolute(program, ec);
    std::lock_guard<std::mutex> hold(programLock);
    chosenProgram = ec ? program : chosen;
}

fs::path workerProgram()
{
    {
        std::lock_guard<std::mutex> hold(programLock);
        if (!chosenProgram.empty())
            return chosenProgram;
    }
    static const fs::path beside = besideExecutable();
    return beside;
}

std::string workerProblem()
{
    return problemWith(workerProgram());
}

WorkerRun runWorker(std::string_view task, std::string_view request, std::chrono::milliseconds timeout)
{
    static std::mutex hostLock;
    // Kept for the life of the process: the worker ends by itself when the process does.
    static auto* shared = new std::shared_ptr<WorkerHost>();
    std::shared_ptr<WorkerHost> host;
    {
        const fs::path program = workerProgram();
        std::lock_guard<std::mutex> hold(hostLock);
        if (!*shared || (*shared)->program() != program)
            *shared = std::make_shared<WorkerHost>(program);
        host = *shared;
    }
    return host->run(task, request, timeout);
}

} // namespace korvessa::dicomreader
