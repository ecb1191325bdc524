#pragma once
// Wakes one waiting thread. notify() takes no lock and allocates nothing (a semaphore post),
// so a real-time callback may call it; wakes are counted, so none is lost.

#include <chrono>
#include <semaphore.h>

namespace korvessa {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void notify();
    // Waits for a notify or until `deadline`; true when notified. Pending notifies are folded into one.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    sem_t semaphore_;
};

} // namespace korvessa
