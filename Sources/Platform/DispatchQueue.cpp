#include "Platform/DispatchQueue.hpp"

#include "Platform/FatalSignals.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>

namespace korvessa {

namespace {
thread_local DispatchQueue* tlsCurrent = nullptr;
// Set on a queue's thread when one of its own tasks released the queue: its loop must not
// touch the freed queue again.
thread_local bool tlsQueueEnded = false;
std::mutex mainThreadMutex;
std::thread::id mainThreadId;
bool mainThreadBound = false;

// Every queue with a thread of its own, for finishAll. Never destroyed: queues that are
// statics unregister during the program's exit.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<DispatchQueue*>& registry() {
    static auto* queues = new std::vector<DispatchQueue*>;
    return *queues;
}
// Queues released by one of their own tasks that have left the registry and are still running
// what they held (under registryMutex), and the threads of those that finished it: each is
// joined by the next queue to end so, or by finishAll, so that none outlives main.
int& queuesEnding() {
    static int count = 0;
    return count;
}
std::mutex& endedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<std::thread>& endedThreads() {
    static auto* threads = new std::vector<std::thread>;
    return *threads;
}

// Work handed to runDetached that has not ended yet, and the wake of finishAll waiting for it.
// Never destroyed: such a thread may end while the program's statics go.
std::mutex& detachedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
int detachedCount = 0;  // under detachedMutex
std::condition_variable& detachedEnded() {
    static auto* ended = new std::condition_variable;
    return *ended;
}

struct CurrentScope {
    DispatchQueue* previous;
    explicit CurrentScope(DispatchQueue* q) : previous(tlsCurrent) { tlsCurrent = q; }
    ~CurrentScope() { tlsCurrent = previous; }
};

int niceFor(QoS qos) {
    switch (qos) {
    case QoS::userInteractive: return 0;
    case QoS::userInitiated: return 0;
    case QoS::utility: return 5;
    case QoS::background: return 10;
    }
    return 0;
}
} // namespace

DispatchQueue::DispatchQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    std::lock_guard lock(registryMutex());
    registry().push_back(this);
}

DispatchQueue::DispatchQueue(MainTag) : label_("com.korvessa.main-thread"), qos_(QoS::userInteractive), isMain_(true) {}

DispatchQueue::~DispatchQueue() {
    if (isMain_) return;
    const bool own = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    {
        std::lock_guard lock(registryMutex());
        std::erase(registry(), this);
        if (own) queuesEnding() += 1;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
        return;
    }
    // Released by one of its own tasks (the last reference to its owner let go there): the
    // work it already holds runs here, and the loop below that task ends without it.
    for (;;) {
        std::vector<Task> batch;
        {
            std::lock_guard lock(mutex_);
            batch.assign(std::make_move_iterator(ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_)),
                         std::make_move_iterator(ready_.end()));
            ready_.clear();
            readyHead_ = 0;
        }
        if (batch.empty()) break;
        for (auto& task : batch) {
            task();
            task = nullptr;
        }
    }
    tlsQueueEnded = true;
    tlsCurrent = nullptr;
    // This thread ends as soon as the task that released the queue returns; whoever ends next
    // (or finishAll) waits for it. One that ended before is surely past its last line.
    std::vector<std::thread> earlier;
    {
        std::lock_guard lock(endedMutex());
        earlier.swap(endedThreads());
        endedThreads().push_back(std::move(thread_));
    }
    {
        std::lock_guard lock(registryMutex());
        queuesEnding() -= 1;
    }
    for (std::thread& thread : earlier) thread.join();
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* queue = [] {
        std::lock_guard lock(mainThreadMutex);
        if (!mainThreadBound) {
            mainThreadId = std::this_thread::get_id();
            mainThreadBound = true;
        }
        return new DispatchQueue(MainTag{});  // lives for the whole process
    }();
    return *queue;
}

void DispatchQueue::bindMainThread() {
    std::lock_guard lock(mainThreadMutex);
    mainThreadId = std::this_thread::get_id();
    mainThreadBound = true;
}

bool DispatchQueue::isMainThread() {
    std::lock_guard lock(mainThreadMutex);
    return mainThreadBound && mainThreadId == std::this_thread::get_id();
}

DispatchQueue& DispatchQueue::global(QoS qos) {
    static std::array<DispatchQueue*, 4> queues = {
        new DispatchQueue("korvessa.global.userInteractive", QoS::userInteractive),
        new DispatchQueue("korvessa.global.userInitiated", QoS::userInitiated),
        new DispatchQueue("korvessa.global.utility", QoS::utility),
        new DispatchQueue("korvessa.global.background", QoS::background),
    };
    return *queues[static_cast<std::size_t>(qos)];
}

