// The outgoing preview and the publisher, drawn off screen.

#include <gtest/gtest.h>

#include <QImage>

#include "Korvessa/CameraFeed/CameraPublisher.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/QtApplication.hpp"

using namespace korvessa;

namespace {

PixelBuffer solid(int width, int height, std::uint32_t bgra) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        for (int x = 0; x < width; ++x) row[x] = bgra;
    }
    return p;
}

TEST(OutgoingPreview, LetterboxesTheProgramOnBlackAndRelaysIt) {
    test::ensureApplication();
    DispatchQueue::bindMainThread();
    CameraPublisher publisher;
    OutgoingPreview& preview = publisher.preview();
    EXPECT_EQ(preview.toolTip(), QStringLiteral("Korvessa Virtual Camera"));
    preview.resize(400, 400);
    int relayed = 0;
    const Connection shownLink = preview.onShown.connect([&](const PixelBuffer&) { ++relayed; });
    const PixelBuffer program = solid(1920, 1080, 0xFF2080F0);
    preview.show(program);
    EXPECT_EQ(relayed, 1);
    EXPECT_EQ(preview.surface().plane(0).data(), program.plane(0).data()) << "shown without a copy";
    const QImage shot = preview.grab().toImage();
    ASSERT_EQ(shot.width(), 400);
    // 1920 x 1080 in 400 x 400: 400 x 225, from y 87.5 to 312.5.
    EXPECT_EQ(shot.pixelColor(200, 40), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(200, 360), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(200, 200), QColor(0x20, 0x80, 0xF0));
}

TEST(CameraPublisher, LiveFlagTellsOnlyChangesAndPermissionWordsAreFound) {
    test::ensureApplication();
    DispatchQueue::bindMainThread();
    CameraPublisher publisher;
    std::vector<bool> told;
    const Connection liveLink = publisher.onLive.connect([&](bool live) { told.push_back(live); });
    publisher.setLive(false);
    EXPECT_TRUE(told.empty()) << "not live: nothing to tell";
    publisher.setLive(true);
    publisher.setLive(true);
    EXPECT_EQ(told, std::vector<bool> {true});

    const struct {
        const char* message;
        bool denied;
    } cases[] = {{"The user declined screen capture", true},
                 {"Permission to record was refused", true},
                 {"TCC blocked the request", true},
                 {"access DENIED", true},
                 {"The stream stopped", false}};
    for (const auto& c : cases) EXPECT_EQ(CameraPublisher::permissionDenied(c.message), c.denied) << c.message;
}

} // namespace
