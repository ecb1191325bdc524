#include "Platform/Qt/MainQueueBridge.hpp"

#include "Platform/DispatchQueue.hpp"

#include <QMetaObject>
#include <QPointer>

namespace korvessa {

MainQueueBridge::MainQueueBridge(QObject* parent) : QObject(parent) {
    DispatchQueue::bindMainThread();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MainQueueBridge::drainAndRearm);
    QPointer<MainQueueBridge> self(this);
    DispatchQueue::main().setWakeHandler([self](DispatchQueue::Clock::time_point) {
        // Any thread: hop onto the Qt loop, which recomputes the next due time.
        if (self) QMetaObject::invokeMethod(self.data(), "wake", Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, "wake", Qt::QueuedConnection);
}

MainQueueBridge::~MainQueueBridge() { DispatchQueue::main().setWakeHandler({}); }

void MainQueueBridge::wake() { drainAndRearm(); }

void MainQueueBridge::drainAndRearm() {
    auto& main = DispatchQueue::main();
    main.drain();
    DispatchQueue::Clock::time_point due;
    if (!main.nextDueTime(due)) {
        timer_.stop();
        return;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - DispatchQueue::Clock::now());
    timer_.start(static_cast<int>(std::max<long long>(0, wait.count())));
}

} // namespace korvessa
