#pragma once
// Work handed to the application's thread or to a Qt thread pool. Qt orders such a hand-over
// with futex locks of its own, which ThreadSanitizer cannot see: these carry the order in our
// code too, so the hand-over itself is not reported and a race on either side of it still is.

#include <functional>

class QThreadPool;

namespace korvessa::qt {

// Runs `work` on the application's thread later, after what is queued there already; dropped
// when there is no application.
void onMainThread(std::function<void()> work);

// Runs `work` on one of the pool's threads.
void startOn(QThreadPool& pool, std::function<void()> work);

} // namespace korvessa::qt
