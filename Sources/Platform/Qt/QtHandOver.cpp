#include "Platform/Qt/QtHandOver.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace korvessa::qt {
namespace {

// What the giving thread wrote before `handedOver` is seen by the taking thread after `takenOver`.
void handedOver([[maybe_unused]] void* key) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(key);
#endif
}

void takenOver([[maybe_unused]] void* key) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(key);
#endif
}

QEvent::Type handOverType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class HandOverEvent : public QEvent {
public:
    explicit HandOverEvent(std::function<void()> work) : QEvent(handOverType()), work(std::move(work)) {}
    std::function<void()> work;
};

// Lives on the application's thread and runs what reaches it there.
class HandOverReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        takenOver(event);  // before the event is read at all
        if (event->type() != handOverType()) return QObject::event(event);
        auto* handOver = static_cast<HandOverEvent*>(event);
        if (handOver->work) handOver->work();
        return true;
    }
};

class HandOverTask : public QRunnable {
public:
    explicit HandOverTask(std::function<void()> work) : work_(std::move(work)) { setAutoDelete(true); }
    void run() override {
        takenOver(this);
        if (work_) work_();
    }

private:
    std::function<void()> work_;
};

} // namespace

void onMainThread(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    // Made once, on whichever thread asks first, and moved to the application's thread; it stays
    // for the program's life.
    static HandOverReceiver* const receiver = [app] {
        auto* made = new HandOverReceiver;
        made->moveToThread(app->thread());
        return made;
    }();
    auto* event = new HandOverEvent(std::move(work));
    handedOver(event);
    QCoreApplication::postEvent(receiver, event);
}

void startOn(QThreadPool& pool, std::function<void()> work) {
    auto* task = new HandOverTask(std::move(work));
    handedOver(task);
    pool.start(task);
}

} // namespace korvessa::qt
