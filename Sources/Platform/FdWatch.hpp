#pragma once
// Runs a handler on a queue whenever a descriptor has something to read (or its peer hung up).
// One call at a time: the descriptor is looked at again only after the handler returned, so a
// handler that reads lazily is not called in a burst. The descriptor stays the owner's and must
// outlive the watch, and so must the queue.

#include <functional>
#include <memory>

namespace korvessa {

class DispatchQueue;

class FdWatch {
public:
    FdWatch(int fd, DispatchQueue& queue, std::function<void()> onReadable);
    // Stops watching; a handler call already queued does not run. Safe from the handler itself.
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
