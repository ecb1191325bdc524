#include "Platform/ThreadPriority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvessa {

namespace {
std::atomic<int> raisedLevel {0};
}

bool raiseThreadPriority(int realtimePriority, int niceLevel) {
    sched_param realtime {};
    realtime.sched_priority = realtimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0) return true;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceLevel);
    return false;
}

bool raiseInteractivePriority(int niceLevel) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceLevel) != 0) return false;
    raisedLevel = niceLevel;
    return true;
}

int interactiveLevel() { return raisedLevel.load(); }

bool atInteractiveLevel() {
    const int level = raisedLevel.load();
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return level < 0 && errno == 0 && own <= level;
}

bool raiseToInteractiveLevel() {
    const int level = raisedLevel.load();
    return level < 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), level) == 0;
}

void startOthersAtOrdinaryLevel() {
    sched_param ordinary {};
    (void)sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &ordinary);
}

} // namespace korvessa
