// The lanes' sound arithmetic: the paced guest drain, the host drain per desk block, the
// return correction and the conversions to and from the service's rates; and a lane's life on a
// service that does not connect.

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "KorvessaCore/Translation/TranslateSocket.hpp"
#include "KorvessaCore/Translation/TranslationLane.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/ThreadWakeups.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>

using namespace korvessa;

namespace {

// `samples` 24 kHz samples of one value, as the service sends them.
std::string pcm(std::size_t samples, std::int16_t value) {
    std::string bytes(samples * 2, '\0');
    for (std::size_t i = 0; i < samples; ++i) std::memcpy(bytes.data() + 2 * i, &value, 2);
    return bytes;
}

// A service with these tickets, no usage report and sockets only counted.
TranslationLane::Service counted(decltype(TranslationLane::Service::mint) mint, int& sockets) {
    TranslationLane::Service service;
    service.mint = std::move(mint);
    service.settle = [](const std::string&, const std::string&, long long) {};
    service.socket = [&sockets](const TranslateSession::Ticket&, const std::string&) {
        ++sockets;
        return std::shared_ptr<TranslateSocket>();
    };
    return service;
}

} // namespace

TEST(LaneSound, TranslatedSpeechIsDoubledToStereo48kWithMidpoints) {
    LaneSound s;
    s.enqueue(pcm(100, 16384));
    s.enqueue(std::string("\x01", 1));  // an odd byte alone: nothing
    ASSERT_EQ(s.translatedWaiting(), 400u);
    const auto fifo = s.drainFrames(200);
    EXPECT_FLOAT_EQ(fifo[0], 0.25f);  // midpoint from the silence before
    EXPECT_FLOAT_EQ(fifo[2], 0.5f);
    EXPECT_FLOAT_EQ(fifo[4], 0.5f);
    EXPECT_FLOAT_EQ(fifo[399], 0.5f);
}

TEST(LaneSound, TheOriginalGoesOutAt16kWithItsRemainderCarried) {
    LaneSound s;
    s.setLevel(0.5f);
    std::vector<float> block(14, 0.3f);  // 7 stereo frames
    auto first = s.hear(block);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], static_cast<std::int16_t>(0.3f * 32767));
    EXPECT_EQ(s.carry.size(), 1u);
    EXPECT_EQ(s.hear(std::vector<float>(4, 1.5f)).size(), 1u);  // the carried sample starts the group
    EXPECT_EQ(s.carry.size(), 0u);
    EXPECT_EQ(s.originalWaiting(), 18u);
    const auto under = s.drain(1.0);  // the first tick is due nothing
    EXPECT_TRUE(under.empty());
    const auto played = s.drain(1.0 + 1.0 / 128);  // 375 frames due, 9 waiting
    ASSERT_EQ(played.size(), 18u);
    EXPECT_FLOAT_EQ(played[0], 0.15f);
    EXPECT_FLOAT_EQ(played[17], 0.75f);
    EXPECT_EQ(toPcm16(2.0f), 32767);
    EXPECT_EQ(toPcm16(-3.0f), -32767);
}

