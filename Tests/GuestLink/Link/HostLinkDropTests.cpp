// A host link and a guest link through a private Janus gateway while every receiver drops
// 5 % of its video packets (KORVESSA_LINK_DROP_PCT, set for this program). A dropped packet
// stays dropped, retransmitted or not, so each hole is asked for, given up and a key frame
// asked for (a PLI and the display's key counter): the gateway counts the NACKs and passes the
// PLIs on, pictures come back within a second and keep coming both ways, in order, none
// decoded against a lost reference. An outside guest whose losses cannot be repaired is asked
// for less, and never for more while they last.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/RtpReorder.hpp"
#include "Support/OutsideGuest.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

struct Studio : KVHostLinkDelegate {
    test::PictureNumbers camera;
    std::mutex mutex;
    std::string guest;  // the feed the pictures come from
    void onGuestPicture(const std::string& id, const PixelBuffer& picture) override {
        {
            std::lock_guard lock(mutex);
            guest = id;
        }
        camera.add(picture);
    }
};

struct Viewer : KVGuestLinkDelegate {
    test::PictureNumbers program;
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override { program.add(picture); }
};

TEST(HostLinkDrop, PicturesKeepComingInOrderWithoutBrokenOnes) {
    ASSERT_EQ(RtpReorder::DropPercent(), 5) << "KORVESSA_LINK_DROP_PCT is set by the test's environment";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true, .admin = true, .debugLevel = 5});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    test::Paced program([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture)
            host->submitProgram(test::numberedPicture(test::kCameraWidth, test::kCameraHeight, 30, picture % 4096),
                                MediaTime{picture, 30});
    });
    auto viewer = std::make_shared<Viewer>();
    auto guest = KVGuestLink::create(room, "Ada", "t1");
    guest->setDelegate(viewer);
    guest->start();
    test::Camera camera(guest);

    // Enough holes on each side for the median and for a picture decoded against a lost one
    // to show: a dozen each (a 5 % drop gives one about every ten pictures that arrive).
    ASSERT_TRUE(studio->camera.atLeast(150, 12)) << gateway.log();
    ASSERT_TRUE(viewer->program.atLeast(150, 12)) << gateway.log();
    for (auto [what, numbers] : {std::pair{"the guest's camera at the host", &studio->camera},
                                 std::pair{"the program at the guest", &viewer->program}}) {
        const std::vector<int> steps = numbers->steps();
        const long skips = test::PictureNumbers::skips(steps);
        EXPECT_EQ(test::PictureNumbers::broken(steps), 0) << what << ": a picture out of order or decoded against a lost one";
        EXPECT_GT(skips, 0) << what << ": no hole was ever given up, so nothing was dropped";
        // After a hole is given up, pictures come back with the next key frame: within a
        // second of sent pictures, typically.
        std::vector<int> holes;
        std::copy_if(steps.begin(), steps.end(), std::back_inserter(holes), [](int step) { return step > 1; });
        std::sort(holes.begin(), holes.end());
        const int median = holes.empty() ? 0 : holes[holes.size() / 2];
        EXPECT_LE(median, 30) << what << ": pictures came back " << median << " pictures after a hole, in the median";
        std::printf("%s: %zu pictures, %ld holes skipped, median skip %d, longest %d\n", what, steps.size() + 1, skips,
                    median, holes.empty() ? 0 : holes.back());
    }
    // What the gateway saw of it: our NACKs (its admin counters) and our picture loss
    // indications, each of which it passes to the publisher as a key-frame request.
    // The guest's subscription carries its sound too: its NACKs must still count on the video.
    const test::PrivateJanus::Feedback programFeedback = gateway.feedback("__prog__");
    const test::PrivateJanus::Feedback cameraFeedback = gateway.feedback("Ada\x1F");
    const std::size_t pli = gateway.logLines({"PLI from subscriber sending PLI to"});
    const std::size_t programPli = gateway.logLines({"PLI from subscriber sending PLI to", "__prog__)"});
    EXPECT_GT(programFeedback.nacksReceived, 0) << gateway.error();
    EXPECT_GT(cameraFeedback.nacksReceived, 0) << gateway.error();
    EXPECT_GT(programPli, 0u) << "the guest never asked the program for a key frame";
    EXPECT_GT(pli - programPli, 0u) << "the host never asked the guest's camera for a key frame";
    std::printf("the gateway: for the program %ld NACKs and %zu PLIs received, for the guest's camera %ld and %zu\n",
                programFeedback.nacksReceived, programPli, cameraFeedback.nacksReceived, pli - programPli);
    // Beside the PLIs, each side raised its key counter in its display for the other to read.
    std::string name, tag, formats, net, monitor, key;
    SplitDisplay(guest->display(), name, tag, &formats, &net, &monitor, &key);
    EXPECT_GT(ReadDisplayKey(key), 0) << "the guest's display never asked the program for a key frame";
    const std::string guestId = [&] {
        std::lock_guard lock(studio->mutex);
        return studio->guest;
    }();
    int edge = 0, fps = 0, shortEdge = 0;
    EncoderWish encoderWish;
    MonitorWish monitorWish;
    QualityWish qualityWish;
    ASSERT_TRUE(IsReturnDisplay(host->returnDisplay(guestId), guestId, edge, fps, shortEdge, encoderWish, monitorWish, qualityWish));
    EXPECT_GT(monitorWish.key, 0) << "the return display never asked the guest's camera for a key frame";
    std::printf("key counters: the guest's %d, the host's for the guest %d\n", ReadDisplayKey(key), monitorWish.key);
    guest->stop();
    host->stop();
}

