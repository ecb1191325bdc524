#pragma once
// Serial work queues on std::thread, with delayed work and repeating timers. The main queue
// has no thread of its own: the application drains it from the Qt event loop, tests by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

enum class QoS { userInteractive, userInitiated, utility, background };

class DispatchQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit DispatchQueue(std::string label, QoS qos = QoS::userInitiated);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The main queue. The thread that first asks for it is the main thread unless
    // bindMainThread() names another one.
    static DispatchQueue& main();
    static void bindMainThread();
    static bool isMainThread();
    // Shared queues for background work of the given class (one serial queue per class).
    static DispatchQueue& global(QoS qos);
    // The queue running the calling code, or null.
    static DispatchQueue* current();

    const std::string& label() const { return label_; }
    bool isMain() const { return isMain_; }
    bool isCurrent() const;

    void async(Task task);
    void asyncAfter(Clock::duration delay, Task task);
    void asyncAt(Clock::time_point when, Task task);
    // Runs the task on the queue and waits for it; runs inline when already on the queue.
    void sync(const Task& task);

    // Main queue: runs every task that is due now, on the calling thread. Returns how many ran.
    std::size_t drain();
    // Main queue: drains until pred() holds or the timeout passes; true when pred() held.
    bool drainUntil(const std::function<bool()>& pred, Clock::duration timeout);
    // Main queue: called (on any thread) whenever new work is queued, with its due time.
    void setWakeHandler(std::function<void(Clock::time_point)> handler);
    // Main queue: when the earliest queued task is due, if any.
    bool nextDueTime(Clock::time_point& due) const;

    std::size_t pendingCount() const;

    // For the end of main, before Qt and the program's statics go: every queue but the main one
    // runs what it was already given, drops its delayed work and takes no more but what sync
    // gives it, and work handed to runDetached ends. Waits until all are idle, at most `limit`;
    // false when one was not.
    static bool finishAll(Clock::duration limit);

    // Work that may block for long (a pipeline's teardown joining its threads) on a thread of its
    // own, outside every queue. finishAll waits for it: it must not be running as exit tears
    // down the statics and libraries it uses.
    static void runDetached(Task work);
    // How many of those are still running.
    static int detachedRunning();

private:
    struct MainTag {};
    DispatchQueue(MainTag);
    struct Delayed {
        Clock::time_point when;
        std::uint64_t seq;
        Task task;
        bool operator>(const Delayed& other) const {
            return when != other.when ? when > other.when : seq > other.seq;
        }
    };
    void enqueue(Clock::time_point when, Task task, bool evenFinished = false);
    void promoteDueLocked(Clock::time_point now);
    void run();

    std::string label_;
    QoS qos_;
    bool isMain_ = false;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Task> ready_;
    std::size_t readyHead_ = 0;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<Delayed>> delayed_;
    std::uint64_t seq_ = 0;
    bool stopping_ = false;
    bool closed_ = false;   // finishAll: new work is dropped
    bool running_ = false;  // a task runs on the queue's thread
    std::function<void(Clock::time_point)> wakeHandler_;
    std::thread thread_;
    std::thread::id threadId_;
};

// A timer that runs its handler on a queue, once or repeatedly. Missed ticks are skipped,
// never bunched up, so a late queue does not get a burst of catch-up calls.
class DispatchTimer {
public:
    explicit DispatchTimer(DispatchQueue& queue);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void setHandler(DispatchQueue::Task handler);
    // First call after `delay`, then every `interval` (zero interval: once). A leeway lets the
    // kernel fire that much late to gather wake-ups: it becomes the timer slack of the queue's
    // thread (the main queue keeps its own).
    void schedule(DispatchQueue::Clock::duration delay, DispatchQueue::Clock::duration interval = {},
                  DispatchQueue::Clock::duration leeway = {});
    void cancel();
    bool isScheduled() const;

private:
    struct State;
    static void fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                     DispatchQueue::Clock::time_point due);
    DispatchQueue& queue_;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