// The guest lane's drain: paced by the clock, the original under the translation, bounded
// catch-up and backlog.
TEST(LaneSound, GuestDrainTable) {
    struct Case {
        const char* name;
        std::size_t translated;  // 24 kHz samples waiting
        std::size_t original;    // stereo frames of original at the level
        float level;
        double firstTick, secondTick;
        std::size_t firstFrames, secondFrames;
        float firstSample;  // of the second delivery
    };
    const double tick = 1.0 + 1.0 / 128;  // 375 frames due, exactly
    const Case cases[] = {
        {"nothing waiting delivers nothing", 0, 0, 0.2f, 1.0, tick, 0, 0, 0},
        {"the first tick delivers nothing for the time before it", 100, 0, 0, 1.0, tick, 0, 200, 0.5f},
        {"a tick delivers the frames due while enough waits", 1000, 0, 0, 1.0, tick, 0, 375, 0.5f},
        {"a pause of a second delivers at most 4800", 10000, 0, 0, 1.0, 2.0, 0, 4800, 0.5f},
        {"the original alone plays at its level", 0, 1000, 0.2f, 1.0, tick, 0, 375, 0.2f * 0.8f},
        {"translation and original add up, clamped", 1000, 1000, 1.0f, 1.0, tick, 0, 375, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneSound s;
        s.setLevel(c.level);
        if (c.translated) s.enqueue(pcm(c.translated, 16384));
        if (c.original) s.hear(std::vector<float>(c.original * 2, 0.8f));
        EXPECT_EQ(s.drain(c.firstTick).size(), c.firstFrames * 2);
        const auto second = s.drain(c.secondTick);
        ASSERT_EQ(second.size(), c.secondFrames * 2);
        if (c.secondFrames) {
            EXPECT_NEAR(second[2], c.firstSample, 1e-6);
        }
    }
}

TEST(LaneSound, MoreThanFiveSecondsWaitingIsCutToTheNewestSecondAndAHalf) {
    LaneSound s;
    s.enqueue(pcm(24000 * 6, 100));
    s.enqueue(pcm(10, 16384));  // the newest sound ends the backlog
    s.drain(1.0);
    const auto block = s.drain(1.1);
    EXPECT_EQ(block.size(), 4800u * 2);
    ASSERT_EQ(s.translatedWaiting(), 144000u - 4800u * 2);
    EXPECT_FLOAT_EQ(s.drainFrames((144000u - 4800u * 2) / 2).back(), 0.5f);
}

// An original that comes far faster than it plays (more than half a second waiting) keeps only
// its newest 0.1 s.
TEST(LaneSound, AnOriginalBacklogKeepsItsNewestTenthOfASecond) {
    LaneSound s;
    s.setLevel(1.0f);
    for (int block = 0; block <= 50; ++block) {
        s.hear(std::vector<float>(960, static_cast<float>(block) / 100));
        ASSERT_EQ(s.originalWaiting(), block < 50 ? 960u * (block + 1) : 9600u) << block;
    }
    s.drain(1.0);
    const auto played = s.drain(1.0 + 1.0 / 128);  // 375 frames due
    ASSERT_EQ(played.size(), 750u);
    EXPECT_FLOAT_EQ(played.front(), 0.41f) << "the ten newest blocks wait";
    EXPECT_EQ(s.originalWaiting(), 9600u - 750u);
}

TEST(LaneSound, LevelZeroDropsTheOriginalAtOnce) {
    LaneSound s;
    s.setLevel(0.4f);
    s.hear(std::vector<float>(960, 0.5f));
    s.setLevel(0);
    EXPECT_EQ(s.originalWaiting(), 0u);
    s.hear(std::vector<float>(960, 0.5f));
    EXPECT_EQ(s.originalWaiting(), 0u);
    s.drain(1.0);
    EXPECT_TRUE(s.drain(1.1).empty()) << "nothing of the dropped original plays";
    s.setLevel(3.0f);
    EXPECT_EQ(s.level, 1.0f);
}

// The host lanes: one drained chunk per desk block, the return mix corrected with it.
TEST(HostReturn, DrainAndCorrectionTable) {
    struct Case {
        const char* name;
        std::size_t translated;  // 24 kHz samples waiting
        std::size_t mixFloats, hostFloats;
        float level;
        float expected;  // every float of the corrected mix (host 0.4 inside a mix of 0.5)
    };
    const Case cases[] = {
        {"level 0, silent translation: no host at all", 0, 960, 960, 0, 0.1f},
        {"level 0 with translation: only the translation", 1000, 960, 960, 0, 0.1f + 0.5f},
        {"level 1: the host at full strength plus the translation", 1000, 960, 960, 1, 0.5f + 0.5f},
        {"level 0.25", 1000, 960, 960, 0.25f, 0.5f + 0.5f - 0.75f * 0.4f},
        {"a mix of another length is left alone", 1000, 480, 960, 0, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneSound s;
        if (c.translated) s.enqueue(pcm(c.translated, 16384));
        const auto chunk = s.drainFrames(c.hostFloats / 2);
        ASSERT_EQ(chunk.size(), c.hostFloats);
        std::vector<float> mix(c.mixFloats, 0.5f);
        const std::vector<float> host(c.hostFloats, 0.4f);
        correctReturn(mix, chunk, host, c.level);
        for (std::size_t i = 2; i < mix.size(); ++i) ASSERT_NEAR(mix[i], c.expected, 1e-6) << i;
    }
}

TEST(HostReturn, TheDrainGivesWhatWaitsThenSilenceAndBoundsTheBacklog) {
    LaneSound s;
    s.enqueue(pcm(100, 16384));  // 200 frames
    const auto block = s.drainFrames(480);
    EXPECT_FLOAT_EQ(block[399], 0.5f);
    EXPECT_FLOAT_EQ(block[400], 0.0f);
    EXPECT_EQ(s.translatedWaiting(), 0u);
    s.enqueue(pcm(24000 * 6, 100));
    s.drainFrames(480);
    EXPECT_EQ(s.translatedWaiting(), 144000u - 960u);
}

TEST(HostReturn, TheVoiceGoesTo16kWithItsPhaseCarried) {
    VoiceDecimator d;
    EXPECT_EQ(d.push(std::vector<float>(480, 0.25f), 48000).size(), 160u);
    std::size_t total = 0;
    for (int i = 0; i < 10; ++i) total += d.push(std::vector<float>(441, 0.25f), 44100).size();
    EXPECT_NEAR(static_cast<double>(total), 1600, 1);  // 100 ms at 16 kHz, across block edges
    EXPECT_TRUE(d.push(std::vector<float>(10, 0.1f), 0).empty());
}

TEST(GuestTranslatorTest, ResampledTo48k) {
    EXPECT_EQ(GuestTranslator::resampled(std::vector<float>(882, 0.1f), 44100).size(), 960u);
    EXPECT_GE(GuestTranslator::resampled(std::vector<float>(4, 0.1f), 8000).size(), 2u);
    const std::vector<float> three {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(GuestTranslator::resampled(three, 8000), three);
    const std::vector<float> ramp {0, 0, 1, 1};
    const auto up = GuestTranslator::resampled(ramp, 24000);
    ASSERT_EQ(up.size(), 8u);
    EXPECT_FLOAT_EQ(up[2], 0.5f);
}

// A lane's life on a service that never connects: a refusal ends it at once, saying so; a
// transport error is tried again 1, 2, 3, 4 and 5 s later and the sixth failure ends it saying
// the service cannot be reached (the service's and the network's own words go to the log); a
// ticket that comes after a stop opens nothing.
TEST(LaneLife, RefusalsEndAtOnceTransportErrorsAreRetriedAndLateTicketsAreDropped) {
    DispatchQueue::bindMainThread();
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        TranslateSession::Minted answer;
        std::size_t mints;
        std::string note;
    };
    const std::vector<Case> cases {
        {"refused", TranslateError {"Busy"}, 1, L10n::t("translate.status.refused")},
        {"unreachable", Error {"https.transport", "connection refused"}, 6, L10n::t("translate.status.unreachable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<Clock::time_point> asked;
        int sockets = 0;
        GuestTranslator translator(counted(
            [&](const std::string&, const std::string&, const std::string&) {
                std::lock_guard hold(lock);
                asked.push_back(Clock::now());
                return c.answer;
            },
            sockets));
        translator.start("guest2", "en", "tr");
        EXPECT_EQ(translator.state("guest2").status, "Connecting…");
        ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !translator.state("guest2").running; }, std::chrono::seconds(40)));
        const auto state = translator.state("guest2");
        EXPECT_EQ(state.status, c.note) << "the note stays as the slot's status";
        std::lock_guard hold(lock);
        ASSERT_EQ(asked.size(), c.mints);
        for (std::size_t i = 1; i < asked.size(); ++i) {
            const double gap = std::chrono::duration<double>(asked[i] - asked[i - 1]).count();
            EXPECT_GE(gap, double(i) - 0.02) << "wait " << i;
            EXPECT_LT(gap, double(i) + 1.5) << "wait " << i;
        }
        EXPECT_EQ(sockets, 0);
    }

    // The ticket comes after the lane was stopped.
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<int> mints {0};
    int sockets = 0;
    GuestTranslator translator(counted(
        [&](const std::string&, const std::string&, const std::string&) -> TranslateSession::Minted {
            ++mints;
            std::lock_guard wait(gate);
            TranslateSession::Ticket ticket;
            ticket.url = "wss://127.0.0.1:1/live";
            return ticket;
        },
        sockets));
    translator.start("guest3", "en", "de");
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return mints.load() == 1; }, std::chrono::seconds(10)));
    translator.stop("guest3");
    held.unlock();
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(sockets, 0) << "a late ticket opens no socket";
    EXPECT_FALSE(translator.state("guest3").running);
}

