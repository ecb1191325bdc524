// The pacing of received streams by their RTP times, and the sound held with its pictures.

#include "GuestLink/Peer/LipSync.hpp"
#include "GuestLink/Peer/Playout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvessa::janus {
namespace {

constexpr std::int64_t ms = 1'000'000;
// A steady clock far from zero, as the real one is.
constexpr std::int64_t kStart = 5'000'000 * ms;

// Picture n of a 30-a-second stream: its RTP time, and when it left the sender.
std::uint32_t stamp(int n) { return 1000u + 3000u * static_cast<std::uint32_t>(n); }
std::int64_t sentAt(int n) { return kStart + n * 1000 * ms / 30; }

TEST(PlayoutClock, PicturesAreDueAtTheirRateWhateverTheirArrival) {
    struct Case {
        const char* what;
        std::int64_t (*late)(int n);  // lateness of picture n beyond the path's 40 ms
        std::int64_t repair;          // what repairs need
        std::int64_t leastDelay, mostDelay;
    };
    const Case cases[] = {
        {"a steady path", [](int) { return std::int64_t{0}; }, 0, 5 * ms, 5 * ms},
        {"a path whose pictures come up to 30 ms late", [](int n) { return (n % 3) * 15 * ms; }, 0, 35 * ms, 35 * ms},
        {"pictures let through in bursts after repairs", [](int n) { return (9 - n % 10) * 30 * ms; }, 0, 275 * ms, 275 * ms},
        {"a path whose repairs take 300 ms", [](int) { return std::int64_t{0}; }, 300 * ms, 305 * ms, 305 * ms},
    };
    for (const Case& c : cases) {
        PlayoutClock clock;
        std::vector<std::int64_t> due;
        for (int n = 0; n < 300; ++n) {
            const std::int64_t arrived = sentAt(n) + 40 * ms + c.late(n);
            due.push_back(clock.due(stamp(n), arrived, c.repair));
            EXPECT_GE(due.back(), arrived) << c.what << ": picture " << n << " due before it came";
        }
        // After the first second: every picture a 30th of a second after the one before, each
        // held as long as the path needs.
        for (int n = 31; n < 300; ++n)
            EXPECT_NEAR(double(due[n] - due[n - 1]), 1e9 / 30, 1e3) << c.what << ": picture " << n;
        EXPECT_GE(clock.delayNs(), c.leastDelay) << c.what;
        EXPECT_LE(clock.delayNs(), c.mostDelay) << c.what;
    }
}

TEST(PlayoutClock, ACalmerPathShortensTheDelaySlowlyAndANewSenderStartsOver) {
    PlayoutClock clock;
    int n = 0;
    for (; n < 60; ++n)
        clock.due(stamp(n), sentAt(n), 300 * ms);
    EXPECT_EQ(clock.delayNs(), 305 * ms);
    // No more repairs: 2 ms less a picture, so pictures come a little faster than taken.
    for (int k = 0; k < 10; ++k, ++n)
        clock.due(stamp(n), sentAt(n), 0);
    EXPECT_EQ(clock.delayNs(), 285 * ms);
    for (int k = 0; k < 200; ++k, ++n)
        clock.due(stamp(n), sentAt(n), 0);
    EXPECT_EQ(clock.delayNs(), 5 * ms);

    // A restarted sender's clock jumps a minute: its pictures are not held for a minute.
    const std::int64_t now = sentAt(n);
    EXPECT_LE(clock.due(stamp(n) + 90'000u * 60u, now, 0), now + 10 * ms);
}

TEST(PlayoutClock, SoundIsPacedOnItsOwnClock) {
    PlayoutClock clock(48'000);
    std::int64_t last = 0;
    for (int n = 0; n < 100; ++n) {
        const std::int64_t due = clock.due(960u * static_cast<std::uint32_t>(n), kStart + n * 20 * ms + (n % 2) * 10 * ms, 0);
        if (n >= 2) {  // once its 10 ms of jitter has been seen
            EXPECT_EQ(due - last, 20 * ms) << "packet " << n;
        }
        last = due;
    }
}

// The picture goes on `delay` after the quickest transit of its packets; both streams of the
// sender reported against one wall clock.
struct Feed {
    static constexpr std::uint32_t kPictures = 0x1111, kSound = 0x2222;
    static constexpr std::uint32_t kPictureBase = 700'000, kSoundBase = 90'000;
    static constexpr std::uint64_t kWallSeconds = 3'900'000'000ull;
    LipSync sync;
    void reportBoth() {
        // At wall time kWallSeconds: the picture clock at kPictureBase, the sound clock at kSoundBase.
        sync.senderReport(kPictures, kWallSeconds << 32, kPictureBase);
        sync.senderReport(kSound, kWallSeconds << 32, kSoundBase);
    }
    // Picture and sound taken `at` seconds after that wall time.
    static std::uint32_t pictureAt(double at) { return kPictureBase + std::uint32_t(at * 90'000); }
    static std::uint32_t soundAt(double at) { return kSoundBase + std::uint32_t(at * 48'000); }
};

TEST(LipSync, SoundIsHeldWithThePicturesOfItsTime) {
    Feed feed;
    const std::int64_t now = kStart;
    // No pictures yet: sound goes at its own pace.
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 20 * ms, now), now + 20 * ms);

    // Without reports the sound is held as much longer as the pictures are: 300 ms against 20.
    feed.sync.picture(Feed::kPictures, Feed::pictureAt(1), now + 300 * ms, 300 * ms, now);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 20 * ms, now), now + 300 * ms);
    // A stream that waits longer itself is not held.
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 400 * ms, now), now + 20 * ms);

    // With both reports the sound of one moment goes with the picture of that moment, even when
    // the sender stamped it later than the picture (or sent it earlier).
    feed.reportBoth();
    feed.sync.picture(Feed::kPictures, Feed::pictureAt(1), now + 300 * ms, 300 * ms, now);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 20 * ms, now), now + 300 * ms);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1.02), now + 40 * ms, 20 * ms, now), now + 320 * ms);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(0.9), now + 20 * ms, 20 * ms, now), now + 200 * ms);
    // Sound that comes later than its picture goes at once: nothing waits for it.
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 500 * ms, 20 * ms, now), now + 500 * ms);
    // Never held more than a second and a half.
    feed.sync.picture(Feed::kPictures, Feed::pictureAt(1), now + 2900 * ms, 300 * ms, now);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 20 * ms, now), now + 20 * ms + LipSync::kMostHoldNs);

    // Reports that put the sound minutes away from its arrival describe another moment: the
    // streams' delays line them up instead.
    feed.sync.picture(Feed::kPictures, Feed::pictureAt(1), now + 300 * ms, 300 * ms, now);
    feed.sync.senderReport(Feed::kSound, (Feed::kWallSeconds - 600) << 32, Feed::kSoundBase);
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(1), now + 20 * ms, 20 * ms, now), now + 300 * ms);

    // Pictures that stopped two seconds ago hold no sound back.
    EXPECT_EQ(feed.sync.soundDue(Feed::kSound, Feed::soundAt(3.5), now + 2500 * ms, 20 * ms, now + 2500 * ms), now + 2500 * ms);
}

