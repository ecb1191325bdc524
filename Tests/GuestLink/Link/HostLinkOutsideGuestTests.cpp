// A host link and an outside WebRTC guest (python3-aiortc) in a private Janus room. On a clean
// path the return mix goes out on its own sample clock, one packet's 960 samples a step,
// however unevenly the mix reaches the link. With the guest's own datagrams passing a poor path
// both ways (5 % lost, 150 +- 30 ms late): the guest's pictures wait for their repairs, and its
// sound waits with them, so that what the guest says and does at one moment reaches the studio
// together.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Support/OutsideGuest.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

double steadySeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// When the guest's marks reach the studio: its picture turning white, its tone starting.
struct Marks : KVHostLinkDelegate {
    test::Watch watch;
    std::vector<double> pictures, sounds;
    bool white = false, loud = false;
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const std::uint8_t* row = picture.plane(0).data() + (picture.height() / 2) * picture.bytesPerRow(0);
        const bool now = row[picture.width() / 2] > 128;  // the middle of the picture (luma or a colour)
        watch.update([&] {
            if (now && !white)
                pictures.push_back(steadySeconds());
            white = now;
        });
    }
    void onGuestAudio(const std::string&, const float* samples, std::int32_t frames) override {
        const double at = steadySeconds();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (std::fabs(samples[2 * i]) > 0.05f) {
                if (!loud)
                    watch.update([&] { sounds.push_back(at + i / 48000.0); });
                loud = true;
                quietFrames = 0;
            } else if (loud && ++quietFrames >= 480) {
                loud = false;  // silence only after 10 ms of it: a tone crosses zero on its way
            }
        }
    }
    int quietFrames = 0;
};

struct Roster : KVHostLinkDelegate {
    test::Watch watch;
    std::string first;  // the first guest's identifier
    void onRoster(const std::vector<KVLinkGuest>& guests) override {
        watch.update([&] {
            if (first.empty() && !guests.empty())
                first = guests.front().identifier;
        });
    }
};

TEST(HostLinkOutsideGuest, TheReturnMixStepsByEachPacketsSamples) {
    if (!test::OutsideGuest::available())
        GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto roster = std::make_shared<Roster>();
    auto host = KVHostLink::create(room);
    host->setDelegate(roster);
    host->start();
    auto guest = test::OutsideGuest::start({{"janus_ws", room.ws}, {"room", room.room}}, "Ada", "t1");
    ASSERT_TRUE(guest);
    ASSERT_TRUE(roster->watch.waitFor([&] { return !roster->first.empty(); }, 60s)) << gateway.log();
    std::string id;
    {
        std::lock_guard lock(roster->watch.mutex);
        id = roster->first;
    }
    // The mix in 10 ms blocks, as the audio desk hands them over: in step with real time, but
    // reaching the link a few milliseconds early or late.
    test::Paced mixer([&, sample = std::int64_t{0}, block = std::vector<float>()](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            test::toneBlock(block, 660, sample);
            host->submitReturnAudio(block.data(), 480, id);
        }
    });
    std::vector<long> steps;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (steps.size() < 400 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        steps.clear();
        for (const auto& second : guest->seconds())
            steps.insert(steps.end(), second.audioSteps.begin(), second.audioSteps.end());
    }
    ASSERT_GE(steps.size(), 400u) << "the return mix did not reach the guest\n" << gateway.log();
    std::map<long, int> counts;
    for (const long step : steps)
        ++counts[step];
    std::string all;
    for (const auto& [step, count] : counts)
        all += std::to_string(step) + " x" + std::to_string(count) + ", ";
    std::vector<long> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("return mix RTP steps (1st / 50th / 99th percentile): %ld / %ld / %ld of %zu\n", sorted[sorted.size() / 100],
                sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.size());
    EXPECT_EQ(counts[960], int(steps.size())) << all;
    guest.reset();
    host->stop();
}

TEST(HostLinkOutsideGuest, OnALossyPathTheGuestsSoundKeepsWithItsPicture) {
    if (!test::OutsideGuest::available())
        GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto marks = std::make_shared<Marks>();
    auto host = KVHostLink::create(room);
    host->setDelegate(marks);
    host->start();
    auto guest = test::OutsideGuest::start({{"janus_ws", room.ws}, {"room", room.room}}, "Ada", "t1", {.marks = true});
    ASSERT_TRUE(guest);
    ASSERT_TRUE(marks->watch.waitFor([&] { return marks->pictures.size() >= 2 && marks->sounds.size() >= 2; }, 60s))
        << gateway.log();

    // The path's trouble, and time for its repairs to be measured; then twenty marks.
    guest->trouble("loss 5 150 30");
    const double from = steadySeconds() + 10;
    ASSERT_TRUE(marks->watch.waitFor([&] {
        return std::count_if(marks->sounds.begin(), marks->sounds.end(), [&](double at) { return at > from; }) >= 20;
    }, 120s));
    std::vector<double> skews;
    {
        std::lock_guard lock(marks->watch.mutex);
        for (const double sound : marks->sounds) {
            if (sound <= from)
                continue;
            // The picture mark of the same moment: the nearest one, a mark every two seconds.
            const auto nearest = std::min_element(marks->pictures.begin(), marks->pictures.end(),
                                                  [&](double a, double b) { return std::fabs(a - sound) < std::fabs(b - sound); });
            if (nearest != marks->pictures.end() && std::fabs(*nearest - sound) < 1)
                skews.push_back(sound - *nearest);
        }
    }
    ASSERT_GE(skews.size(), 12u) << "the marks of the picture went missing";
    std::vector<double> sorted = skews;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::string all;
    for (const double skew : skews)
        all += std::to_string(int(std::lround(skew * 1000))) + " ";
    std::printf("the sound against its picture (ms, later positive): %s; median %.0f ms\n", all.c_str(), median * 1000);
    // Lip sync holds within a frame or two either way; unheld, the sound came a repair's round
    // trip (about half a second here) ahead of its picture.
    EXPECT_LT(std::fabs(median), 0.1) << all;
    guest.reset();
    host->stop();
}

} // namespace
} // namespace korvessa