// The desk leaves the host's translation out of its mix steps while it takes no part: it takes
// part from a target in another language on, until that target is cleared or its lane gives up.
TEST(LaneLife, TheHostTranslatorTakesPartWhileALaneIsOpenOrOpening) {
    DispatchQueue::bindMainThread();
    int sockets = 0;
    HostTranslator translator(counted(
        [](const std::string&, const std::string&, const std::string&) -> TranslateSession::Minted { return TranslateError {"Busy"}; },
        sockets));
    const std::string own = translator.hostLanguage(), other = own == "en" ? "de" : "en";
    EXPECT_FALSE(translator.engaged());
    translator.setTarget("call", own);
    EXPECT_FALSE(translator.engaged()) << "the host's own language needs no lane";
    translator.setTarget("call", other);
    EXPECT_TRUE(translator.engaged());
    translator.clear("call");
    EXPECT_FALSE(translator.engaged());
    translator.setTarget("guest1", other);
    EXPECT_TRUE(translator.engaged());
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return !translator.engaged(); }, std::chrono::seconds(10)))
        << "a lane that gave up";
    EXPECT_FALSE(translator.target("guest1"));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(100));
}

// With no guest translated its threads sleep: each block written wakes the feed, nothing else
// has to be looked for.
TEST(GuestTranslatorTest, ItsThreadsSleepWhileNoGuestIsTranslated) {
    GuestTranslator translator;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto threads = test::threadsNamed(GuestTranslator::feedThread);
    ASSERT_FALSE(threads.empty());
    const long first = test::wakeups(threads);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(test::wakeups(threads) - first, 4) << "woken with nothing to translate";
}
