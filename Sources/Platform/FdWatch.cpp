#include "Platform/FdWatch.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UniqueFd.hpp"

#include <poll.h>
#include <unistd.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvessa {

struct FdWatch::State {
    int fd = -1;
    UniqueFd wake;  // written to stop the poller
    std::function<void()> onReadable;
    std::mutex mutex;
    std::condition_variable rearmed;
    bool waiting = false;  // a handler call is queued or running
    bool stopped = false;
    std::thread poller;
};

FdWatch::FdWatch(int fd, DispatchQueue& queue, std::function<void()> onReadable) : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state_->onReadable = std::move(onReadable);
    state_->poller = std::thread([state = state_, &queue] {
        pollfd fds[2] = {{state->fd, POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            std::unique_lock lock(state->mutex);
            if (state->stopped || ready < 0 || fds[1].revents) return;
            if (fds[0].revents & POLLNVAL) return;  // the descriptor is gone
            if (!fds[0].revents) continue;
            state->waiting = true;
            queue.async([state] {
                {
                    std::lock_guard guard(state->mutex);
                    if (state->stopped) return;
                }
                state->onReadable();
                std::lock_guard guard(state->mutex);
                state->waiting = false;
                state->rearmed.notify_all();
            });
            state->rearmed.wait(lock, [&] { return !state->waiting || state->stopped; });
            if (state->stopped) return;
        }
    });
}

FdWatch::~FdWatch() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->rearmed.notify_all();
    }
    if (state_->wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->wake.get(), &one, sizeof one);
    }
    if (state_->poller.joinable()) state_->poller.join();
}

} // namespace korvessa