DispatchQueue* DispatchQueue::current() {
    if (tlsCurrent) return tlsCurrent;
    if (isMainThread()) return &main();
    return nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (isMain_) return isMainThread();
    return std::this_thread::get_id() == threadId_;
}

void DispatchQueue::async(Task task) { enqueue(Clock::time_point::min(), std::move(task)); }

void DispatchQueue::asyncAfter(Clock::duration delay, Task task) {
    enqueue(Clock::now() + delay, std::move(task));
}

void DispatchQueue::asyncAt(Clock::time_point when, Task task) { enqueue(when, std::move(task)); }

void DispatchQueue::enqueue(Clock::time_point when, Task task, bool evenFinished) {
    std::function<void(Clock::time_point)> handler;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || (closed_ && !evenFinished)) return;
        if (when == Clock::time_point::min())
            ready_.push_back(std::move(task));
        else
            delayed_.push(Delayed{when, seq_++, std::move(task)});
        if (isMain_) handler = wakeHandler_;
    }
    wake_.notify_one();
    if (handler) handler(when == Clock::time_point::min() ? Clock::now() : when);
}

void DispatchQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // On the main queue the caller must be on another thread, and the main thread must keep
    // draining: nobody else drains it while its thread waits on us.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Taken also by a finished queue: its thread still runs what it is given this way, and a
    // task may need that thread (a GL context lives on it).
    enqueue(Clock::time_point::min(), [&] {
        task();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    }, true);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void DispatchQueue::promoteDueLocked(Clock::time_point now) {
    while (!delayed_.empty() && delayed_.top().when <= now) {
        // priority_queue::top is const; the task is moved out through a const_cast because the
        // element is popped right after.
        ready_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
        delayed_.pop();
    }
}

void DispatchQueue::run() {
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    FatalSignals::prepareThread();
    if (int n = niceFor(qos_)) setpriority(PRIO_PROCESS, 0, n);
    CurrentScope scope(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        promoteDueLocked(Clock::now());
        if (readyHead_ < ready_.size()) {
            Task task = std::move(ready_[readyHead_++]);
            if (readyHead_ == ready_.size()) {
                ready_.clear();
                readyHead_ = 0;
            }
            running_ = true;
            lock.unlock();
            task();
            task = nullptr;  // release captures before taking the lock again
            if (tlsQueueEnded) return;  // they held the queue's last owner
            lock.lock();
            running_ = false;
            continue;
        }
        if (stopping_) return;
        if (delayed_.empty())
            wake_.wait(lock);
        else {
            // A copy: the heap may reallocate while the wait has the lock released.
            const Clock::time_point next = delayed_.top().when;
            wake_.wait_until(lock, next);
        }
    }
}

bool DispatchQueue::finishAll(Clock::duration limit) {
    // The dropped work is destroyed last, outside every lock: what it holds may end a queue.
    std::vector<decltype(delayed_)> dropped;
    const Clock::time_point deadline = Clock::now() + limit;
    {
        std::lock_guard registered(registryMutex());
        for (DispatchQueue* queue : registry()) {
            std::lock_guard lock(queue->mutex_);
            queue->closed_ = true;
            dropped.push_back(std::move(queue->delayed_));
            queue->delayed_ = {};
            queue->wake_.notify_all();
        }
    }
    // Looked at in turns, the registry held only while looking (no queue is destroyed under
    // us then): a task that ends a queue, its own included, needs the registry to do so.
    bool idle = false;
    for (;;) {
        {
            std::lock_guard registered(registryMutex());
            idle = queuesEnding() == 0;
            for (DispatchQueue* queue : registry()) {
                if (!idle) break;
                if (queue->isCurrent()) continue;  // called from one of its own tasks
                std::lock_guard lock(queue->mutex_);
                idle = !queue->running_ && queue->readyHead_ == queue->ready_.size();
            }
        }
        if (idle || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Those are past their last task: only their ends are waited for.
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(endedMutex());
        ended.swap(endedThreads());
    }
    for (std::thread& thread : ended) thread.join();
    std::unique_lock lock(detachedMutex());
    const bool detachedDone = detachedEnded().wait_until(lock, deadline, [] { return detachedCount == 0; });
    return idle && detachedDone;
}

void DispatchQueue::runDetached(Task work) {
    {
        std::lock_guard lock(detachedMutex());
        ++detachedCount;
    }
    std::thread([work = std::move(work)]() mutable {
        work();
        // What the work holds goes before it counts as ended.
        work = nullptr;
        std::lock_guard lock(detachedMutex());
        --detachedCount;
        detachedEnded().notify_all();
    }).detach();
}

int DispatchQueue::detachedRunning() {
    std::lock_guard lock(detachedMutex());
    return detachedCount;
}

std::size_t DispatchQueue::drain() {
    std::size_t ran = 0;
    CurrentScope scope(this);
    std::vector<Task> batch;
    {
        std::lock_guard lock(mutex_);
        promoteDueLocked(Clock::now());
        batch.assign(std::make_move_iterator(ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_)),
                     std::make_move_iterator(ready_.end()));
        ready_.clear();
        readyHead_ = 0;
    }
    // Tasks queued while this batch runs wait for the next drain, so a task that requeues
    // itself cannot starve the event loop.
    for (auto& task : batch) {
        task();
        task = nullptr;
        ++ran;
    }
    return ran;
}

