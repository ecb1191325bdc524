#include "KorvessaCamera/FrameBusFile.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> solid(int width, int height, std::size_t stride, std::uint32_t pixel) {
    std::vector<std::uint8_t> bytes(stride * static_cast<std::size_t>(height), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 4; ++b) bytes[stride * y + x * 4 + b] = static_cast<std::uint8_t>(pixel >> (8 * b));
    return bytes;
}

} // namespace

TEST(FrameBusFile, WriterMakesAPrivateFileAtItsFinalSize) {
    const fs::path path = test::makeTempDir("bus") / "korvessa-camera.bus";
    FrameWriter writer(path);
    ASSERT_TRUE(writer.open());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), FrameWriter::fileLength());
    EXPECT_GE(FrameWriter::fileLength(), FrameBus::busCapacity);
    EXPECT_EQ(FrameWriter::fileLength() % static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 0u);
    // Opening again (a second start) keeps the same file and works.
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(writer.isOpen());
}

TEST(FrameBusFile, ReaderSeesWhatTheWriterWrote) {
    const fs::path path = test::makeTempDir("bus") / "korvessa-camera.bus";
    FrameWriter writer(path);
    FrameReader reader(path);
    EXPECT_FALSE(reader.latest());  // no file yet
    ASSERT_TRUE(writer.open());
    EXPECT_FALSE(reader.latest());  // a file of zeros holds no frame (mapped again next time)

    // Packed rows go in one piece; padded rows (1366 wide in 5632-byte rows) row by row.
    struct Case {
        int width, height;
        std::size_t stride;
        std::uint32_t pixel;
    };
    const Case cases[] = {{1920, 1080, 7680, 0xFF112233}, {1366, 768, 5632, 0xFF445566}, {3840, 2160, 15360, 0x80FFFFFF}};
    std::uint64_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto bytes = solid(c.width, c.height, c.stride, c.pixel);
        ASSERT_TRUE(writer.write(bytes, c.width, c.height, c.stride, 25));
        const auto frame = reader.latest();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->header.width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(frame->header.height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(frame->header.fps, 25u);
        EXPECT_EQ(frame->header.sequence, ++sequence);
        ASSERT_EQ(frame->pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
        const auto expected = solid(c.width, c.height, static_cast<std::size_t>(c.width) * 4, c.pixel);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame->pixels.begin()));
    }
}

// Once the sink carries the pictures, the file's picture goes: a reader finds none, the memory
// under it is given back (the file lives in memory, as the runtime folder does), and the next
// write fills it again.
TEST(FrameBusFile, AReleasedPictureGivesBackItsMemoryUntilTheNextWrite) {
    // In memory where the machine has a tmpfs, as the runtime folder is.
    const bool shm = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0;
    const fs::path folder = shm ? fs::path("/dev/shm") / ("korvessa-bus-" + std::to_string(::getpid())) : test::makeTempDir("bus");
    fs::create_directories(folder);
    const fs::path path = folder / "korvessa-camera.bus";
    auto held = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
    };
    FrameWriter writer(path);
    FrameReader reader(path);
    ASSERT_TRUE(writer.open());
    const auto bytes = solid(1920, 1080, 7680, 0xFF112233);
    ASSERT_TRUE(writer.write(bytes, 1920, 1080, 7680, 30));
    ASSERT_TRUE(reader.latest());
    EXPECT_GE(held(), bytes.size());

    writer.release();
    EXPECT_FALSE(reader.latest());
    // A filesystem that cannot punch holes keeps the pages; the header still says none.
    UniqueFd probe(::open(path.c_str(), O_RDWR));
    const bool punches = probe && ::fallocate(probe.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    if (punches || shm) {
        EXPECT_LT(held(), std::size_t {64 * 1024});
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), FrameWriter::fileLength()) << "a reader's mapping must keep its pages";
    writer.release();  // twice is nothing

    const auto again = solid(1280, 720, 5120, 0xFF445566);
    ASSERT_TRUE(writer.write(again, 1280, 720, 5120, 30));
    const auto frame = reader.latest();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.width, 1280u);
    EXPECT_EQ(frame->header.sequence, 2u);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), frame->pixels.begin()));
    if (shm) fs::remove_all(folder);
}

TEST(FrameBusFile, WriterRefusesSizesTheFileCannotHold) {
    const fs::path path = test::makeTempDir("bus") / "korvessa-camera.bus";
    FrameWriter writer(path);
    const auto bytes = solid(16, 16, 64, 0);
    EXPECT_FALSE(writer.write(bytes, 16, 16, 64, 30));  // not open
    ASSERT_TRUE(writer.open());
    const auto wide = solid(4096, 2, 4096 * 4, 0);
    EXPECT_FALSE(writer.write(wide, 4096, 2, 4096 * 4, 30));
    EXPECT_FALSE(writer.write(bytes, 16, 0, 64, 30));
    EXPECT_FALSE(writer.write(bytes, 16, 16, 32, 30));  // rows shorter than the width
    EXPECT_FALSE(writer.write(std::span(bytes).first(100), 16, 16, 64, 30));  // too few bytes
    EXPECT_EQ(writer.sequence(), 0u);
    EXPECT_FALSE(FrameReader(path).latest());
}

TEST(FrameBusFile, ReaderRefusesBadHeadersAndShortFilesWithoutFaulting) {
    const fs::path dir = test::makeTempDir("bus");
    const fs::path path = dir / "korvessa-camera.bus";
    FrameWriter writer(path);
    ASSERT_TRUE(writer.open());
    FrameReader reader(path);

    auto poke = [&](std::uint32_t width, std::uint32_t height) {
        FrameBus::Header h;
        h.magic = FrameBus::busMagic;
        h.width = width;
        h.height = height;
        h.sequence = 7;
        std::uint8_t bytes[FrameBus::busHeaderSize] {};
        FrameBus::encodeHeader(h, bytes);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    };
    for (auto [w, h] : {std::pair {0u, 1080u}, {4000u, 3000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        poke(w, h);
        EXPECT_FALSE(reader.latest()) << w << "x" << h;
    }
    poke(64, 64);
    ASSERT_TRUE(reader.latest());

    // Someone cuts the file short under the mapping: no frame, and no fault.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_FALSE(reader.latest());
    EXPECT_FALSE(reader.isMapped());
    // A link in place of the file is not followed.
    const fs::path target = dir / "elsewhere.bus";
    fs::rename(path, target);
    fs::create_symlink(target, path);
    EXPECT_FALSE(FrameReader(path).latest());
}
