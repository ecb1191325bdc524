// A HEIC still made by libheif's own encoder (heif-enc) reads back through the still store.

#include "Korvessa/Guests/GuestStillStore.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

using namespace korvessa;

TEST(GuestStillHeif, AHeicStillIsReadThroughLibheif) {
    if (!test::haveProgram("heif-enc")) GTEST_SKIP() << "heif-enc missing";
    test::ensureApplication();
    const auto folder = test::makeTempDir("heic");
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(30, 160, 60));
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "still.png").string())));
    const auto made = ChildProcess::run({"heif-enc", "-q", "90", "-o", (folder / "still.heic").string(), (folder / "still.png").string()});
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "not started");

    // As the host picks the file for a guest's still.
    const auto decoded = GuestStillImage::read(folder / "still.heic");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(96, 64));
    const QColor middle = decoded->pixelColor(48, 32);
    EXPECT_NEAR(middle.red(), 30, 12);
    EXPECT_NEAR(middle.green(), 160, 12);
    EXPECT_NEAR(middle.blue(), 60, 12);

    // Kept by the store, it is written as a JPEG like any other still.
    GuestStillStore store(folder / "stills");
    std::filesystem::create_directories(folder / "stills");
    store.save(*decoded, "Ana");
    std::string jpeg;
    ASSERT_TRUE(Paths::readFile(folder / "stills" / "416e61.jpg", jpeg));
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
}