bool DispatchQueue::drainUntil(const std::function<bool()>& pred, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        drain();
        if (pred()) return true;
        if (Clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        auto until = deadline;
        if (!delayed_.empty() && delayed_.top().when < until) until = delayed_.top().when;
        if (readyHead_ >= ready_.size()) {
            // Work done elsewhere can make pred() true without queueing anything here.
            auto step = Clock::now() + std::chrono::milliseconds(5);
            if (step < until) until = step;
            wake_.wait_until(lock, until);
        }
    }
}

void DispatchQueue::setWakeHandler(std::function<void(Clock::time_point)> handler) {
    std::lock_guard lock(mutex_);
    wakeHandler_ = std::move(handler);
}

bool DispatchQueue::nextDueTime(Clock::time_point& due) const {
    std::lock_guard lock(mutex_);
    if (readyHead_ < ready_.size()) {
        due = Clock::now();
        return true;
    }
    if (delayed_.empty()) return false;
    due = delayed_.top().when;
    return true;
}

std::size_t DispatchQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() - readyHead_ + delayed_.size();
}

// --- DispatchTimer ---

struct DispatchTimer::State {
    std::mutex mutex;
    DispatchQueue* queue = nullptr;
    DispatchQueue::Task handler;
    DispatchQueue::Clock::duration interval{};
    std::uint64_t generation = 0;
    bool scheduled = false;
};

DispatchTimer::DispatchTimer(DispatchQueue& queue) : queue_(queue), state_(std::make_shared<State>()) {
    state_->queue = &queue;
}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::setHandler(DispatchQueue::Task handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void DispatchTimer::schedule(DispatchQueue::Clock::duration delay, DispatchQueue::Clock::duration interval,
                             DispatchQueue::Clock::duration leeway) {
    if (leeway > DispatchQueue::Clock::duration::zero() && !queue_.isMain()) {
        const auto slack = static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::nanoseconds>(leeway).count());
        queue_.async([slack] { ::prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0); });
    }
    std::uint64_t generation;
    const auto due = DispatchQueue::Clock::now() + delay;
    {
        std::lock_guard lock(state_->mutex);
        generation = ++state_->generation;
        state_->interval = interval;
        state_->scheduled = true;
    }
    auto state = state_;
    queue_.asyncAt(due, [state, generation, due] { fire(state, generation, due); });
}

void DispatchTimer::fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                         DispatchQueue::Clock::time_point due) {
    DispatchQueue::Task handler;
    DispatchQueue::Clock::duration interval;
    {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation || !state->scheduled) return;
        handler = state->handler;
        interval = state->interval;
        if (interval <= DispatchQueue::Clock::duration::zero()) state->scheduled = false;
    }
    if (handler) handler();
    if (interval <= DispatchQueue::Clock::duration::zero()) return;
    std::lock_guard lock(state->mutex);
    if (state->generation != generation || !state->scheduled) return;
    auto next = due + interval;
    const auto now = DispatchQueue::Clock::now();
    if (next <= now) {
        const auto missed = (now - due) / interval;
        next = due + interval * (missed + 1);
    }
    state->queue->asyncAt(next, [state, generation, next] { fire(state, generation, next); });
}

void DispatchTimer::cancel() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->scheduled = false;
}

bool DispatchTimer::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduled;
}

} // namespace korvessa

// For a main that may be linked without the queues (the tests' shared main): it refers to this
// weakly, so it finds it exactly where queues exist.
extern "C" bool korvessa_finish_queues(long long milliseconds) {
    return korvessa::DispatchQueue::finishAll(std::chrono::milliseconds(milliseconds));
}
