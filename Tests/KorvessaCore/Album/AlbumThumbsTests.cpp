// The album's thumbnails: keys and file names, newest requests first, cancelled requests never
// run, JPEG or PNG on disk by transparency, failures tried once, movie frames, and the trim.

#include "KorvessaCore/Album/AlbumThumbs.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QImageReader>

#include <fstream>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

AlbumEntry entryFor(const fs::path& path, AlbumKind kind = AlbumKind::photo) {
    AlbumEntry e;
    e.path = path.string();
    e.kind = kind;
    e.modified = 1700000000.9;
    e.size = static_cast<std::int64_t>(fs::file_size(path));
    return e;
}

std::string formatOf(const fs::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    return reader.format().toStdString();
}

TEST(AlbumThumbs, KeysNamesAndGrabTimes) {
    AlbumEntry e;
    e.path = "/p/a.jpg";
    e.modified = 1700000000.9;
    e.size = 42;
    EXPECT_EQ(AlbumThumbs::key(e), "/p/a.jpg|1700000000|42");
    EXPECT_EQ(AlbumThumbs::hash(""), 14695981039346656037ull);
    EXPECT_EQ(AlbumThumbs::hash("a"), 0xaf63dc4c8601ec8cull);
    AlbumThumbs thumbs(test::makeTempDir("thumbs"), 1);
    const auto name = thumbs.fileFor(AlbumThumbs::key(e)).filename().string();
    EXPECT_LE(name.size(), 16u + 6u);
    EXPECT_EQ(name.substr(name.size() - 6), ".thumb");
    EXPECT_EQ(AlbumThumbs::workerLimit(2), 4);
    EXPECT_EQ(AlbumThumbs::workerLimit(10), 10);
    const struct { double duration, at; } rows[] = {{1, 0}, {30, 3}, {600, 5}, {std::nan(""), 0}, {INFINITY, 0}, {2, 0}};
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(AlbumThumbs::grabTime(row.duration), row.at) << row.duration;
}

TEST(AlbumThumbs, MakesStoresAndServesNewestFirst) {
    DispatchQueue::main();
    const auto folder = test::makeTempDir("pictures");
    const auto cache = test::makeTempDir("cache");
    QImage opaque(2000, 1000, QImage::Format_RGB32);
    opaque.fill(Qt::blue);
    ASSERT_TRUE(opaque.save(QString::fromStdString((folder / "wide.png").string())));
    QImage clear(100, 300, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ASSERT_TRUE(clear.save(QString::fromStdString((folder / "clear.png").string())));
    { std::ofstream(folder / "broken.jpg") << "not a picture"; }

    AlbumThumbs thumbs(cache, 1);
    std::vector<std::string> order;
    std::map<std::string, std::optional<QImage>> answers;
    auto ask = [&](const fs::path& p, AlbumKind kind = AlbumKind::photo) {
        return thumbs.request(entryFor(p, kind), [&, name = p.filename().string()](std::optional<QImage> image) {
            order.push_back(name);
            answers[name] = image;
        });
    };
    // The one worker is busy with the first; the rest start newest first, cancelled ones never.
    ask(folder / "wide.png");
    ask(folder / "clear.png");
    auto dropped = ask(folder / "broken.jpg");
    dropped->cancelled = true;
    ask(folder / "broken.jpg");
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return order.size() == 3; }, 30s));
    EXPECT_FALSE(DispatchQueue::main().drainUntil([&] { return order.size() > 3; }, 300ms));
    // The worker's first pick is whichever request was newest when it woke, which may come
    // before the others are asked; those then go newest first.
    const std::map<std::string, int> asked {{"wide.png", 0}, {"clear.png", 1}, {"broken.jpg", 2}};
    for (std::size_t i = 2; i < order.size(); ++i)
        EXPECT_GT(asked.at(order[i - 1]), asked.at(order[i])) << order[0] << ", " << order[1] << ", " << order[2];
    ASSERT_TRUE(answers["wide.png"]);
    EXPECT_EQ(answers["wide.png"]->size(), QSize(512, 256));
    EXPECT_EQ(answers["clear.png"]->size(), QSize(100, 300));
    EXPECT_FALSE(answers["broken.jpg"]);
    EXPECT_EQ(formatOf(thumbs.fileFor(AlbumThumbs::key(entryFor(folder / "wide.png")))), "jpeg");
    EXPECT_EQ(formatOf(thumbs.fileFor(AlbumThumbs::key(entryFor(folder / "clear.png")))), "png");
    EXPECT_FALSE(fs::exists(thumbs.fileFor(AlbumThumbs::key(entryFor(folder / "broken.jpg")))));
    for (const auto& e : fs::directory_iterator(cache)) EXPECT_EQ(e.path().extension(), ".thumb");  // no temporary left
    EXPECT_TRUE(thumbs.cached(entryFor(folder / "wide.png")));

    // A new service reads the disk cache; a replaced file (new key) is tried again.
    AlbumThumbs again(cache, 2);
    const auto wide = entryFor(folder / "wide.png");
    fs::remove(folder / "wide.png");  // only the disk cache has it now
    std::optional<std::optional<QImage>> fromDisk;
    again.request(wide, [&](std::optional<QImage> image) { fromDisk = image; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return fromDisk.has_value(); }, 20s));
    ASSERT_TRUE(*fromDisk);
    EXPECT_EQ((*fromDisk)->size(), QSize(512, 256));
    fromDisk.reset();
    QImage small(50, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(QString::fromStdString((folder / "broken.jpg").string()), "JPEG"));
    auto fixed = entryFor(folder / "broken.jpg");
    fixed.modified += 10;
    again.request(fixed, [&](std::optional<QImage> image) { fromDisk = image; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return fromDisk.has_value(); }, 20s));
    ASSERT_TRUE(*fromDisk);
    EXPECT_EQ((*fromDisk)->size(), QSize(50, 50));
}

TEST(AlbumThumbs, MovieFramesAndOversizedPictures) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto folder = test::makeTempDir("clips");
    const auto clip = folder / "clip.mov";
    ASSERT_EQ(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=1280x720:d=3", "-c:v", "libx264",
                                 clip.string()})->status, 0);
    const auto image = AlbumThumbs::clipThumbnail(clip.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(512, 288));
    // A PNG whose header claims 100000 x 100000 is refused before any decoding.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    const auto huge = folder / "huge.png";
    ASSERT_TRUE(tiny.save(QString::fromStdString(huge.string())));
    std::fstream f(huge, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char size[8] = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0};
    f.seekp(16);
    f.write(reinterpret_cast<const char*>(size), 8);
    f.close();
    EXPECT_FALSE(AlbumThumbs::photoThumbnail(huge.string()));
}

TEST(AlbumThumbs, TrimDeletesLeastRecentlyUsedDownBelowTheMark) {
    const auto folder = test::makeTempDir("trim");
    for (int i = 0; i < 16; ++i) {
        const auto p = folder / (std::to_string(i) + ".thumb");
        std::ofstream(p) << std::string(100, 'x');
        const std::string when = "@" + std::to_string(1600000000 + (i * 7) % 16 * 10);
        ASSERT_EQ(ChildProcess::run({"touch", "-a", "-d", when, p.string()})->status, 0);
    }
    AlbumThumbs::trim(folder, 1600, 1000);  // exactly at the mark: left alone
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 16);
    AlbumThumbs::trim(folder, 1500, 1000);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 9);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fs::exists(folder / (std::to_string(i) + ".thumb")), (i * 7) % 16 >= 7) << i;
}

} // namespace
} // namespace korvessa
