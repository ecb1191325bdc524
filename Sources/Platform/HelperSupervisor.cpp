#include "Platform/HelperSupervisor.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/FdWatch.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace korvessa {

using Clock = std::chrono::steady_clock;

struct HelperSupervisor::State : std::enable_shared_from_this<State> {
    HelperSupervisor* owner = nullptr;  // its signals; null once the owner goes
    Options options;
    std::unique_ptr<DispatchQueue> queue;
    std::unique_ptr<DispatchTimer> watch;
    // On the queue only.
    std::unique_ptr<ChildProcess> child;
    UniqueFd exitFd;                   // the child's pidfd: readable once it ends
    std::unique_ptr<FdWatch> exitWatch;
    Clock::time_point startedAt {};
    int quickLosses = 0;
    std::uint64_t generation = 0;  // bumped by adopt and stop: a pending restart of an older one does nothing
    std::atomic<pid_t> running {-1};

    // The child's end wakes the queue; only where the kernel has no pidfds is it looked for.
    void watching() {
        unwatch();
        auto look = [weak = std::weak_ptr<State>(shared_from_this())] {
            if (auto self = weak.lock()) self->look();
        };
        exitFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
        if (exitFd) {
            exitWatch = std::make_unique<FdWatch>(exitFd.get(), *queue, look);
            return;
        }
        watch->setHandler(look);
        watch->schedule(options.watchEvery, options.watchEvery);
    }

    void unwatch() {
        watch->cancel();
        exitWatch.reset();
        exitFd.reset();
    }

    void look() {
        if (!child) return;
        const auto status = child->tryWait();
        if (!status) return;
        // Reaped: no zombie stays behind, and the next start waits its pause.
        child.reset();
        running = -1;
        unwatch();
        const bool quick = Clock::now() - startedAt < options.steadyAfter;
        quickLosses = quick ? quickLosses + 1 : 1;
        SystemLog::warning(options.name + " ended (status " + std::to_string(*status) + "); starting it again");
        if (owner) owner->onLost(*status);
        scheduleStart(generation);
    }

    std::chrono::milliseconds pause() const {
        auto wait = options.firstPause;
        for (int i = 1; i < quickLosses && wait < options.longestPause; ++i) wait *= 2;
        return std::min(wait, options.longestPause);
    }

    void scheduleStart(std::uint64_t of) {
        queue->asyncAfter(pause(), [weak = std::weak_ptr<State>(shared_from_this()), of] {
            auto self = weak.lock();
            if (!self || self->generation != of || self->child || !self->owner) return;
            auto started = self->options.start ? self->options.start()
                                               : Expected<std::unique_ptr<ChildProcess>>(Error {"helper.noStart", "nothing starts it"});
            if (!started) {
                ++self->quickLosses;
                SystemLog::warning(self->options.name + " could not start again: " + started.error().detail);
                if (self->owner) self->owner->onStartFailed(started.error());
                self->scheduleStart(of);
                return;
            }
            self->take(std::move(*started));
            if (self->owner) self->owner->onBack();
        });
    }

    void take(std::unique_ptr<ChildProcess> started) {
        child = std::move(started);
        running = child->pid();
        startedAt = Clock::now();
        watching();
    }
};

HelperSupervisor::HelperSupervisor(Options options) : state_(std::make_shared<State>()) {
    state_->owner = this;
    state_->options = std::move(options);
    state_->queue = std::make_unique<DispatchQueue>("korvessa.helper." + state_->options.name, QoS::utility);
    state_->watch = std::make_unique<DispatchTimer>(*state_->queue);
}

HelperSupervisor::~HelperSupervisor() {
    stop();
    state_->queue->sync([state = state_.get()] { state->owner = nullptr; });
    state_->watch.reset();
    state_->queue.reset();
}

void HelperSupervisor::adopt(std::unique_ptr<ChildProcess> running) {
    state_->queue->sync([&] {
        ++state_->generation;
        if (state_->child) state_->child->stop();
        state_->quickLosses = 0;
        if (running) state_->take(std::move(running));
    });
}

void HelperSupervisor::stop(std::chrono::milliseconds grace) {
    state_->queue->sync([&] {
        ++state_->generation;
        state_->unwatch();
        if (state_->child) state_->child->stop(grace);
        state_->child.reset();
        state_->running = -1;
    });
}

bool HelperSupervisor::running() const { return state_->running.load() > 0; }

pid_t HelperSupervisor::pid() const { return state_->running.load(); }

} // namespace korvessa
