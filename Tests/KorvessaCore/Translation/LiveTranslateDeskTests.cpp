// The live translation desk with its pump driven by the test: what reaches each direction, the
// virtual microphone and the speakers, the held original behind the video delay, the backlog
// cap, and the opening and stopping rules (a stop while opening abandons it).

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "Platform/HttpsClient.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// A direction that keeps what it was given.
struct KeptChannel : TranslateChannel {
    // Taken in each method, since the desk can call from other threads; a test can also hold it to
    // make a push stall.
    std::mutex mutex;
    std::vector<std::int16_t> pushed;
    int opened = 0, stopped = 0;
    std::string target;
    void open() override {
        std::lock_guard l(mutex);
        ++opened;
    }
    void push(std::span<const std::int16_t> samples) override {
        std::lock_guard l(mutex);
        // Samples are kept only between an open and the first stop; anything pushed outside that
        // span is dropped.
        if (opened && !stopped) pushed.insert(pushed.end(), samples.begin(), samples.end());
    }
    void stop() override {
        std::lock_guard l(mutex);
        ++stopped;
    }
};

struct KeptSpeakers : TranslateSpeakerOutput {
    std::mutex mutex;
    int starts = 0, stops = 0;
    // An empty value lets the start succeed. A text makes it fail, and the desk passes that text
    // on as its status.
    std::optional<std::string> failure;
    std::vector<std::string> voice;
    std::vector<std::pair<std::vector<float>, float>> original;
    std::optional<std::string> start() override {
        std::lock_guard l(mutex);
        ++starts;
        return failure;
    }
    void stop() override {
        std::lock_guard l(mutex);
        ++stops;
    }
    void play(std::string_view pcm) override {
        std::lock_guard l(mutex);
        voice.emplace_back(pcm);
    }
    void playOriginal(std::span<const float> stereo, float gain) override {
        std::lock_guard l(mutex);
        // Samples and gain are copied, as the span only refers to the caller's buffer.
        original.emplace_back(std::vector<float>(stereo.begin(), stereo.end()), gain);
    }
    std::size_t originalFrames() {
        std::lock_guard l(mutex);
        std::size_t n = 0;
        // The blocks are interleaved stereo, so 960 floats count as 480 frames.
        for (auto& [block, gain] : original) n += block.size() / 2;
        return n;
    }
};

// The sizes of the translated chunks dubbed, from the channels' threads.
struct KeptDub : LiveTranslateDesk::Dub {
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    void dub(std::span<const float> stereo) override {
        std::lock_guard l(mutex);
        // The size is in floats, not frames: 10 stereo frames are recorded as 20.
        sizes.push_back(stereo.size());
    }
};

template <class Pred>
::testing::AssertionResult waitFor(Pred pred, std::chrono::seconds deadline = 30s) {
    // Signals of the desk reach the test through the main queue. The drain after the wait delivers
    // what was queued there by the time the condition held, so the recorded lists are up to date
    // when the test reads them.
    auto held = test::eventually(pred, deadline, test::mainQueueBetween);
    DispatchQueue::main().drain();
    return held;
}

