// The graphics folder on a small disk: an import the disk cannot hold leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <QImage>

#include "StoreFixture.hpp"
#include "Support/PrivateMounts.hpp"

namespace korvessa {
namespace {

namespace fs = std::filesystem;

// Before main, while the process has one thread.
const std::string privateMounts = test::enterPrivateMounts();

TEST(GraphicsStoreDisk, AnImportTooLargeForTheDiskLeavesNoPartOfItsFile) {
    ASSERT_EQ(privateMounts, "");
    test::DrivenStore d;
    auto& store = *d.store;
    const fs::path folder = d.dir / "Graphics";
    fs::create_directories(folder);
    ASSERT_EQ(test::mountSmallDisk(folder, 256 << 10), "");
    {
        std::ofstream big(d.dir / "big.mov", std::ios::binary);
        big << std::string(1 << 20, 'v');
        std::ofstream(d.dir / "small.png", std::ios::binary) << std::string(1000, 'p');
    }
    EXPECT_FALSE(store.importFile(d.dir / "big.mov"));
    EXPECT_TRUE(fs::is_empty(folder)) << "the part that was copied is still on the full disk";
    // A picture background made at the canvas size, too large for the disk as well.
    QImage noise(800, 450, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random() | 0xFF000000u);
    ASSERT_TRUE(noise.save(QString::fromStdString((d.dir / "noise.png").string())));
    ASSERT_GT(fs::file_size(d.dir / "noise.png"), 256u << 10);
    EXPECT_FALSE(store.importStill(d.dir / "noise.png", {800, 450}));
    EXPECT_TRUE(fs::is_empty(folder)) << "the part of the picture that was written is still on the full disk";
    // The room it would have kept takes the next picture.
    auto small = store.importFile(d.dir / "small.png");
    ASSERT_TRUE(small);
    EXPECT_TRUE(store.fileExists(*small));
    EXPECT_EQ(fs::file_size(folder / *small), 1000u);
    test::unmount(folder);
}

} // namespace
} // namespace korvessa
