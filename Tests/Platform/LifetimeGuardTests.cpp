#include "Platform/LifetimeGuard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace korvessa;

namespace {

// An owner as the studio writes them: the guard is its last member.
struct Owner {
    int calls = 0;
    std::string last;
    LifetimeGuard lifetime;
};

} // namespace

TEST(LifetimeGuard, BoundCallsStopWhenTheOwnerEndsOrGoes) {
    auto owner = std::make_unique<Owner>();
    std::function<int(const std::string&)> call = owner->lifetime.bind([o = owner.get()](const std::string& text) {
        o->last = text;
        return ++o->calls;
    });
    const LifetimeGuard::Token token = owner->lifetime.token();
    EXPECT_EQ(call("one"), 1);
    EXPECT_TRUE(token);

    owner->lifetime.end();  // as a destructor does before its members go
    EXPECT_EQ(call("two"), 0);
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->last, "one");
    EXPECT_FALSE(token);

    auto second = std::make_unique<Owner>();
    std::function<std::optional<int>()> ask = second->lifetime.bind([o = second.get()] { return std::optional<int>(++o->calls); });
    std::function<void()> copy = second->lifetime.bind([o = second.get()] { ++o->calls; });
    const LifetimeGuard::Token secondToken = second->lifetime.token();
    EXPECT_EQ(ask(), 1);
    second.reset();  // the owner's memory is gone: nothing may touch it
    EXPECT_EQ(ask(), std::nullopt);
    copy();
    EXPECT_FALSE(secondToken);
    EXPECT_FALSE(LifetimeGuard::Token());
}

TEST(LifetimeGuard, ACallMayEndItsOwner) {
    auto owner = std::make_unique<Owner>();
    std::function<void()> close = owner->lifetime.bind([&owner] { owner.reset(); });
    close();
    EXPECT_EQ(owner, nullptr);
    close();  // later calls find the owner gone
}