// Runs a desk whose surroundings are all replaced by hooks: tickets, channels, microphone,
// speakers, clock and pump. What the desk does to them ends up in the fields below, and the tests
// steer it through holdMint, answers, delay and clock.
class LiveTranslateDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's thread the main one, so the drains here can run what the desk posts to
        // the main queue.
        DispatchQueue::bindMainThread();
        // Each request is noted as "from>to" before anything can block, so a test can see that the
        // opening has got this far. It then takes the next prepared answer, or a default ticket
        // when none is left.
        services.mint = [this](const std::string& from, const std::string& to, const std::string& voice,
                               const HttpsCancel* cancel) -> TranslateSession::Minted {
            std::unique_lock l(mintLock);
            asked.push_back(from + ">" + to);
            // The condition is looked at only on a wake-up. Cancelling doesn't notify this
            // variable, so a test that stops a held opening also has to call release().
            mintWake.wait(l, [&] { return !holdMint || (cancel && cancel->cancelled()); });
            if (!answers.empty()) {
                auto a = answers.front();
                answers.erase(answers.begin());
                return a;
            }
            return TranslateSession::Ticket {"wss://127.0.0.1/live", "models/test", voice, {}};
        };
        // Channels are kept in the order they are made: with the microphone on, the outward one is
        // first and the inward one second.
        services.makeChannel = [this](const TranslateSession::Ticket&, const std::string& target) {
            auto c = std::make_shared<KeptChannel>();
            c->target = target;
            std::lock_guard l(mintLock);
            made.push_back(c);
            return c;
        };
        services.writeMicrophone = [this](const float* stereo, std::size_t frames) {
            std::lock_guard l(mintLock);
            // A frame is two floats, hence twice the frame count.
            microphone.insert(microphone.end(), stereo, stereo + frames * 2);
        };
        // Recorded as "from>to:seconds", which lets one comparison cover direction and time used.
        services.settle = [this](const std::string& from, const std::string& to, long long seconds) {
            std::lock_guard l(mintLock);
            settled.push_back(from + ">" + to + ":" + std::to_string(seconds));
        };
        services.speakers = speakers;
        services.dub = dubs;
        services.delaySeconds = [this] { return delay.load(); };
        services.resetDelay = [this] { ++delayResets; };
        // Time stands still unless a test moves the clock, so the seconds settled are exact.
        services.now = [this] { return clock.load(); };
        // Two waits allow three attempts in all, and they are short enough not to slow the tests.
        services.retryWaits = {0.01, 0.01};
        // Sound moves on only when a test calls pumpOnce, which makes the block counts repeatable.
        services.drivenPump = true;
    }

    std::shared_ptr<LiveTranslateDesk> make() {
        auto desk = LiveTranslateDesk::make(services);
        // The connections are kept in links, so they last as long as the fixture whose lists they
        // fill.
        links += desk->onStatus.connect([this](const std::string& t) { statuses.push_back(t); });
        links += desk->onRunning.connect([this](bool r) { running.push_back(r); });
        links += desk->onYou.connect([this](const std::string& t) { you.push_back(t); });
        return desk;
    }

    // Starts a desk and returns it once it is running and has also said so by signal. Waiting for
    // both matters, since tests count the entries in running afterwards.
    std::shared_ptr<LiveTranslateDesk> live(bool microphone) {
        auto desk = make();
        LiveTranslateDesk::Choices c;
        c.includeMicrophone = microphone;
        desk->start(c);
        EXPECT_TRUE(waitFor([&] { return desk->running() && !running.empty(); }));
        return desk;
    }

    // A stop settles the minutes used on a shared queue, through hooks that point at this
    // fixture: they run before it goes.
    void TearDown() override { DispatchQueue::global(QoS::utility).sync([] {}); }

    // Stops the desk and waits until it is gone, with what it still had to say.
    void finish(std::shared_ptr<LiveTranslateDesk>& desk) {
        desk->stop();
        // Work still under way may hold the desk too. The weak pointer expires only when the last
        // such reference is gone, and from then on no hook is called on its behalf.
        const std::weak_ptr<LiveTranslateDesk> gone = desk;
        desk.reset();
        EXPECT_TRUE(waitFor([&] { return gone.expired(); }));
        DispatchQueue::main().drain();
    }

    std::shared_ptr<KeptChannel> channel(std::size_t i) {
        std::lock_guard l(mintLock);
        // Null for a channel that hasn't been made. Indexes run on across restarts, because made
        // is cleared only by the tests themselves.
        return i < made.size() ? made[i] : nullptr;
    }

    void release() {
        {
            // The flag changes under the lock that the waiting mint uses, so the wake-up can't
            // fall between its check and its sleep.
            std::lock_guard l(mintLock);
            holdMint = false;
        }
        mintWake.notify_all();
    }

    LiveTranslateDesk::Services services;
    std::shared_ptr<KeptSpeakers> speakers = std::make_shared<KeptSpeakers>();
    // Held by the hooks while they touch asked, answers, made, microphone and settled.
    std::mutex mintLock;
    std::condition_variable mintWake;
    bool holdMint = false;
    std::vector<TranslateSession::Minted> answers;
    std::vector<std::string> asked, settled;
    std::vector<std::shared_ptr<KeptChannel>> made;
    std::vector<float> microphone;
    std::shared_ptr<KeptDub> dubs = std::make_shared<KeptDub>();
    // Atomic because the hooks read these without taking mintLock, while the test changes them.
    std::atomic<double> delay {2}, clock {100};
    std::atomic<int> delayResets {0};
    // Filled by the desk's signals and read by the test without a lock; this relies on the signals
    // being delivered while the test's thread runs the main queue.
    std::vector<std::string> statuses, you;
    std::vector<bool> running;
    Connections links;
};

