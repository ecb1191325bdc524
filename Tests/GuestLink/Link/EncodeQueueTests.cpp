// The links' encode queue: the caller hands pictures over without waiting for an encode in
// progress, the encoder then gets the newest one, and those it had no time for are counted.

#include "GuestLink/Link/EncodeQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

TEST(EncodeQueue, ThePictureHandedOverLastIsEncodedNextAndTheCallerNeverWaits) {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::int64_t> encoded;
    EncodeQueue queue("test.encode", [&](const PixelBuffer&, MediaTime time) {
        std::unique_lock hold(lock);
        encoded.push_back(time.value);
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
    });
    const PixelBuffer picture = PixelBuffer::create(16, 16, PixelFormat::bgra);
    queue.submit(picture, MediaTime {1, 30});
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 10s, [&] { return encoded.size() == 1; }));
    }
    // The encoder is busy with the first: nine more go in at once, from another thread.
    auto handing = std::async(std::launch::async, [&] {
        for (int i = 2; i <= 10; ++i) queue.submit(picture, MediaTime {i, 30});
    });
    ASSERT_EQ(handing.wait_for(10s), std::future_status::ready) << "the caller waited for the encoder";
    {
        std::lock_guard hold(lock);
        open = true;
    }
    changed.notify_all();
    queue.flush();
    std::lock_guard hold(lock);
    EXPECT_EQ(encoded, (std::vector<std::int64_t> {1, 10}));
    EXPECT_EQ(queue.dropped(), 8u);
}

} // namespace
} // namespace korvessa
