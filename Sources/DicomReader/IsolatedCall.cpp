#include "DicomReader/IsolatedCall.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace korvessa::dicomreader {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAll(int fd, uint8_t* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Waits for the child; kills it after the timeout. True when it exited with status 0.
bool awaitChild(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0)
                ::close(pidfd);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidfd >= 0)
                ::close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void runChild(const std::function<bool(IsolatedSink&)>& work, int descriptionFd, int payloadFd)
{
    // Crashes end the child quietly instead of reaching handlers inherited from the parent.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE})
        ::signal(sig, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    bool ok = false;
    try {
        IsolatedSink sink(descriptionFd, payloadFd);
        ok = work(sink);
    } catch (...) {
        ok = false;
    }
    ::_exit(ok ? 0 : 1);
}

} // namespace

IsolatedSink::IsolatedSink(int descriptionFd, int payloadFd)
    : descriptionFd_(descriptionFd)
    , payloadFd_(payloadFd)
{
}

bool IsolatedSink::writeDescription(const std::string& bytes)
{
    return writeAll(descriptionFd_, bytes.data(), bytes.size());
}

bool IsolatedSink::writePayload(const void* data, std::size_t size)
{
    return writeAll(payloadFd_, data, size);
}

uint8_t* IsolatedSink::mapPayload(std::size_t size)
{
    if (size == 0 || ::ftruncate(payloadFd_, off_t(size)) != 0)
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, payloadFd_, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

std::optional<IsolatedResult> runIsolated(const std::function<bool(IsolatedSink&)>& work,
                                          std::chrono::milliseconds timeout)
{
    Fd description(::memfd_create("kvdicom-result", MFD_CLOEXEC));
    Fd payload(::memfd_create("kvdicom-pixels", MFD_CLOEXEC));
    if (description.get() < 0 || payload.get() < 0)
        return std::nullopt;

    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0)
        runChild(work, description.get(), payload.get());
    if (!awaitChild(pid, timeout))
        return std::nullopt;

    struct stat ds {};
    struct stat ps {};
    if (::fstat(description.get(), &ds) != 0 || ::fstat(payload.get(), &ps) != 0)
        return std::nullopt;
    IsolatedResult result;
    result.description.resize(std::size_t(ds.st_size));
    if (!readAll(description.get(), reinterpret_cast<uint8_t*>(result.description.data()), result.description.size()))
        return std::nullopt;
    if (ps.st_size > 0) {
        try {
            result.payload = PixelBlock::mapped(payload.get(), std::size_t(ps.st_size));
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace korvessa::dicomreader