std::vector<float> stereoBlock(std::size_t frames, float left, float right) {
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // Left and right alternate, so frame i takes the places 2i and 2i + 1.
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return out;
}

} // namespace

TEST_F(LiveTranslateDeskTest, TheHeldOriginalRunsTheVideoDelayBehindAtTheOriginalLevel) {
    struct Case {
        const char* name;
        double delay;
        double level;
        bool flagged;
        std::size_t blocksBeforeFirstPlays;  // 0: never within the blocks pushed
    };
    // 96000 frames of delay are 200 blocks of 480: the first block plays with the 201st.
    const std::vector<Case> cases {
        {"2 s at half level", 2, 0.5, true, 201},
        {"no delay plays at once", 0, 0.5, true, 1},
        {"a level of 0.001 holds nothing", 2, 0.001, true, 0},
        {"sound not silenced is not replayed", 0, 1, false, 0},
        {"a level above 1 plays at 1", 0, 1.2, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delay = c.delay;
        speakers->original.clear();
        running.clear();
        auto desk = live(false);
        desk->setOriginalLevel(c.level);
        std::size_t playedAt = 0;
        // 205 blocks go a little past the 201 that a 2 s delay needs. The loop ends with the first
        // block played, so playedAt is the exact block, or 0 if nothing came out.
        for (std::size_t block = 1; block <= 205 && !playedAt; ++block) {
            const auto samples = stereoBlock(480, 0.5f, 0.25f);
            // The flag tells the desk whether the original was silenced at its source. Unflagged
            // sound can still be heard there, so replaying it would double it.
            desk->pushPlayback(samples, 48000, c.flagged);
            desk->pumpOnce();
            if (speakers->originalFrames() > 0) playedAt = block;
        }
        EXPECT_EQ(playedAt, c.blocksBeforeFirstPlays);
        if (playedAt) {
            const auto& [first, gain] = speakers->original.front();
            // The gain is capped at 1, so the level of 1.2 plays at 1.
            EXPECT_FLOAT_EQ(gain, static_cast<float>(std::min(c.level, 1.0)));
            // One block of 480 stereo frames comes out whole, 960 floats, with its sides unmixed.
            EXPECT_EQ(first.size(), 960u);
            EXPECT_FLOAT_EQ(first[0], 0.5f);
            EXPECT_FLOAT_EQ(first[1], 0.25f);
        }
        // At a level this low nothing would be heard, so nothing is stored either. The unflagged
        // case has a level of 1 and skips this check.
        if (c.level <= 0.001) {
            EXPECT_EQ(desk->heldOriginalFrames(), 0u);
        }
        finish(desk);
    }
}

TEST_F(LiveTranslateDeskTest, SoundReachesEachDirectionInTenMillisecondBlocks) {
    auto desk = live(true);
    ASSERT_EQ(made.size(), 2u);
    auto outward = channel(0), inward = channel(1);
    EXPECT_EQ(outward->target, "en");
    EXPECT_EQ(inward->target, "tr");
    // The outward direction turns the user's language into the other one, and the inward does the
    // reverse; the outward ticket is asked for first.
    EXPECT_EQ(asked, (std::vector<std::string> {"tr>en", "en>tr"}));

    // The voice: 480 samples at 48 kHz are 160 at 16 kHz, 441 at 44.1 kHz carry a fraction.
    std::vector<float> voice(480, 0.5f);
    desk->pushMicrophone(voice, 48000);
    desk->pushMicrophone(std::vector<float>(441, -0.5f), 44100);
    // A rate of zero adds nothing: the count below covers the first two pushes only.
    desk->pushMicrophone(voice, 0);
    desk->pumpOnce();
    {
        std::lock_guard l(outward->mutex);
        ASSERT_EQ(outward->pushed.size(), 160u + 160u);
        // Positive samples scale by 32767 and negative ones by 32768, both cut towards zero: 0.5
        // gives 16383 and -0.5 gives -16384.
        EXPECT_EQ(outward->pushed[0], 16383);
        EXPECT_EQ(outward->pushed[160], -16384);
    }

    // Playback at 44.1 kHz becomes 48 kHz, then 10 ms mono blocks at 16 kHz: (L + R) / 2.
    desk->pushPlayback(stereoBlock(441 * 3, 0.75f, 0.25f), 44100, false);
    desk->pushPlayback(stereoBlock(1, 1, 1), 48000, false);  // one frame is too short to resample
    desk->pumpOnce();
    {
        std::lock_guard l(inward->mutex);
        // 1323 frames at 44.1 kHz give 1439 at 48 kHz, since the last input frame has no successor
        // to interpolate with. That is two full blocks of 480, sent as 160 samples each, and 479
        // frames that stay waiting.
        ASSERT_EQ(inward->pushed.size(), 2u * 160u);
        EXPECT_EQ(inward->pushed[0], 16383);
    }
    EXPECT_LT(desk->waitingPlaybackFrames(), 480u);

    // Translated speech: a 10-byte chunk is 10 frames in the virtual microphone, each sample
    // twice with equal sides; the same frames go to the translation track.
    const std::int16_t pcm[5] = {16384, -16384, 0, 32767, -32768};
    std::string bytes(reinterpret_cast<const char*>(pcm), sizeof pcm);
    // Outward speech goes to the virtual microphone and inward speech to the speakers, while both
    // are dubbed. The single byte between them is no whole sample and leaves no entry anywhere.
    outward->onPlayback(bytes);
    outward->onPlayback(std::string(1, '\x01'));
    inward->onPlayback(bytes);
    {
        std::lock_guard l(mintLock);
        ASSERT_EQ(microphone.size(), 20u);
        EXPECT_EQ(microphone[0], 0.5f);
        EXPECT_EQ(microphone[3], 0.5f);
        // Each sample fills four floats, two frames of two sides, so the second sample starts at
        // index 4.
        EXPECT_EQ(microphone[4], -0.5f);
    }
    {
        std::lock_guard l(dubs->mutex);
        EXPECT_EQ(dubs->sizes, (std::vector<std::size_t> {20, 20}));
    }
    EXPECT_EQ(speakers->voice.size(), 1u);
    outward->onSource("Merhaba");
    // This is the second text on the signal; one had already come before the phrase was heard.
    ASSERT_TRUE(waitFor([&] { return you.size() == 2; }));
    EXPECT_EQ(you.back(), "Microphone: Merhaba");

    // A backlog the pump does not take is trimmed to delay + 0.75 s.
    desk->pushPlayback(stereoBlock(48000 * 5, 0.1f, 0.1f), 48000, false);
    desk->onSpeakerQueue([] {});
    // 5 s are 240000 frames, and the cap at a delay of 2 s is 2.75 × 48000 = 132000.
    EXPECT_EQ(desk->waitingPlaybackFrames(), 132000u);

    // Of the 61.9 s that pass, only the 61 whole ones are settled, once for each direction.
    clock = clock + 61.9;
    desk->stop();
    EXPECT_FALSE(desk->running());
    ASSERT_TRUE(waitFor([&] { return settled.size() == 2; }));
    EXPECT_EQ(settled, (std::vector<std::string> {"tr>en:61", "en>tr:61"}));
    EXPECT_EQ(outward->stopped, 1);
    EXPECT_EQ(inward->stopped, 1);
    // After the stop nothing reaches a direction.
    desk->pushMicrophone(voice, 48000);
    desk->pumpOnce();
    EXPECT_EQ(outward->pushed.size(), 320u);
    EXPECT_EQ(running, (std::vector<bool> {true, false}));
    finish(desk);
}

// The microphone comes from the real-time mix: a connection that stalls its sender must not
// hold the mix, and voice left over from an earlier run is not sent in the next.
TEST_F(LiveTranslateDeskTest, TheMicrophoneNeverWaitsOnTheConnection) {
    auto desk = live(true);
    auto outward = channel(0);
    ASSERT_TRUE(outward);
    const std::vector<float> voice(480, 0.5f);
    {
        // Holding the channel's own mutex blocks its push, just as a stalled connection would. The
        // microphone calls must still return, as they only queue the voice for the pump.
        std::unique_lock stalled(outward->mutex);
        auto mix = std::async(std::launch::async, [&] {
            for (int i = 0; i < 50; ++i) desk->pushMicrophone(voice, 48000);
        });
        EXPECT_EQ(mix.wait_for(5s), std::future_status::ready) << "the mix waited on a stalled connection";
        // Released before the wait, so that a mix which did get stuck can finish and the test
        // fails instead of hanging.
        stalled.unlock();
        mix.wait();
    }
    desk->pumpOnce();
    {
        std::lock_guard l(outward->mutex);
        // The 50 blocks queued during the stall arrive complete with one pump.
        EXPECT_EQ(outward->pushed.size(), 50u * 160u);
    }

    desk->pushMicrophone(voice, 48000);  // never pumped before the stop
    desk->stop();
    // The signal has now fired twice, true and then false; the restart is recognised by the third
    // entry.
    ASSERT_TRUE(waitFor([&] { return !desk->running() && running.size() == 2; }));
    LiveTranslateDesk::Choices again;
    again.includeMicrophone = true;
    desk->start(again);
    ASSERT_TRUE(waitFor([&] { return desk->running() && running.size() == 3; }));
    // Channels 0 and 1 belong to the first run, so the new outward one is at index 2.
    auto next = channel(2);
    ASSERT_TRUE(next);
    desk->pushMicrophone(std::vector<float>(480, -0.5f), 48000);
    desk->pumpOnce();
    {
        std::lock_guard l(next->mutex);
        // The leftover block was positive and this one is negative. Had the old voice been sent,
        // there would be 320 samples, beginning with a positive one.
        ASSERT_EQ(next->pushed.size(), 160u);
        EXPECT_EQ(next->pushed[0], -16384);
    }
    finish(desk);
}

TEST_F(LiveTranslateDeskTest, OpeningAndStoppingFollowTheirRules) {
    const std::string stopped = L10n::t("translate.status.stopped");
    {
        SCOPED_TRACE("a stop while opening abandons the opening");
        // Keeps the ticket request hanging, so that the stop surely falls into the opening.
        holdMint = true;
        auto desk = make();
        desk->start({});
        desk->start({});  // ignored while opening
        // One request shows that the opening has reached the mint and that the second start didn't
        // launch another.
        ASSERT_TRUE(waitFor([&] { std::lock_guard l(mintLock); return asked.size() == 1; }));
        desk->stop();
        release();
        ASSERT_TRUE(waitFor([&] { return running.size() == 1; }));
        // That nothing happens can't be waited for, so late work gets a moment to show itself
        // before the checks.
        std::this_thread::sleep_for(200ms);
        DispatchQueue::main().drain();
        EXPECT_FALSE(desk->running());
        EXPECT_FALSE(desk->opening());
        EXPECT_TRUE(made.empty()) << "no direction is made once the opening was stopped";
        // Abandoning an opening reports false once, with no true before it, and settles no minutes
        // because the desk was never live.
        EXPECT_EQ(running, std::vector<bool> {false});
        EXPECT_EQ(statuses, (std::vector<std::string> {"Opening playback translation…", stopped}));
        EXPECT_TRUE(settled.empty());
        desk->stop();  // idle: nothing
        DispatchQueue::main().drain();
        EXPECT_EQ(statuses.size(), 2u);
        finish(desk);
    }
    struct Case {
        const char* name;
        bool microphone;
        std::vector<TranslateSession::Minted> answers;
        std::vector<std::string> asked;
        bool live;
        std::string status;  // the last one
    };
    const TranslateSession::Ticket ticket {"wss://127.0.0.1/live", "m", "", {}};
    // A plain Error is a transport failure and is tried again; a TranslateError is the service's
    // own refusal and ends the opening at once.
    const Error gone {"https.transport", "refused"};
    const std::vector<Case> cases {
        {"an outward refusal asks no inward ticket", true, {TranslateError {"No plan"}}, {"tr>en"}, false,
         L10n::t("translate.status.refused")},
        {"an inward refusal drops the outward ticket", true, {ticket, TranslateError {"Busy"}}, {"tr>en", "en>tr"}, false,
         L10n::t("translate.status.refused")},
        {"a transport error is retried", false, {gone, ticket}, {"en>tr", "en>tr"}, true,
         L10n::t("translate.status.live.playback")},
        {"retries run out", false, {gone, gone, gone}, {"en>tr", "en>tr", "en>tr"}, false,
         L10n::t("translate.status.unreachable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's lists carry over from one case to the next, so they are emptied before the
        // new desk can add to them.
        statuses.clear();
        running.clear();
        asked.clear();
        made.clear();
        answers = c.answers;
        holdMint = false;
        auto desk = make();
        LiveTranslateDesk::Choices choices;
        choices.includeMicrophone = c.microphone;
        desk->start(choices);
        // Two statuses are expected for every case, the opening and its outcome, so the last one
        // is the result.
        ASSERT_TRUE(waitFor([&] { return running.size() == 1 && statuses.size() == 2; }));
        EXPECT_EQ(desk->running(), c.live);
        EXPECT_EQ(running.front(), c.live);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(statuses.back(), c.status);
        // Channels are made only once all the tickets are there: the inward refusal leaves none,
        // although the outward ticket was granted. The live case is playback only and has one.
        EXPECT_EQ(made.size(), c.live ? 1u : 0u);
        finish(desk);
    }
    {
        SCOPED_TRACE("speakers that cannot start");
        running.clear();
        made.clear();
        // The prepared answers are used up by now, so the default ticket is handed out and the
        // opening gets as far as the speakers.
        speakers->failure = "no output";
        auto desk = make();
        desk->start({});
        ASSERT_TRUE(waitFor([&] { return running.size() == 1; }));
        EXPECT_EQ(running.front(), false);
        EXPECT_EQ(statuses.back(), "no output");
        EXPECT_FALSE(desk->running());
        ASSERT_EQ(made.size(), 1u);
        // The channel exists but was not opened: the speakers have to start first, so a failure
        // there leaves no connection behind.
        EXPECT_EQ(made[0]->opened, 0);
        finish(desk);
    }
}
