// The V4L2 layer: frame conversion (uncompressed through libswscale, JPEG through
// libv4lconvert) and, when the machine has a camera, a real capture.

#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/Capture/V4L2Devices.hpp"
#include "Platform/Capture/V4L2FrameConverter.hpp"
#include "Korvessa/Capture/CameraController.hpp"

#include "FormatListing.hpp"
#include "Support/TestEnvironment.hpp"
#include "Platform/ChildProcess.hpp"

#include <QBuffer>
#include <QImage>

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace korvessa;

namespace {

// Y, U and V of BT.601 limited range for a colour, as cameras send them.
struct YUV {
    int y, u, v;
};
constexpr YUV yuvRed {81, 90, 240}, yuvBlue {41, 240, 110};

std::uint32_t bgraAt(const PixelBuffer& b, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(b.plane(0).data() + b.bytesPerRow(0) * std::size_t(y))[x];
}

void expectNear(std::uint32_t bgra, int r, int g, int b, int tolerance = 12) {
    EXPECT_NEAR(int((bgra >> 16) & 0xff), r, tolerance);
    EXPECT_NEAR(int((bgra >> 8) & 0xff), g, tolerance);
    EXPECT_NEAR(int(bgra & 0xff), b, tolerance);
    EXPECT_EQ(bgra >> 24, 0xffu);
}

// A YUYV frame: the left half red, the right half blue.
std::vector<std::uint8_t> yuyvFrame(int width, int height) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 2);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; col += 2) {
            const YUV c = col < width / 2 ? yuvRed : yuvBlue;
            std::uint8_t* p = bytes.data() + (std::size_t(row) * width + col) * 2;
            p[0] = std::uint8_t(c.y);
            p[1] = std::uint8_t(c.u);
            p[2] = std::uint8_t(c.y);
            p[3] = std::uint8_t(c.v);
        }
    return bytes;
}

} // namespace

TEST(V4L2FrameConverter, UncompressedFramesInEveryOutput) {
    V4L2FrameConverter converter;
    auto bytes = yuyvFrame(64, 32);
    V4L2RawFrame raw {bytes, 64, 32, V4L2_PIX_FMT_YUYV, 128, false};
    PixelBuffer bgra = converter.convert(raw, PixelFormat::bgra, false);
    ASSERT_TRUE(bgra);
    expectNear(bgraAt(bgra, 4, 4), 255, 0, 0);
    expectNear(bgraAt(bgra, 60, 28), 0, 0, 255);

    PixelBuffer mirrored = converter.convert(raw, PixelFormat::bgra, true);
    expectNear(bgraAt(mirrored, 4, 4), 0, 0, 255);
    expectNear(bgraAt(mirrored, 60, 28), 255, 0, 0);

    PixelBuffer nv12 = converter.convert(raw, PixelFormat::nv12Video, true);
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12.format(), PixelFormat::nv12Video);
    EXPECT_NEAR(nv12.plane(0)[0], yuvBlue.y, 2);  // mirrored: blue on the left
    EXPECT_NEAR(nv12.plane(1)[0], yuvBlue.u, 2);
    EXPECT_NEAR(nv12.plane(1)[1], yuvBlue.v, 2);

    // A short frame, an odd size for NV12 and an unknown format give no picture.
    V4L2RawFrame shortFrame = raw;
    shortFrame.bytes = std::span<const std::uint8_t>(bytes.data(), bytes.size() / 2);
    EXPECT_FALSE(converter.convert(shortFrame, PixelFormat::bgra, false));
    V4L2RawFrame odd = raw;
    odd.width = 63;
    EXPECT_FALSE(converter.convert(odd, PixelFormat::nv12Video, false));
    V4L2RawFrame unknown = raw;
    unknown.pixelFormat = V4L2_PIX_FMT_H264;
    EXPECT_FALSE(converter.convert(unknown, PixelFormat::bgra, false));
}

TEST(V4L2FrameConverter, JpegFramesAreDecoded) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x) image.setPixel(x, y, qRgb(0, 255, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG", 95));
    V4L2FrameConverter converter;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()));
    PixelBuffer out = converter.convert({bytes, 64, 48, V4L2_PIX_FMT_MJPEG, 0, false}, PixelFormat::bgra, false);
    ASSERT_TRUE(out);
    expectNear(bgraAt(out, 8, 24), 255, 0, 0, 24);
    expectNear(bgraAt(out, 56, 24), 0, 255, 0, 24);
    // A broken JPEG gives no picture rather than garbage.
    jpeg.truncate(40);
    EXPECT_FALSE(converter.convert({std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), 40),
                                    64, 48, V4L2_PIX_FMT_MJPEG, 0, false},
                                   PixelFormat::nv12Video, false));
}

TEST(V4L2Camera, WatchingAndListingWithoutDevices) {
    // Whatever the machine has, listing and watching work and release cleanly.
    auto backend = CameraBackend::v4l2();
    int changes = 0;
    auto watch = backend->watchDevices([&] { ++changes; });
    const auto devices = backend->devices();
    for (const auto& d : devices) {
        EXPECT_FALSE(d.uniqueID.empty());
        EXPECT_EQ(d.devicePath.rfind("/dev/video", 0), 0u);
    }
    if (devices.empty()) {
        EXPECT_EQ(backend->access(), CameraAccess::authorized);
    }
    watch.reset();
    EXPECT_EQ(changes, 0);
}

TEST(V4L2Camera, CapturesFromARealDevice) {
    const auto devices = CameraController::usableDevices(V4L2Devices::list());
    if (devices.empty()) GTEST_SKIP() << "no V4L2 camera on this machine: real capture not tried";
    const CaptureDeviceInfo& device = devices.front();
    ASSERT_FALSE(device.formats.empty()) << device.name;

    // Our enumeration lists what v4l2-ctl lists.
    if (test::haveProgram("v4l2-ctl")) {
        auto listing = ChildProcess::run({"v4l2-ctl", "-d", device.devicePath, "--list-formats-ext"});
        ASSERT_TRUE(listing);
        const auto expected = test::parseFormatListing(listing->out);
        ASSERT_EQ(expected.size(), device.formats.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].width, device.formats[i].width);
            EXPECT_EQ(expected[i].driverPixelFormat, device.formats[i].driverPixelFormat);
        }
    }

    auto backend = CameraBackend::v4l2();
    auto opened = backend->open(device);
    ASSERT_TRUE(opened) << opened.error().detail;
    std::unique_ptr<CameraSession> session = std::move(opened).value();
    const auto size = CameraFormats::preferredSize(device);
    const auto candidates = CameraFormats::formatCandidates(device, size->width, size->height, 30);
    ASSERT_FALSE(candidates.empty());
    const CaptureFormat& format = device.formats[candidates.front()];
    const auto configured = session->configure(format, CameraFormats::lockedDuration(format, 30), PixelFormat::nv12Video, false);
    ASSERT_TRUE(configured) << configured.error().detail;
    std::mutex mutex;
    std::condition_variable arrived;
    PixelBuffer got;
    const auto started = session->start(
        [&](CameraSample sample) {
            std::lock_guard lock(mutex);
            if (sample.buffer && !got) got = sample.buffer;
            arrived.notify_all();
        },
        {});
    ASSERT_TRUE(started) << started.error().detail;
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return static_cast<bool>(got); });
    lock.unlock();
    session->stop();
    ASSERT_TRUE(got) << "no frame from " << device.name;
    EXPECT_EQ(got.width(), format.width);
    EXPECT_EQ(got.format(), PixelFormat::nv12Video);
}
