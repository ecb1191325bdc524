#include "KorvessaCore/Audio/TimedMediaAudio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvessa;

namespace {

double fakeUptime = 100;
double uptime() { return fakeUptime; }

// A timeline standing at `time` now (the fake uptime), moving at `rate`; each change is told to
// the clock, as the media player's item tells it.
struct FakeTimebase : MediaTimebase {
    double time = 0, rate = 1, duration = 0;
    MediaAnchor anchor() const override { return {time, fakeUptime, rate, duration}; }
};

struct FakeItem : MediaClockItem {
    std::shared_ptr<FakeTimebase> base = std::make_shared<FakeTimebase>();
    std::shared_ptr<MediaTimebase> timebase() const override { return base; }
    void set(MediaClock& clock, double time, double rate) {
        base->time = time;
        base->rate = rate;
        clock.update(this, base->anchor());
    }
};

// Sample value v at media time t: a ramp that tells where the read position is.
std::vector<float> rampBlock(double start, int frames) {
    std::vector<float> block(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto v = static_cast<float>((start + i / 48000.0) * 0.1);
        block[static_cast<std::size_t>(2 * i)] = block[static_cast<std::size_t>(2 * i + 1)] = v;
    }
    return block;
}

} // namespace

TEST(TimedMediaAudio, ReadsAtTheClocksTimeAndFollowsIt) {
    fakeUptime = 100;
    MediaClock clock;
    auto item = std::make_shared<FakeItem>();
    clock.attach(item);
    TimedMediaAudio media(uptime);
    for (int k = 0; k < 100; ++k) media.push(rampBlock(k * 0.01, 480), k * 0.01, clock.generation());
    item->set(clock, 0.5, 1);
    auto block = media.pull(480, 0, clock);
    ASSERT_TRUE(block);
    EXPECT_NEAR((*block)[0], 0.05f, 1e-5f);  // media time 0.5 s
    // An offset reads earlier sound.
    item->set(clock, 0.6, 1);
    auto late = media.pull(480, 0.1, clock);
    ASSERT_TRUE(late);
    // Small errors are smoothed; a jump of more than 80 ms moves the read position at once.
    item->set(clock, 0.8, 1);
    auto jumped = media.pull(480, 0, clock);
    ASSERT_TRUE(jumped);
    EXPECT_NEAR((*jumped)[0], 0.08f, 1e-5f);
}

// Mix steps that fell due 100, 90 and 80 ms ago run now, one after another (a loaded machine):
// each carries the sound of its own moment, so the sound keeps its place beside the picture.
TEST(TimedMediaAudio, LateStepsReadTheSoundOfTheirOwnMoment) {
    fakeUptime = 100;
    MediaClock clock;
    auto item = std::make_shared<FakeItem>();
    clock.attach(item);
    TimedMediaAudio media(uptime);
    for (int k = 0; k < 100; ++k) media.push(rampBlock(k * 0.01, 480), k * 0.01, clock.generation());
    item->set(clock, 0.6, 1);
    for (int k = 0; k < 3; ++k) {
        auto block = media.pull(480, 0, clock, fakeUptime - 0.1 + k * 0.01);
        ASSERT_TRUE(block);
        EXPECT_NEAR((*block)[0], static_cast<float>((0.5 + k * 0.01) * 0.1), 1e-5f) << "step " << k;
    }
}

TEST(TimedMediaAudio, PausedFastStaleAndNewItem) {
    fakeUptime = 100;
    MediaClock clock;
    auto item = std::make_shared<FakeItem>();
    clock.attach(item);
    TimedMediaAudio media(uptime);
    media.push(rampBlock(0, 48000), 0, clock.generation());
    item->set(clock, 0.2, 1);

    item->set(clock, 0.2, 0);  // paused: silence
    auto paused = media.pull(480, 0, clock);
    ASSERT_TRUE(paused);
    for (float x : *paused) EXPECT_EQ(x, 0.0f);

    item->set(clock, 0.2, 2);  // other speeds: the plain queue plays instead
    EXPECT_FALSE(media.pull(480, 0, clock));

    item->set(clock, 0.2, 1);
    EXPECT_TRUE(media.pull(480, 0, clock));
    clock.attach(std::make_shared<FakeItem>());  // a new item: old samples unusable at once
    EXPECT_FALSE(media.pull(480, 0, clock));

    clock.attach(item);
    media.push(rampBlock(0, 4800), 0, clock.generation());
    fakeUptime += 1.5;  // no push for 1.5 s
    EXPECT_FALSE(media.pull(480, 0, clock));
}

TEST(TimedMediaAudio, OverlapCutsTheTailAndTrimKeepsSixSeconds) {
    fakeUptime = 100;
    MediaClock clock;
    clock.attach(std::make_shared<FakeItem>());
    TimedMediaAudio media(uptime);
    media.push(rampBlock(0, 4800), 0, clock.generation());
    media.push(rampBlock(0.05, 4800), 0.05, clock.generation());  // overlaps the last 50 ms
    EXPECT_EQ(media.bufferedFrames(), 7200u);
    for (int k = 0; k < 80; ++k) media.push(rampBlock(0.15 + k * 0.1, 4800), 0.15 + k * 0.1, clock.generation());
    EXPECT_LE(media.bufferedFrames(), 288000u + 4800u);
}

// A looping item: its start's sound, sent while the clock is still before the end, plays right
// after the end's once the clock starts over, with no quiet between them, and the sound after
// that stays on the clock; a start whose first sound comes a little after 0 is quiet only until then.
TEST(TimedMediaAudio, ALoopingItemsStartFollowsItsEndWithoutAGap) {
    for (const double late : {0.0, 0.0075}) {
        SCOPED_TRACE(late);
        fakeUptime = 100;
        MediaClock clock;
        auto item = std::make_shared<FakeItem>();
        item->base->duration = 2.0;
        clock.attach(item);
        TimedMediaAudio media(uptime);
        auto loud = [](double start, int frames) {
            auto block = rampBlock(start, frames);
            for (auto& v : block) v += 0.5f;  // never zero
            return block;
        };
        for (int k = 0; k < 30; ++k) media.push(loud(1.7 + k * 0.01, 480), 1.7 + k * 0.01, clock.generation());
        item->set(clock, 1.75, 1);
        ASSERT_TRUE(media.pull(480, 0, clock));
        // The start arrives ahead of the loop.
        for (int k = 0; k < 30; ++k) media.push(loud(late + k * 0.01, 480), late + k * 0.01, clock.generation());
        for (int step = 1; step <= 40; ++step) {
            fakeUptime += 0.01;
            const double t = 1.75 + step * 0.01;
            if (t < 2.0) item->set(clock, t, 1);
            else if (t - 0.01 < 2.0) item->set(clock, t - 2.0, 1);  // started over
            auto block = media.pull(480, 0, clock);
            ASSERT_TRUE(block) << step;
            const double expected = (t < 2.0 ? t : t - 2.0) * 0.1 + 0.5;
            const bool quietThen = t >= 2.0 - 0.005 && t < 2.0 + late + 0.005;
            if (!quietThen) {
                EXPECT_NEAR((*block)[0], expected, 2e-4) << "step " << step << ", clock " << t;
                for (float v : *block) ASSERT_NE(v, 0.0f) << "quiet at step " << step;
            }
            if (t >= 2.0 && t < 2.2) media.push(loud(late + t - 2.0 + 0.3, 480), late + t - 2.0 + 0.3, clock.generation());
        }
    }
}
