#pragma once
// Calls bound to their owner's lifetime. The owner keeps a `LifetimeGuard` as a member and hands
// out `bind(f)` where a timer, a Qt connection, a queued block or a child's callback would
// otherwise call into it after it went: once the guard ended (`end()`, or its destructor), a
// bound call does nothing and answers a default value.
//
// Threads: the check does not wait for an owner going on another thread, so bind calls that run
// on the owner's thread (or whose owner outlives their thread); a call that must never overlap
// its receiver's end from another thread takes a `Signal` connection instead.

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvessa {

class LifetimeGuard {
public:
    // Whether the owner still lives, for code that checks more than once.
    class Token {
    public:
        Token() = default;
        bool alive() const {
            const auto flag = flag_.lock();
            return flag && flag->load();
        }
        explicit operator bool() const { return alive(); }

    private:
        friend class LifetimeGuard;
        explicit Token(std::weak_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<const std::atomic<bool>> flag_;
    };

    LifetimeGuard() = default;
    ~LifetimeGuard() { end(); }
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    // From now on bound calls do nothing; an owner calls it first in its destructor when its
    // members' teardown may still call back.
    void end() { flag_->store(false); }
    bool alive() const { return flag_->load(); }
    Token token() const { return Token(flag_); }

    // `f`, run only while the owner lives; afterwards the call answers a default value.
    template <typename F>
    auto bind(F f) const {
        return [token = token(), f = std::move(f)](auto&&... args) mutable {
            using R = std::invoke_result_t<F&, decltype(args)...>;
            if (!token.alive()) {
                if constexpr (std::is_void_v<R>)
                    return;
                else
                    return R {};
            }
            return std::invoke(f, std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace korvessa
