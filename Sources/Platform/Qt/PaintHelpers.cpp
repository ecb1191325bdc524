#include "Platform/Qt/PaintHelpers.hpp"

#include "Platform/Qt/QtHandOver.hpp"

#include <QSemaphore>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace korvessa::qt {

void startPaintHelpersHere() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int level = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    const int count = pool->maxThreadCount();
    // Each task holds its thread until all have started, so that every thread of the pool gets
    // one; a thread made before this call takes the level too. (Not `waitForDone`: it ends the
    // pool's threads.) The tasks own the semaphores, which they may touch after this returns.
    struct Gate {
        QSemaphore started, release;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i)
        startOn(*pool, [gate, level] {
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), level);
            gate->started.release();
            gate->release.acquire();
        });
    gate->started.acquire(count);
    gate->release.release(count);
}

} // namespace korvessa::qt
