// A host link and a guest link through a private Janus gateway while every receiver drops
// 5 % of its video packets (KORVESSA_LINK_DROP_PCT, set for this program). A dropped packet
// stays dropped, retransmitted or not, so each hole is given up and a key frame asked for:
// pictures keep coming both ways, in order, and none decoded against a lost reference.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/RtpReorder.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

struct Studio : KVHostLinkDelegate {
    test::PictureNumbers camera;
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override { camera.add(picture); }
};

struct Viewer : KVGuestLinkDelegate {
    test::PictureNumbers program;
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override { program.add(picture); }
};

TEST(HostLinkDrop, PicturesKeepComingInOrderWithoutBrokenOnes) {
    ASSERT_EQ(RtpReorder::DropPercent(), 5) << "KORVESSA_LINK_DROP_PCT is set by the test's environment";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    if (!gateway.start()) {
        if (gateway.error().rfind("ip netns failed: ", 0) == 0 && gateway.error().find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine allows no network namespaces: " << gateway.error();
        FAIL() << gateway.error();
    }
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

    ASSERT_TRUE(studio->camera.atLeast(300)) << gateway.log();
    ASSERT_TRUE(viewer->program.atLeast(300)) << gateway.log();
    for (auto [what, numbers] : {std::pair{"the guest's camera at the host", &studio->camera},
                                 std::pair{"the program at the guest", &viewer->program}}) {
        const std::vector<int> steps = numbers->steps();
        const long skips = test::PictureNumbers::skips(steps);
        EXPECT_EQ(test::PictureNumbers::broken(steps), 0) << what << ": a picture out of order or decoded against a lost one";
        EXPECT_GT(skips, 0) << what << ": no hole was ever given up, so nothing was dropped";
        std::printf("%s: %zu pictures, %ld holes skipped, longest skip %d\n", what, steps.size() + 1, skips,
                    steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()));
    }
    guest->stop();
    host->stop();
}

} // namespace
} // namespace korvessa
