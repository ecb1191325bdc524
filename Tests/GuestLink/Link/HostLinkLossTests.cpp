// A host link and a guest link through a private Janus gateway whose sending is squeezed into
// a short queue: bursts (key frames above all) lose packets on the way to both receivers. The
// receivers ask for them again in time for the gateway to still hold them, so nearly every
// picture follows the one before it, both ways, and none is broken.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

struct Studio : KVHostLinkDelegate {
    test::PictureNumbers camera;
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override { camera.add(picture); }
};

struct Viewer : KVGuestLinkDelegate {
    test::PictureNumbers program;
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override { program.add(picture); }
};

TEST(HostLinkLoss, LostPacketsAreAskedForAgainAndRepairedBothWays) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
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

    // Both ways running first, then the squeeze.
    ASSERT_TRUE(studio->camera.atLeast(30)) << gateway.log();
    ASSERT_TRUE(viewer->program.atLeast(30)) << gateway.log();
    ASSERT_TRUE(gateway.limitGatewaySending(4000, 6000)) << gateway.error();
    const std::size_t from[2] = {studio->camera.count(), viewer->program.count()};
    ASSERT_TRUE(studio->camera.atLeast(from[0] + 300)) << gateway.log();
    ASSERT_TRUE(viewer->program.atLeast(from[1] + 300)) << gateway.log();
    const long drops = gateway.gatewayDrops();
    EXPECT_GT(drops, 0) << "the squeeze lost nothing, so nothing was repaired";

    for (auto [what, numbers, start] : {std::tuple{"the guest's camera at the host", &studio->camera, from[0]},
                                        std::tuple{"the program at the guest", &viewer->program, from[1]}}) {
        std::vector<int> steps = numbers->steps();
        steps.erase(steps.begin(), steps.begin() + std::ptrdiff_t(start));
        const long following = std::count(steps.begin(), steps.end(), 1);
        EXPECT_EQ(test::PictureNumbers::broken(steps), 0) << what;
        EXPECT_GE(following * 100, long(steps.size()) * 90) << what << ": " << following << " of " << steps.size() << " follow on";
        std::printf("%s: %ld of %zu follow on, %ld skips, %ld packets lost\n", what, following, steps.size(),
                    test::PictureNumbers::skips(steps), drops);
    }
    guest->stop();
    host->stop();
}

} // namespace
} // namespace korvessa
