#pragma once
// A typed signal whose connections are bound to their receiver. The receiver keeps the
// `Connection` that `connect` hands back as a member: when the receiver goes, the connection
// goes with it and no later call reaches it. Each call is delivered on the queue the receiver
// named, inline when the sender already runs there (so a main-queue receiver called from the
// main queue hears it at once); without a queue, on the sender's thread.
//
// Threads: connect, disconnect and send from any thread. Once `disconnect` (or the
// connection's destructor) returned, the slot does not run again and is not running on another
// thread; a slot may disconnect itself. Queued calls carry copies of the arguments (an object
// passed by non-const reference is passed on as itself).

#include "Platform/DispatchQueue.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvessa {

namespace signal_detail {

// One connection's state, shared by the signal, its queued calls and the receiver's handle.
struct Link {
    explicit Link(DispatchQueue* q) : queue(q) {}
    virtual ~Link() = default;
    DispatchQueue* const queue;
    std::atomic<bool> live {true};
    // Held while the slot runs and while the connection ends; recursive so a slot may end it.
    std::recursive_mutex running;
};

} // namespace signal_detail

// Ends its connection when it goes; moved, it carries the connection along.
class Connection {
public:
    Connection() = default;
    ~Connection() { disconnect(); }
    Connection(Connection&& other) noexcept : link_(std::move(other.link_)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            link_ = std::move(other.link_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void disconnect() {
        if (!link_) return;
        {
            std::lock_guard lock(link_->running);
            link_->live = false;
        }
        link_.reset();
    }
    bool connected() const { return link_ && link_->live; }

private:
    template <typename...> friend class Signal;
    explicit Connection(std::shared_ptr<signal_detail::Link> link) : link_(std::move(link)) {}
    std::shared_ptr<signal_detail::Link> link_;
};

// Several connections held together, for a receiver with many.
class Connections {
public:
    Connections& operator+=(Connection connection) {
        list_.push_back(std::move(connection));
        return *this;
    }
    void clear() { list_.clear(); }
    std::size_t size() const { return list_.size(); }

private:
    std::vector<Connection> list_;
};

template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Called on the sender's thread.
    [[nodiscard]] Connection connect(Slot slot) { return add(nullptr, std::move(slot)); }
    // Called on `queue` (inline when the sender runs there); the queue must outlive the
    // connection.
    [[nodiscard]] Connection connect(DispatchQueue& queue, Slot slot) { return add(&queue, std::move(slot)); }

    void send(Args... args) const {
        for (const std::shared_ptr<TypedLink>& link : snapshot()) {
            if (!link->queue || link->queue->isCurrent()) {
                deliver(*link, args...);
                continue;
            }
            link->queue->async([link, copied = std::tuple<Stored<Args>...>(args...)]() mutable {
                std::apply([&link](auto&... values) { deliver(*link, values...); }, copied);
            });
        }
    }
    void operator()(Args... args) const { send(std::forward<Args>(args)...); }

    // Whether some receiver listens.
    explicit operator bool() const { return connected(); }
    bool connected() const {
        std::lock_guard lock(mutex_);
        for (const auto& link : links_)
            if (link->live) return true;
        return false;
    }

private:
    // A queued call keeps a copy of each argument; an object passed by non-const reference
    // stays that object (its sender keeps it alive until the receiver's queue ran).
    template <typename A>
    using Stored = std::conditional_t<std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>,
                                      std::reference_wrapper<std::remove_reference_t<A>>, std::decay_t<A>>;

    struct TypedLink final : signal_detail::Link {
        TypedLink(DispatchQueue* q, Slot s) : Link(q), slot(std::move(s)) {}
        Slot slot;
    };

    template <typename... Values>
    static void deliver(TypedLink& link, Values&... values) {
        std::lock_guard lock(link.running);
        if (link.live) link.slot(values...);
    }

    Connection add(DispatchQueue* queue, Slot slot) {
        auto link = std::make_shared<TypedLink>(queue, std::move(slot));
        std::lock_guard lock(mutex_);
        prune();
        links_.push_back(link);
        return Connection(std::move(link));
    }
    std::vector<std::shared_ptr<TypedLink>> snapshot() const {
        std::lock_guard lock(mutex_);
        prune();
        return links_;
    }
    void prune() const {
        std::erase_if(links_, [](const std::shared_ptr<TypedLink>& link) { return !link->live; });
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<TypedLink>> links_;
};

} // namespace korvessa
