#include "Platform/WebSocketClient.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {
// Set once the callbacks the client was given are gone, i.e. its connection state with them.
struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::string reason;
    bool reported = false;
};

std::size_t threadCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}
} // namespace

// A refused connection closed by its owner and then destroyed lets go of everything it held:
// the destructor's second close once queued a task on the ended loop that held it for ever.
TEST(WebSocketClientLifetime, ARefusedClientClosedTwiceLetsGoOfItsCallbacks) {
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed");
        auto ended = std::make_shared<Ended>();
        std::weak_ptr<Ended> watched = ended;
        const std::size_t threadsBefore = threadCount();
        {
            WebSocketClient client;
            client.onClose = [ended](std::string reason) {
                std::lock_guard lock(ended->mutex);
                ended->reason = std::move(reason);
                ended->reported = true;
                ended->changed.notify_all();
            };
            client.refuse("plain ws:// elsewhere");
            {
                std::unique_lock lock(ended->mutex);
                ASSERT_TRUE(ended->changed.wait_for(lock, 10s, [&] { return ended->reported; }));
                EXPECT_EQ(ended->reason, "plain ws:// elsewhere");
            }
            if (closeFirst) {
                client.close();
                // The closing task has run and the network thread has ended before the destructor.
                ASSERT_TRUE(korvessa::test::eventually(
                    [&] { return threadCount() == threadsBefore; }, 10s,
                    korvessa::test::Waiting {5ms, korvessa::test::sleepBetween, [&] { return std::to_string(threadCount()) + " threads"; }}));
            }
            ended.reset();
        }
        EXPECT_TRUE(watched.expired()) << "the client still holds its callbacks";
    }
}
