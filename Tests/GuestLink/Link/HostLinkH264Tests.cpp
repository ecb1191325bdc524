// A guest that sends H.264 (no H.265 encoder here: the test runs with KORVESSA_FORCE_H264) and
// starts its camera at once, before its publisher has joined: the host decodes its pictures.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

struct Studio : KVHostLinkDelegate {
    test::Watch watch;
    std::vector<int> numbers;
    std::pair<int, int> size;
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const int number = test::readPictureNumber(picture);
        watch.update([&] {
            numbers.push_back(number);
            size = {picture.width(), picture.height()};
        });
    }
};

TEST(HostLinkH264, AnEarlyCameraIsSentInTheCodecThePublisherOffers) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    ASSERT_NE(std::getenv("KORVESSA_FORCE_H264"), nullptr);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();

    auto guest = KVGuestLink::create(room, "Ada", "tag-Ada");
    guest->setCameraFormats("320x240@30");
    guest->start();
    test::Camera camera(guest);  // pictures from the first moment, before the link is live

    EXPECT_TRUE(studio->watch.waitFor([&] { return studio->numbers.size() >= 45; }, std::chrono::seconds(90))) << gateway.log();
    std::lock_guard lock(studio->watch.mutex);
    EXPECT_EQ(studio->size, std::pair(test::kCameraWidth, test::kCameraHeight));
    for (std::size_t i = 1; i < studio->numbers.size(); ++i)
        EXPECT_GT(studio->numbers[i], studio->numbers[i - 1]) << "at " << i;
}

} // namespace
} // namespace korvessa
