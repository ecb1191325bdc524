// The pieces real-time threads hand data through: blocks with headers in one ring, and a value
// published without a lock.

#include "Platform/BlockRing.hpp"
#include "Platform/SeqLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

struct Stamp {
    std::int64_t position;
    std::int32_t kind;
    float gain;
};

TEST(BlockRing, BlocksKeepTheirHeadersAndPiecesInOrderAndAFullRingDropsWholeBlocks) {
    BlockRing<Stamp> ring(64);
    const std::vector<float> a {1, 2, 3}, b {4, 5};
    ASSERT_TRUE(ring.write({7, 1, 0.5f}, {std::span<const float>(a), std::span<const float>(b)}));
    ASSERT_TRUE(ring.write({8, 2, 1.0f}, {}));
    // A piece left out of a block (a muted part) is an empty span without storage.
    ASSERT_TRUE(ring.write({9, 3, 0.0f}, {std::span<const float>(), std::span<const float>(b), std::span<const float>()}));
    std::vector<float> out(16, -1);
    Stamp stamp {};
    ASSERT_EQ(ring.read(stamp, out), 5u);
    EXPECT_EQ(stamp.position, 7);
    EXPECT_EQ(stamp.kind, 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float> {1, 2, 3, 4, 5}));
    ASSERT_EQ(ring.read(stamp, out), 0u);
    EXPECT_EQ(stamp.position, 8);
    // A reader that keeps none of the samples passes no room at all.
    ASSERT_EQ(ring.read(stamp, std::span<float>()), 0u);
    EXPECT_EQ(stamp.position, 9);
    EXPECT_FALSE(ring.read(stamp, out));

    // A block longer than the room left is dropped whole; what follows still fits and reads.
    const std::vector<float> big(60, 9);
    EXPECT_TRUE(ring.write({1, 0, 0}, {std::span<const float>(a)}));
    EXPECT_FALSE(ring.write({2, 0, 0}, {std::span<const float>(big)}));
    EXPECT_EQ(ring.dropped(), 1u);
    // A reader with less room than the block keeps its start and skips the rest.
    ASSERT_EQ(ring.read(stamp, std::span(out).first(2)), 2u);
    EXPECT_EQ(stamp.position, 1);
    EXPECT_TRUE(ring.empty());
}

TEST(BlockRing, AProducerAndAConsumerOnTheirOwnThreadsLoseNothingThatFits) {
    BlockRing<Stamp> ring(4096);
    constexpr int blocks = 200000;
    std::atomic<bool> done {false};
    std::thread producer([&] {
        std::vector<float> samples(7);
        for (int i = 0; i < blocks;) {
            for (auto& s : samples) s = static_cast<float>(i);
            if (ring.write({i, i % 3, 0}, {std::span<const float>(samples)}))
                ++i;
            else
                std::this_thread::yield();
        }
        done = true;
    });
    std::vector<float> out(16);
    Stamp stamp {};
    int expected = 0;
    while (expected < blocks) {
        if (auto n = ring.read(stamp, out)) {
            ASSERT_EQ(stamp.position, expected);
            ASSERT_EQ(*n, 7u);
            for (std::size_t k = 0; k < *n; ++k) ASSERT_EQ(out[k], static_cast<float>(expected));
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(done);
}

// A value whose parts belong together: a reader never sees half of one store and half of
// another, and tryLoad never waits for a writer.
TEST(SeqLock, ReadersSeeOnlyWholeStores) {
    struct Pair {
        std::int64_t a, b, c;
    };
    SeqLock<Pair> value({0, 0, 0});
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        for (std::int64_t i = 1; !stop; ++i) value.store({i, 2 * i, 3 * i});
    });
    std::int64_t seen = 0, torn = 0, loads = 0;
    Pair p {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((seen < 100000 || loads < 100000) && std::chrono::steady_clock::now() < deadline) {
        if (!value.tryLoad(p)) continue;
        ++loads;
        if (p.b != 2 * p.a || p.c != 3 * p.a) ++torn;
        seen = std::max(seen, p.a);
    }
    const Pair last = value.load();
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(seen, 100000);
    EXPECT_EQ(last.b, 2 * last.a);
    EXPECT_EQ(value.version() % 2, 0u);
}

} // namespace
} // namespace korvessa
