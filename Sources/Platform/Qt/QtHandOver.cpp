#include "Platform/Qt/QtHandOver.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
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

using Work = std::function<void()>;

// Carries the work, which the giving thread made before handing it over. Filters of the
// application read the event itself before it reaches its receiver: it is written as Qt writes
// its own events, and only the work is ordered.
class HandOverEvent : public QEvent {
public:
    static HandOverEvent* make(Work* work) {
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
        auto* event = new HandOverEvent(work);
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#endif
        return event;
    }
    ~HandOverEvent() override {
        takenOver(work_);  // also when the application ends before it is delivered
        delete work_;
    }
    void run() {
        takenOver(work_);
        if (*work_) (*work_)();
    }

private:
    explicit HandOverEvent(Work* work) : QEvent(handOverType()), work_(work) {}
    Work* work_;
};

// Lives on the application's thread and runs what reaches it there.
class HandOverReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != handOverType()) return QObject::event(event);
        static_cast<HandOverEvent*>(event)->run();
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
    auto* box = new Work(std::move(work));
    handedOver(box);
    QCoreApplication::postEvent(receiver, HandOverEvent::make(box));
}

void startOn(QThreadPool& pool, std::function<void()> work) {
    auto* task = new HandOverTask(std::move(work));
    handedOver(task);
    pool.start(task);
}

} // namespace korvessa::qt