// An outside guest (python3-aiortc) whose pictures lose 5 % of their packets at the studio,
// past repair: the studio lowers the camera budget it wishes of that guest, edge first and then
// bitrate, never raises it while the losses last, and the guest's encoder follows the wish.
TEST(HostLinkDrop, AGuestWhoseLossesCannotBeRepairedIsAskedForLess) {
    if (!test::OutsideGuest::available())
        GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    auto guest = test::OutsideGuest::start({{"janus_ws", room.ws}, {"room", room.room}}, "Ada", "t1");
    ASSERT_TRUE(guest);
    ASSERT_TRUE(studio->camera.atLeast(30)) << gateway.log();
    // Read from the guest's side, each second: the wish it had and the bitrate its encoder ran
    // at. Until the wish came down, then 20 s more of losses.
    std::vector<test::OutsideGuest::Second> seconds;
    const auto wishes = [&] {
        seconds.clear();
        for (const auto& second : guest->seconds())
            if (second.wishKbps > 0)
                seconds.push_back(second);
    };
    const auto lowered = [&] {
        wishes();
        return !seconds.empty() && seconds.back().wishKbps < seconds.front().wishKbps;
    };
    EXPECT_TRUE(studio->camera.watch.waitFor([&] { return lowered(); }, 90s));
    studio->camera.watch.waitFor([] { return false; }, 20s);
    wishes();
    ASSERT_GE(seconds.size(), 20u) << "the guest had no wish of the studio";
    std::string steps;
    for (std::size_t i = 0; i < seconds.size(); ++i)
        if (i == 0 || seconds[i].wishKbps != seconds[i - 1].wishKbps)
            steps += std::to_string(seconds[i].wishKbps) + " kbps at " + std::to_string(seconds[i].second - seconds[0].second) + " s; ";
    std::printf("the guest's wish: %s\n", steps.c_str());
    for (std::size_t i = 1; i < seconds.size(); ++i)
        EXPECT_LE(seconds[i].wishKbps, seconds[i - 1].wishKbps) << "raised while the losses last: " << steps;
    EXPECT_LT(seconds.back().wishKbps, seconds.front().wishKbps) << steps;
    EXPECT_EQ(seconds.back().bitrate, seconds.back().wishKbps * 1000) << "the guest's encoder did not take the wish";
    guest.reset();
    host->stop();
}

} // namespace
} // namespace korvessa
