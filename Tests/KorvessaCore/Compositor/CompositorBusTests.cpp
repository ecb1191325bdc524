// The frame-bus file the main program writes while its camera's sink is closed, read back by an
// independent reader and refused by the camera service's reader when damaged.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <QPainter>

#include "CompositorTestSupport.hpp"
#include "KorvessaCamera/FrameBusFile.hpp"
#include "Platform/ChildProcess.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

TEST_F(CompositorTest, ClosedSinkWritesTheFrameBusAtMostEvery450ms) {
    make();
    ShowJob j = baseJob("bus");
    QImage picture(W, H, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter(&picture).fillRect(0, 0, W / 2, H / 2, QColor(200, 100, 50));  // top-left quadrant
    j.backgroundImage = picture;
    setJob(j);
    compositor->start(W, H, 30);
    compositor->start(W, H, 30);  // twice: still one mapping
    waitFrames(2);
    const auto first = compositor->busWrites();
    EXPECT_GE(first, 1u) << "the first frame goes to the bus at once";
    drainFor(1.6);
    compositor->stop();
    drainFor(0.2);
    const auto writes = compositor->busWrites();
    EXPECT_GE(writes - first, 2u);
    EXPECT_LE(writes - first, 4u) << "at most one write per 0.45 s";
    EXPECT_GE(sink->opens, 1) << "the sink was asked to open";

    std::ifstream maps("/proc/self/maps");
    int mappings = 0;
    for (std::string line; std::getline(maps, line);) mappings += line.find(busFile.string()) != std::string::npos;
    EXPECT_EQ(mappings, 1);

    struct stat st {};
    ASSERT_EQ(::stat(busFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_GE(static_cast<std::size_t>(st.st_size), FrameBus::busCapacity);

    // An independent reader: the header's fields and pixels straight from the file.
    const fs::path script = makeTempDir("reader") / "read_bus.py";
    std::ofstream(script) << R"PY(import struct, sys
data = open(sys.argv[1], "rb").read()
magic, width, height, fps, sequence, reserved = struct.unpack_from("<4sIIIQI", data, 0)
assert magic == b"GTVK", magic
assert 32 + width * height * 4 <= len(data)
def pixel(x, y):
    b, g, r, a = data[32 + (y * width + x) * 4: 36 + (y * width + x) * 4]
    return r, g, b, a
print(width, height, fps, sequence, reserved, *pixel(10, 10), *pixel(300, 170))
)PY";
    auto result = ChildProcess::run({"/usr/bin/python3", script.string(), busFile.string()});
    ASSERT_TRUE(result && result->status == 0) << (result ? result->err : "python did not start");
    std::istringstream fields(result->out);
    std::uint64_t width, height, fps, sequence, reserved;
    int r1, g1, b1, a1, r2, g2, b2, a2;
    fields >> width >> height >> fps >> sequence >> reserved >> r1 >> g1 >> b1 >> a1 >> r2 >> g2 >> b2 >> a2;
    EXPECT_EQ(width, static_cast<std::uint64_t>(W));
    EXPECT_EQ(height, static_cast<std::uint64_t>(H));
    EXPECT_EQ(fps, 30u);
    EXPECT_EQ(sequence, writes) << "consecutive sequence numbers from 1";
    EXPECT_EQ(reserved, 0u);
    EXPECT_NEAR(r1, 200, 3);
    EXPECT_NEAR(g1, 100, 3);
    EXPECT_NEAR(b1, 50, 3);
    EXPECT_EQ(a1, 255);
    EXPECT_EQ(r2 + g2 + b2, 0);

    // The camera service's reader takes the file; cut short or naming an oversized picture, it
    // is refused without touching pixels.
    FrameReader reader(busFile);
    auto latest = reader.latest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->header.width, static_cast<std::uint32_t>(W));
    const fs::path broken = busFile.parent_path() / "broken.bus";
    fs::copy_file(busFile, broken);
    fs::resize_file(broken, FrameBus::busCapacity - 4096);
    EXPECT_FALSE(FrameReader(broken).latest()) << "truncated";
    fs::resize_file(broken, FrameBus::busCapacity);
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t> {4096, 2160}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {3840, 2161}}) {
        std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4);
        const std::uint8_t le[8] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
                                    static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                    static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
        file.write(reinterpret_cast<const char*>(le), 8);
        file.close();
        EXPECT_FALSE(FrameReader(broken).latest()) << w << "x" << h;
    }
}

// Once the sink takes the pictures the camera service no longer reads the bus: its picture goes
// (the file lives in memory), and a sink that closes again has the bus written again.
TEST_F(CompositorTest, TheBusGivesBackItsPictureWhileTheSinkTakesThePictures) {
    make();
    setJob(baseJob("bus"));
    compositor->start(W, H, 30);
    auto waitUntil = [&](auto done) {
        for (int i = 0; i < 100 && !done(); ++i) drainFor(0.05);
        return done();
    };
    auto held = [&] {
        struct stat st {};
        return ::stat(busFile.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
    };
    FrameReader reader(busFile);
    ASSERT_TRUE(waitUntil([&] { return reader.latest().has_value(); })) << "the closed sink's pictures go to the bus";
    EXPECT_GE(held(), static_cast<std::size_t>(W) * H * 4);

    sink->accepts = true;
    ASSERT_TRUE(waitUntil([&] { return !reader.latest().has_value(); })) << "the bus still names a picture";
    EXPECT_LT(held(), std::size_t {64 * 1024});
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_FALSE(sink->sent.empty());
    }

    const auto writes = compositor->busWrites();
    sink->accepts = false;
    ASSERT_TRUE(waitUntil([&] { return reader.latest().has_value(); })) << "a closed sink again: the bus again";
    EXPECT_GT(reader.latest()->header.sequence, writes);
    compositor->stop();
}

} // namespace
