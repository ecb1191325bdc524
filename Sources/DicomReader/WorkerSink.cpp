#include "DicomReader/WorkerSink.hpp"

#include "DicomReader/WorkerChannel.hpp"
#include "DicomReader/WorkerProtocol.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace korvessa::dicomreader {

namespace {

// Tells the reader which process serves its request, so that it can end that one alone.
void reply(int replyFd, pid_t child)
{
    const int process = int(::syscall(SYS_pidfd_open, child, 0));
    const int fds[] = {process};
    (void)sendMessage(replyFd, "1", process >= 0 ? std::span<const int>(fds) : std::span<const int>(), MSG_DONTWAIT);
    if (process >= 0)
        ::close(process);
}

[[noreturn]] void runRequest(const WorkerTask& task, std::string_view name, const std::vector<int>& fds, pid_t server)
{
    // Ends with the server, so that work the reader gave up on cannot outlive it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != server)
        ::_exit(1);
    ::close(worker::kControlFd);
    bool ok = false;
    try {
        if (const auto request = readWorkerRequest(fds[1])) {
            WorkerSink sink(fds[2], fds[3]);
            ok = task(name, *request, sink) && sink.finish();
        }
    } catch (...) {  // whatever a task throws ends this worker as a failure
        logWorkerFailure(name, currentFailure());
        ok = false;
    }
    // The reply socket closes only now: that is how the reader learns this request ended.
    ::_exit(ok ? 0 : 1);
}

} // namespace

std::optional<std::string> readWorkerRequest(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return std::nullopt;
    std::string request(std::size_t(st.st_size), '\0');
    if (!readAllAt(fd, request.data(), request.size()))
        return std::nullopt;
    return request;
}

WorkerSink::WorkerSink(int descriptionFd, int payloadFd)
    : descriptionFd_(descriptionFd)
    , payloadFd_(payloadFd)
{
}

bool WorkerSink::writeDescription(const std::string& bytes)
{
    if (!writeAll(descriptionFd_, bytes.data(), bytes.size()))
        return false;
    descriptionSize_ += bytes.size();
    return true;
}

bool WorkerSink::writePayload(const void* data, std::size_t size)
{
    return writeAll(payloadFd_, data, size);
}

uint8_t* WorkerSink::mapPayload(std::size_t size)
{
    if (size == 0 || ::ftruncate(payloadFd_, off_t(size)) != 0)
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, payloadFd_, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool WorkerSink::finish()
{
    struct stat st {};
    if (::fstat(payloadFd_, &st) != 0)
        return false;
    worker::Trailer trailer{};
    std::memcpy(trailer.magic, worker::kTrailerMagic, sizeof trailer.magic);
    trailer.descriptionSize = descriptionSize_;
    trailer.payloadSize = uint64_t(st.st_size);
    return writeAll(descriptionFd_, &trailer, sizeof trailer);
}

int serveWorkerRequests(const WorkerTask& task)
{
    // A long-lived server must not keep descriptors that slipped through from the reader's
    // process: it could hold someone else's pipe open for good.
    ::close_range(worker::kControlFd + 1, ~0U, 0);
    ::signal(SIGCHLD, SIG_DFL);
    const int control = worker::kControlFd;
    if (!sendMessage(control, worker::kHello, {}, 0))
        return 1;
    const pid_t server = ::getpid();
    while (true) {
        // A finished request is reaped within moments, not only when the next one comes: an
        // idle worker holds no zombies.
        pollfd waiting{control, POLLIN, 0};
        if (::poll(&waiting, 1, 200) == 0) {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            continue;
        }
        char name[worker::kMaxTaskName];
        std::vector<int> fds;
        bool cut = false;
        const ssize_t n = receiveMessage(control, name, sizeof name, fds, 0, cut);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? 0 : 1; // the reader closed its end
        if (fds.size() == worker::kRequestDescriptors && !cut) {
            const pid_t child = ::fork();
            if (child == 0)
                runRequest(task, std::string_view(name, std::size_t(n)), fds, server);
            if (child > 0)
                reply(fds[0], child);
        }
        for (int fd : fds)
            ::close(fd);
        // Children are reaped only here, after their process descriptor was taken, so none
        // can hand its number on to another process before the reader holds that descriptor.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

void logWorkerFailure(std::string_view where, std::string_view reason)
{
    ::syslog(LOG_WARNING, "korvessa-dicom-worker: %.*s: %.*s", int(where.size()), where.data(), int(reason.size()),
             reason.data());
}

std::string currentFailure()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {  // names what was thrown, whatever its type
        return "an exception of an unknown type";
    }
}

} // namespace korvessa::dicomreader