// What a playout hands on, and when, on its own thread.
struct Taken {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint16_t> sequences;
    std::vector<std::int64_t> at;
    std::vector<bool> marked;
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return sequences.size() >= count; });
    }
};

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(Playout, SoundGoesInSequenceAtItsTimeAndPicturesAsPushed) {
    for (const bool bySequence : {true, false}) {
        Taken taken;
        Playout playout([&](const std::vector<std::uint8_t>&, std::uint32_t, std::uint16_t sequence, bool marked) {
            std::lock_guard lock(taken.mutex);
            taken.sequences.push_back(sequence);
            taken.at.push_back(steadyNow());
            taken.marked.push_back(marked);
            taken.changed.notify_all();
        }, bySequence, 100);
        // Due a second from now, long after the pushes, however busy the machine.
        const std::int64_t now = steadyNow() + 1000 * ms;
        // 65535 overtook by 65534 on the way, and 0 by both; 1 comes twice.
        const std::pair<std::uint16_t, std::int64_t> pushed[] = {
            {65535, now + 20 * ms}, {0, now + 40 * ms}, {65534, now}, {1, now + 60 * ms}, {1, now + 60 * ms}};
        for (const auto& [sequence, due] : pushed)
            playout.push({1, 2, 3}, 0, sequence, due, sequence == 0);
        ASSERT_TRUE(taken.waitFor(bySequence ? 4 : 5));
        playout.stop();
        const std::vector<std::uint16_t> expected =
            bySequence ? std::vector<std::uint16_t>{65534, 65535, 0, 1} : std::vector<std::uint16_t>{65535, 0, 65534, 1, 1};
        EXPECT_EQ(taken.sequences, expected) << (bySequence ? "by sequence" : "as pushed");
        for (std::size_t i = 0; i < taken.sequences.size(); ++i) {
            for (const auto& [sequence, due] : pushed) {
                if (sequence == taken.sequences[i]) {
                    EXPECT_GE(taken.at[i], due) << "handed on before its time: " << taken.sequences[i];
                }
            }
            EXPECT_EQ(taken.marked[i], taken.sequences[i] == 0);
        }
    }
}

TEST(Playout, StopInsideADeliveryEndsTheDeliveries) {
    Taken taken;
    std::unique_ptr<Playout> playout;
    playout = std::make_unique<Playout>([&](const std::vector<std::uint8_t>&, std::uint32_t, std::uint16_t sequence, bool) {
        playout->stop();
        std::lock_guard lock(taken.mutex);
        taken.sequences.push_back(sequence);
        taken.changed.notify_all();
    }, false, 100);
    const std::int64_t now = steadyNow();
    playout->push({}, 0, 1, now);
    playout->push({}, 0, 2, now);
    ASSERT_TRUE(taken.waitFor(1));
    playout->push({}, 0, 3, now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    playout.reset();
    EXPECT_EQ(taken.sequences, std::vector<std::uint16_t>{1});
}

} // namespace
} // namespace korvessa::janus
