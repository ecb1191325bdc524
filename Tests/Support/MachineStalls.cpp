#include "Support/MachineStalls.hpp"

#include <algorithm>
#include <cstdio>

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace korvessa::test {

struct MachineStalls::Probe {
    int processor = 0;
    bool realTime = false;
    double worstMs = 0;
    std::vector<Stall> stalls;
    std::thread thread;
};

namespace {

constexpr long kPeriodNs = 2'000'000;
constexpr double kStallMs = 10;

} // namespace

MachineStalls::MachineStalls() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        auto probe = std::make_unique<Probe>();
        probe->processor = cpu;
        probe->stalls.reserve(1024);
        Probe* self = probe.get();
        probe->thread = std::thread([this, self] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(self->processor, &one);
            const bool pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
            sched_param realtime {};
            realtime.sched_priority = kPriority;
            self->realTime = pinned && pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
            timespec next {};
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (!stopping_.load(std::memory_order_relaxed)) {
                next.tv_nsec += kPeriodNs;
                if (next.tv_nsec >= 1'000'000'000) next.tv_nsec -= 1'000'000'000, ++next.tv_sec;
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double late = static_cast<double>(now.tv_sec - next.tv_sec) * 1e3 +
                                    static_cast<double>(now.tv_nsec - next.tv_nsec) / 1e6;
                self->worstMs = std::max(self->worstMs, late);
                if (late > kStallMs) {
                    if (self->realTime && self->stalls.size() < self->stalls.capacity())
                        self->stalls.push_back({Clock::now(), late});
                    next = now;
                }
            }
        });
        probes_.push_back(std::move(probe));
    }
}

MachineStalls::~MachineStalls() { stop(); }

void MachineStalls::stop() {
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    for (auto& probe : probes_) {
        if (probe->thread.joinable()) probe->thread.join();
        stalls_.insert(stalls_.end(), probe->stalls.begin(), probe->stalls.end());
    }
}

bool MachineStalls::near(Clock::time_point moment, std::chrono::milliseconds within) const {
    return std::any_of(stalls_.begin(), stalls_.end(),
                       [&](const Stall& stall) { return stall.at > moment - within && stall.at < moment + within; });
}

std::string MachineStalls::summary() const {
    int realTime = 0;
    double worst = 0, worstStall = 0;
    for (const auto& probe : probes_) {
        realTime += probe->realTime ? 1 : 0;
        worst = std::max(worst, probe->worstMs);
    }
    for (const auto& stall : stalls_) worstStall = std::max(worstStall, stall.lateMs);
    char text[160];
    std::snprintf(text, sizeof text, "%d of %zu processors probed in real time, latest wake %.1f ms, %zu wakes over 10 ms late (latest %.1f ms)",
                  realTime, probes_.size(), worst, stalls_.size(), worstStall);
    return text;
}

} // namespace korvessa::test
