#include "Platform/WakeSignal.hpp"

#include <cerrno>
#include <ctime>

namespace korvessa {

WakeSignal::WakeSignal() { sem_init(&semaphore_, 0, 0); }

WakeSignal::~WakeSignal() { sem_destroy(&semaphore_); }

void WakeSignal::notify() { sem_post(&semaphore_); }

bool WakeSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC here.
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at {static_cast<time_t>(seconds.count()),
                 static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    int result;
    do {
        result = sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &at);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    while (sem_trywait(&semaphore_) == 0) {}
    return true;
}

} // namespace korvessa
