// A guest link whose gateway cannot be reached reports the link lost once, and nothing once
// it has been stopped.

#include "GuestLink/Link/CameraBudget.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/ReturnSound.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Runs a guest link against gateways that refuse, are refused or stay silent, and feeds the
// bitrate, size, picture rate and return sound logic directly with chosen input. The link tests
// collect reports in States, whose mutex and condition variable let a test wait for a report from
// another thread. The budget, picture rate and sound receiver keep history between calls, so their
// steps run in order and each scenario starts with a fresh object.
struct States : KVGuestLinkDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<KVLinkState> states;
    void onState(KVLinkState state) override {
        {
            std::lock_guard lock(mutex);
            states.push_back(state);
        }
        // Notified after the lock is released, so the woken test can take the mutex at once.
        changed.notify_all();
    }
};

TEST(GuestLinkState, AnUnreachableOrRefusedGatewayIsALostLink) {
    struct Case {
        const char* ws;
        const char* why;
    };
    // Port 1 on this machine answers nothing; plain ws:// to another machine is refused
    // before anything is sent, because the token and PIN would travel in the clear.
    for (const Case& c : {Case{"ws://127.0.0.1:1/", "nothing listens"}, Case{"ws://192.0.2.1:8188/", "plain ws:// elsewhere"}}) {
        SCOPED_TRACE(c.why);
        KVLinkRoom room;
        room.ws = c.ws;
        room.token = "secret-token";
        room.room = "1234";
        auto delegate = std::make_shared<States>();
        auto link = KVGuestLink::create(room, "Ada", "t1");
        link->setDelegate(delegate);
        link->setCameraFormats("1280x720@30");
        EXPECT_EQ(link->state(), 0);
        link->start();
        {
            // The predicate also catches a report that came before the wait began. The lock ends
            // with this block, before stop(), so that a callback made while stopping could still
            // take the mutex.
            std::unique_lock lock(delegate->mutex);
            ASSERT_TRUE(delegate->changed.wait_for(lock, 60s, [&] { return !delegate->states.empty(); }));
            EXPECT_EQ(delegate->states, std::vector<KVLinkState>{KVLinkState::Lost});
        }
        EXPECT_EQ(link->state(), 2);
        link->stop();
        // Stopping twice must be harmless and add no second report, which the count below checks.
        link->stop();
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->states.size(), 1u);
    }
}

TEST(GuestLinkState, StoppedBeforeTheGatewayAnswersReportsNothing) {
    // A gateway that takes the connection and never answers it: a refused port would answer at
    // once, and on a busy machine before the link is stopped.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections to a listening socket by itself, so the link connects
    // although accept() is never called, and its WebSocket handshake gets no reply.
    ASSERT_EQ(::listen(silent, 4), 0);
    // The port was left at zero, so bind() picked a free one; it is read back here for the URL.
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    KVLinkRoom room;
    room.ws = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    room.room = "1234";
    auto delegate = std::make_shared<States>();
    auto link = KVGuestLink::create(room, "", "");
    link->setDelegate(delegate);
    link->start();
    link->stop();
    // Gives a report that slipped past stop() time to show up before the list is checked.
    std::this_thread::sleep_for(1s);
    {
        std::lock_guard lock(delegate->mutex);
        EXPECT_TRUE(delegate->states.empty());
    }
    // An empty name becomes Guest, and an empty tag still leaves its separator.
    EXPECT_EQ(link->display(), std::string("Guest\x1F"));
    ::close(silent);
}

TEST(GuestLinkState, TheDisplayCarriesNameTagFormatsAndMonitor) {
    KVLinkRoom room;
    room.ws = "ws://127.0.0.1:1/";
    // The separator character is dropped from the name and tag, as it would otherwise split them
    // into extra fields. The literals are broken up because a hex escape takes in every hex digit
    // that follows, here the d and a of the name.
    auto link = KVGuestLink::create(room, "A\x1F" "da", "t\x1F" "1");
    EXPECT_EQ(link->display(), "Ada\x1F" "t1");
    link->setCameraFormats("1280x720@30");
    EXPECT_EQ(link->display(), "Ada\x1F" "t1\x1F" "1280x720@30");
    link->reportMonitor(5, -1);
    // The field between formats and monitor is empty but keeps its place, so the monitor values
    // stay in position. The negative value is reported as 0.
    EXPECT_EQ(link->display(), "Ada\x1F" "t1\x1F" "1280x720@30\x1F\x1F" "1,0");
}

