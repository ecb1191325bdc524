#include "Platform/ThreadPriority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace korvessa {

bool raiseThreadPriority(int realtimePriority, int niceLevel) {
    sched_param realtime {};
    realtime.sched_priority = realtimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0) return true;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceLevel);
    return false;
}

bool raiseInteractivePriority(int niceLevel) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceLevel) == 0;
}

void startOthersAtOrdinaryLevel() {
    sched_param ordinary {};
    (void)sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &ordinary);
}

} // namespace korvessa
