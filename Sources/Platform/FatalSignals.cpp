#include "Platform/FatalSignals.hpp"

#include "Platform/DispatchQueue.hpp"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace korvessa::FatalSignals {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kFrames = 64;

std::atomic<int> reportFd {-1};
std::atomic<long long> startAt {0};
std::atomic<bool> reporting {false};

// A small text built on the stack, written in one go.
class Line {
public:
    Line& text(const char* s) {
        while (*s && used_ < sizeof buffer_) buffer_[used_++] = *s++;
        return *this;
    }
    Line& number(unsigned long long v, unsigned base = 10, int minimumDigits = 1) {
        char digits[24];
        int n = 0;
        do {
            const unsigned d = static_cast<unsigned>(v % base);
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while ((v || n < minimumDigits) && n < 24);
        while (n > 0 && used_ < sizeof buffer_) buffer_[used_++] = digits[--n];
        return *this;
    }
    void writeTo(int fd) const {
        std::size_t at = 0;
        while (at < used_) {
            const ssize_t n = ::write(fd, buffer_ + at, used_ - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

private:
    char buffer_[512];
    std::size_t used_ = 0;
};

const char* nameOf(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "signal";
    }
}

void handle(int sig, siginfo_t* info, void*) {
    const int fd = reportFd.load();
    if (reporting.exchange(true)) {
        // Another thread is reporting; the process ends with its report.
        for (;;) ::pause();
    }
    if (fd >= 0) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long nanos = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec - startAt.load();
        const unsigned long long ms = nanos > 0 ? static_cast<unsigned long long>(nanos / 1'000'000) : 0;
        char thread[16] = {};
        ::prctl(PR_GET_NAME, thread, 0, 0, 0);
        const DispatchQueue* queue = DispatchQueue::current();
        Line line;
        line.text("[").number(ms / 1000).text(".").number(ms % 1000, 10, 3).text("] fatal: ").text(nameOf(sig));
        if (info && info->si_code <= 0) {
            // Sent (kill, tgkill, abort): there is no faulting address, only a sender.
            line.text(" sent by pid ").number(static_cast<unsigned long long>(info->si_pid));
        } else {
            line.text(" at 0x").number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
            line.text(" code ").number(static_cast<unsigned>(info ? info->si_code : 0));
        }
        line.text(" in thread ").text(queue ? queue->label().c_str() : thread);
        line.text(" (").text(thread).text(", tid ").number(static_cast<unsigned long long>(::syscall(SYS_gettid)));
        line.text(")\n");
        line.writeTo(fd);
        void* frames[kFrames];
        const int count = ::backtrace(frames, kFrames);
        Line head;
        head.text("backtrace (").number(static_cast<unsigned>(count)).text(" frames):\n");
        head.writeTo(fd);
        ::backtrace_symbols_fd(frames, count, fd);
    }
    // Sent rather than raised by a fault (kill, abort): send it again now the default action is
    // back. A fault happens again when the handler returns, with its own state for the core.
    if (!info || info->si_code <= 0) ::raise(sig);
}

constexpr std::size_t kStackSize = 64 * 1024;  // the handler formats on the stack and unwinds

struct AltStack {
    void* memory = nullptr;  // mapped, so pages the handler never touches cost nothing
    ~AltStack() {
        if (!memory) return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, kStackSize);
    }
};

thread_local AltStack threadStack;

} // namespace

void prepareThread() {
    if (threadStack.memory) return;
    void* memory = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kStackSize);
        return;
    }
    threadStack.memory = memory;
}

void install(int fd, long long startNanos) {
    reportFd = fd;
    startAt = startNanos;
    static const bool installed = [] {
        // The unwinder loads its library at the first backtrace: before any signal, not in one.
        void* warm[2];
        ::backtrace(warm, 2);
        prepareThread();
        for (int sig : kSignals) {
            struct sigaction action {};
            action.sa_sigaction = handle;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

} // namespace korvessa::FatalSignals

// For a main that may be linked without this (the tests' shared main): it refers to this weakly,
// so a test program that crashes says where on its standard error.
extern "C" void korvessa_report_fatal_signals(int fd) {
    korvessa::FatalSignals::install(
        fd, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