TEST(GuestLinkProgramBudget, FollowsThePicturesShown) {
    struct Step {
        double fps, at;
        std::int32_t target;
    };
    struct Case {
        const char* what;
        std::int32_t start;
        std::vector<Step> steps;
    };
    // A stalled measurement multiplies the target by 0.7 and a lagging one by 0.9, then the floor
    // applies: 470,596 would fall to 329,417 and becomes 400,000. A raise is by 1.08, so 1,000,000
    // goes to 1,080,000 and then 1,166,400. The rates 11.9 and 12 sit on either side of stalled,
    // and 0.4 still counts as no pictures.
    const Case cases[] = {
        {"stalled pictures cut hard, to 400 kbps at least", 4'000'000, {{5, 0, 2'800'000}, {11.9, 2, 1'960'000}, {1, 4, 1'372'000}, {3, 6, 960'400}, {3, 8, 672'280}, {3, 10, 470'596}, {3, 12, 400'000}}},
        {"lagging pictures cut a little, to 600 kbps at least", 1'000'000, {{12, 0, 900'000}, {21.9, 2, 810'000}, {15, 4, 729'000}, {15, 6, 656'100}, {15, 8, 600'000}}},
        {"no pictures keep the target", 1'000'000, {{0, 0, 1'000'000}, {0.4, 2, 1'000'000}}},
        {"smooth for six seconds, then raised on each measurement", 1'000'000, {{28, 10, 1'000'000}, {28, 14, 1'000'000}, {28, 16, 1'080'000}, {30, 18, 1'166'400}}},
        {"an ordinary stretch restarts the smooth one", 1'000'000, {{28, 10, 1'000'000}, {25, 14, 1'000'000}, {28, 16, 1'000'000}, {28, 20, 1'000'000}, {28, 22, 1'080'000}}},
        {"a lagging stretch does not restart it", 1'000'000, {{28, 10, 1'000'000}, {15, 12, 900'000}, {28, 16, 972'000}}},
        {"never above 4 Mbps", 3'900'000, {{30, 100, 3'900'000}, {30, 106, 4'000'000}, {30, 108, 4'000'000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The budget remembers when the smooth stretch began. Smooth from 10, it raises at 16;
        // with an ordinary 25 at 14, the stretch begins again at 16 and the raise waits until 22.
        ProgramBudget budget{.targetBps = c.start};
        for (const Step& step : c.steps) {
            EXPECT_EQ(budget.next(step.fps, step.at), step.target) << "at " << step.at;
            EXPECT_EQ(budget.targetBps, step.target);
        }
    }
}

TEST(GuestLinkCameraBudget, NominalRatesBudgetsTiersAndSizes) {
    struct Nominal {
        int width, height, fps;
        bool h264;
        std::int32_t rate;
    };
    // Several rows sit just past a limit: one more picture a second lifts 720p from 2 to 3 Mbps,
    // and one more line lifts it to 4. At 720p30, H.264 gets half as much again.
    for (const Nominal& n : {Nominal{1280, 720, 30, false, 2'000'000}, Nominal{1280, 720, 30, true, 3'000'000},
                             Nominal{1280, 720, 31, false, 3'000'000}, Nominal{1280, 721, 30, false, 4'000'000},
                             Nominal{1920, 1080, 60, false, 6'000'000}, Nominal{1920, 1080, 61, false, 8'000'000},
                             Nominal{2560, 1440, 30, false, 8'000'000}, Nominal{3840, 2160, 30, true, 21'000'000}})
        EXPECT_EQ(NominalCameraBitrate(n.width, n.height, n.fps, n.h264), n.rate) << n.width << "x" << n.height << "@" << n.fps;

    struct Budget {
        const char* what;
        CameraBudget budget;
        std::int32_t ceiling, rate;
    };
    // A wish or an estimate is used at 90 % and a speed test at 72 %, and the lowest limit wins.
    // In the second row 72 % of 3,000,000 gives 2,160,000; the wish alone would give 1,800,000, so
    // it must be raised for H.264 before the two are compared.
    const Budget budgets[] = {
        {"nothing limits", {}, 3'000'000, 3'000'000},
        {"host wish, H.264, speed cap", {.remoteBudgetBps = 2'000'000, .speedUploadBps = 3'000'000, .h264 = true}, 3'000'000, 2'160'000},
        {"estimate only", {.videoBudgetBps = 1'000'000}, 3'000'000, 900'000},
        {"the wish outranks the estimate", {.remoteBudgetBps = 500'000, .videoBudgetBps = 1'000'000}, 3'000'000, 450'000},
        {"speed test only", {.speedUploadBps = 1'000'000}, 3'000'000, 720'000},
        {"under the ceiling", {.videoBudgetBps = 10'000'000}, 2'000'000, 2'000'000},
        {"at least 24 kbps", {.videoBudgetBps = 1'000}, 2'000'000, 24'000},
    };
    for (const Budget& b : budgets)
        EXPECT_EQ(b.budget.withCap(b.ceiling), b.rate) << b.what;

    struct Tier {
        std::uint32_t estimate;
        int tier, edge;
    };
    // Each threshold is tested at its own value and one below, and the threshold itself belongs to
    // the higher tier. An edge of 0 means no scaling, as the sizes below show.
    for (const Tier& t : {Tier{0, 0, 640}, Tier{599'999, 0, 640}, Tier{600'000, 1, 960}, Tier{1'199'999, 1, 960},
                          Tier{1'200'000, 2, 1280}, Tier{2'499'999, 2, 1280}, Tier{2'500'000, 3, 0}}) {
        EXPECT_EQ(CameraTier(t.estimate), t.tier) << t.estimate;
        EXPECT_EQ(CameraTierEdge(t.tier), t.edge);
    }

    struct Size {
        int width, height, edge, outWidth, outHeight;
    };
    // The edge limits the longer side, so a portrait picture is bounded by its height. Results are
    // even and at least 2: 719 lines scale to 359.8 and become 358, and 3 lines scale to 1.5 and
    // become 2.
    for (const Size& z : {Size{1920, 1080, 960, 960, 540}, Size{1920, 1080, 0, 1920, 1080}, Size{1280, 720, 1280, 1280, 720},
                          Size{1080, 1920, 640, 360, 640}, Size{1000, 3, 500, 500, 2}, Size{1279, 719, 640, 640, 358}}) {
        int width = 0, height = 0;
        ScaledCameraSize(z.width, z.height, z.edge, width, height);
        EXPECT_EQ(width, z.outWidth) << z.width << "x" << z.height << " to " << z.edge;
        EXPECT_EQ(height, z.outHeight) << z.width << "x" << z.height << " to " << z.edge;
    }
}

// `count` pictures `every` seconds apart from `from`: the rate the encoder is made for after each.
std::vector<int> ratesOf(CameraPictureRate& rate, double from, int count, double every, int most = 30) {
    // The caller's rate object keeps its history between calls, so a later call has to start after
    // the last picture of the one before.
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(rate.picture(from + i * every, most));
    return out;
}

TEST(GuestLinkCameraBudget, TheEncoderIsMadeForTheRatePicturesReachItAt) {
    // Five a second of a camera told 30: after two slow windows of 2 s, the encoder is made for 5.
    CameraPictureRate slow;
    const auto rates = ratesOf(slow, 100, 26, 0.2);
    EXPECT_EQ(rates.back(), 5);
    // The first 19 pictures reach only 103.6 s, before a second window of 2 s can have ended.
    EXPECT_TRUE(std::all_of(rates.begin(), rates.begin() + 19, [](int r) { return r == 30; })) << "changed before two slow windows";
    // It speeds up again (40 a second): back to the camera's own rate, never above it.
    EXPECT_EQ(ratesOf(slow, 105.2, 240, 1.0 / 40).back(), 30);
    // A rate of 0 means that no measured rate replaces the camera's own.
    EXPECT_EQ(slow.rate(), 0);

    // 28 a second of 30 is near enough.
    CameraPictureRate steady;
    EXPECT_EQ(ratesOf(steady, 100, 600, 1.0 / 28).back(), 30);
    EXPECT_EQ(steady.rate(), 0);

    // One slow window alone changes nothing.
    CameraPictureRate once;
    ratesOf(once, 100, 61, 1.0 / 30);  // a window of 2 s at the camera's rate
    ratesOf(once, 102 + 1.0 / 30, 10, 0.2);
    // The slow pictures ran from about 102.03 to 103.83 s, so the window after them is back at
    // full speed and the slow count never reaches two.
    EXPECT_EQ(ratesOf(once, 104.1, 120, 1.0 / 30).back(), 30);
    EXPECT_EQ(once.rate(), 0);

    // Measured afresh when the camera comes back on.
    CameraPictureRate off;
    ratesOf(off, 100, 60, 0.1);
    EXPECT_EQ(off.rate(), 10);
    off.restart();
    // This picture comes 0.1 s after the last slow one, yet the answer is the camera's 30 at once,
    // because restart() dropped the measured 10.
    EXPECT_EQ(off.picture(106, 30), 30);
}

// Plain counters without a lock: the test reads them right after receive(), so it relies on the
// callback running before that call returns.
struct Blocks : KVGuestLinkDelegate {
    int frames = 0, blocks = 0;
    void onReturnAudio(const float*, std::int32_t count) override {
        frames += count;
        ++blocks;
    }
};

TEST(GuestLinkReturnSound, LateAndRepeatedPacketsDropShortGapsConcealed) {
    auto encoder = KVOpusEncoder::create(2, 64000);
    ASSERT_TRUE(encoder);
    // Two interleaved channels, hence two floats for each frame.
    std::vector<float> tone(2 * KVOpusEncoder::kFrames);
    for (int i = 0; i < KVOpusEncoder::kFrames; ++i)
        tone[2 * i] = tone[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
    const auto packet = encoder->encode(tone);
    ASSERT_TRUE(packet);

    struct Case {
        const char* what;
        std::vector<std::uint16_t> sequences;
        int blocks;  // decoded plus concealed
        std::uint32_t concealed, late;
    };
    // Distance is counted modulo 65536, so 65535 to 0 is one step and only the missing 1 is
    // concealed in that row. From 10 to 13, packets 11 and 12 are concealed, giving four blocks. A
    // gap of six is too long, so only the two real packets are heard. A step of 32768 still counts
    // as ahead, and 32769 as behind.
    const Case cases[] = {
        {"in order", {10, 11, 12}, 3, 0, 0},
        {"repeated", {10, 11, 11}, 2, 0, 1},
        {"behind", {10, 11, 9}, 2, 0, 1},
        {"two missing", {10, 13}, 4, 2, 0},
        {"five missing, the most concealed", {10, 16}, 7, 5, 0},
        {"six missing, not concealed", {10, 17}, 2, 0, 0},
        {"across the wrap", {65534, 65535, 0, 2}, 5, 1, 0},
        {"half the range ahead is new", {0, 32768}, 2, 0, 0},
        {"just past half is behind", {0, 32769}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReturnSoundReceiver receiver;
        Blocks out;
        // One encoded packet serves for every sequence number, since only the numbering decides
        // what is dropped or concealed.
        for (std::uint16_t sequence : c.sequences)
            receiver.receive(packet->data(), packet->size(), sequence, &out);
        EXPECT_EQ(out.blocks, c.blocks);
        EXPECT_EQ(out.frames, c.blocks * KVOpusEncoder::kFrames);
        // Late packets are counted here too: the repeated row has three packets but two blocks.
        EXPECT_EQ(receiver.counts().packets, c.sequences.size());
        EXPECT_EQ(receiver.counts().concealed, c.concealed);
        EXPECT_EQ(receiver.counts().late, c.late);
    }
}

} // namespace
} // namespace korvessa
