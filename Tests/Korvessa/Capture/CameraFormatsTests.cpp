#include "Korvessa/Capture/CameraFormats.hpp"

#include "FormatListing.hpp"
#include "Support/TestEnvironment.hpp"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

CaptureDeviceInfo fixture(const char* file, bool external) {
    return test::deviceFromListing(test::sourceDir() / "Tests/Korvessa/Capture/Fixtures" / file, file, file, external);
}

struct Picked {
    int width, height;
    std::string subtype;
    bool operator==(const Picked&) const = default;
};

std::vector<Picked> describe(const CaptureDeviceInfo& device, const std::vector<std::size_t>& indexes,
                             std::size_t count) {
    std::vector<Picked> out;
    for (std::size_t i = 0; i < std::min(count, indexes.size()); ++i) {
        const auto& f = device.formats[indexes[i]];
        out.push_back({f.width, f.height, MediaSubtype::text(f.mediaSubtype)});
    }
    return out;
}

CaptureFormat syntheticFormat(std::uint32_t subtype, std::vector<FrameRateRange> ranges, int w = 1920, int h = 1080) {
    CaptureFormat format;
    format.width = w;
    format.height = h;
    format.mediaSubtype = subtype;
    format.frameRateRanges = std::move(ranges);
    return format;
}

std::ostream& operator<<(std::ostream& os, const Picked& p) { return os << p.width << "x" << p.height << " " << p.subtype; }

} // namespace

TEST(CameraFormats, ListingsParseIntoDeliverableFormats) {
    const auto c920 = fixture("logitech-c920.txt", true);
    // 19 YUYV sizes and 17 MJPG sizes; the H.264 stream is left out.
    EXPECT_EQ(c920.formats.size(), 36u);
    for (const auto& f : c920.formats) EXPECT_NE(f.driverPixelFormat, V4L2_PIX_FMT_H264);
    const auto camLink = fixture("cam-link-4k.txt", true);
    ASSERT_EQ(camLink.formats.size(), 2u);
    EXPECT_EQ(camLink.formats[1].mediaSubtype, MediaSubtype::nv12Video);
    EXPECT_NEAR(camLink.formats[1].frameRateRanges.at(0).maxFrameRate, 59.94, 0.001);
    EXPECT_EQ(camLink.formats[1].frameRateRanges.at(0).minFrameDuration, (MediaTime {1001, 60000}));
}

TEST(CameraFormats, CandidatesOfRealDevices) {
    struct Case {
        const char* file;
        bool external;
        CaptureTarget target;
        std::vector<Picked> first;
    };
    const Case cases[] = {
        // A USB webcam sends 1080p only as MJPEG at 30 fps; YUYV 1080p runs at 5 fps.
        {"logitech-c920.txt", true, {1920, 1080, 30},
         {{1920, 1080, "dmb1"}, {1920, 1080, "yuvs"}, {1280, 720, "dmb1"}, {1280, 720, "yuvs"}, {640, 480, "dmb1"}}},
        // A built-in camera prefers uncompressed frames, unless only MJPEG reaches the rate.
        {"integrated-camera.txt", false, {640, 480, 30}, {{640, 480, "yuvs"}, {640, 480, "dmb1"}, {1280, 720, "dmb1"}}},
        {"integrated-camera.txt", false, {1280, 720, 30}, {{1280, 720, "dmb1"}, {1280, 720, "yuvs"}, {960, 540, "dmb1"}}},
        // A capture card at a 60 fps program: 720p60 MJPEG follows the asked 1080p.
        {"hdmi-capture-ms2109.txt", true, {1920, 1080, 60},
         {{1920, 1080, "dmb1"}, {1920, 1080, "yuvs"}, {1280, 720, "dmb1"}, {1280, 720, "yuvs"}}},
        // An external device offering YUYV and NV12 at the target opens NV12.
        {"cam-link-4k.txt", true, {1920, 1080, 60}, {{1920, 1080, "420v"}, {1920, 1080, "yuvs"}}},
        // A target the camera does not offer: the usual sizes, then the rest within 1920x1200.
        {"integrated-camera.txt", false, {1024, 768, 30}, {{1280, 720, "dmb1"}, {1280, 720, "yuvs"}, {960, 540, "dmb1"}}},
    };
    for (const auto& c : cases) {
        const auto device = fixture(c.file, c.external);
        const auto candidates = CameraFormats::formatCandidates(device, c.target.width, c.target.height, c.target.fps);
        EXPECT_EQ(describe(device, candidates, c.first.size()), c.first) << c.file << " " << c.target.width;
        // Every format is tried once.
        auto sorted = candidates;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.file;
        EXPECT_EQ(candidates.size(), device.formats.size()) << c.file;
    }
}

TEST(CameraFormats, OversizedFormatsComeLast) {
    const auto c920 = fixture("logitech-c920.txt", true);
    const auto candidates = CameraFormats::formatCandidates(c920, 1920, 1080, 30);
    const auto all = describe(c920, candidates, candidates.size());
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (Picked {2304, 1536, "yuvs"}));
    EXPECT_EQ(all.back(), (Picked {2304, 1296, "yuvs"}));
    // Within the box, larger areas first after the fixed sizes: 1600x896 leads the rest.
    EXPECT_EQ(all[6], (Picked {1600, 896, "dmb1"}));
}

TEST(CameraFormats, Scores) {
    const auto fixed30 = FrameRateRange::fixed(1, 30);
    const auto range = FrameRateRange::between({1, 60}, {1, 1});
    struct Case {
        std::uint32_t subtype;
        std::vector<FrameRateRange> ranges;
        int want;
        bool compressed;
        int score;
    };
    const Case cases[] = {
        {MediaSubtype::nv12Video, {fixed30}, 30, true, 500 + 1000 + 30},
        {MediaSubtype::nv12Video, {fixed30}, 30, false, 200 + 1000 + 30},
        {MediaSubtype::nv12Full, {fixed30}, 30, false, 300 + 1000 + 30},
        {MediaSubtype::mjpeg, {range}, 30, true, 480 + 400 + 60},
        {MediaSubtype::jpeg, {}, 30, false, 170},
        {MediaSubtype::yuyv, {fixed30}, 60, false, 250 + 0 + 30},
        {MediaSubtype::uyvy, {FrameRateRange::fixed(1001, 30000)}, 30, true, 70 + 1000 + 29},
        {MediaSubtype::fromV4L2(V4L2_PIX_FMT_GREY), {fixed30}, 0, false, 50 + 0 + 30},  // wants at least 1 fps
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraFormats::formatScore(syntheticFormat(c.subtype, c.ranges), c.want, c.compressed), c.score)
            << MediaSubtype::text(c.subtype);

    // A built-in camera with both NV12 ranges opens the full-range one.
    CaptureDeviceInfo builtIn;
    builtIn.external = false;
    builtIn.formats = {syntheticFormat(MediaSubtype::nv12Video, {fixed30}), syntheticFormat(MediaSubtype::nv12Full, {fixed30})};
    EXPECT_EQ(CameraFormats::formatCandidates(builtIn, 1920, 1080, 30).front(), 1u);
}

TEST(CameraFormats, LockedDurations) {
    struct Case {
        std::vector<FrameRateRange> ranges;
        int want;
        std::optional<MediaTime> duration;
    };
    const auto discrete = [](std::vector<int> rates) {
        std::vector<FrameRateRange> out;
        for (int r : rates) out.push_back(FrameRateRange::fixed(1, r));
        return out;
    };
    const Case cases[] = {
        {{}, 30, std::nullopt},
        {discrete({30, 25, 20, 10, 5}), 25, MediaTime {1, 25}},
        // 60 is not offered: the range whose middle is nearest, 30.
        {discrete({30, 25, 20, 10, 5}), 60, MediaTime {1, 30}},
        {{FrameRateRange::fixed(1001, 60000)}, 60, MediaTime {1001, 60000}},
        // A continuous range: 1/24 s in units of 1/600 s.
        {{FrameRateRange::between({1, 30}, {1, 1})}, 24, MediaTime {25, 600}},
        {{FrameRateRange::between({1, 30}, {1, 1})}, 0, MediaTime {600, 600}},
        {{FrameRateRange::between({1, 30}, {1, 1})}, 60, MediaTime {1, 30}},
    };
    for (const auto& c : cases) {
        auto got = CameraFormats::lockedDuration(syntheticFormat(MediaSubtype::yuyv, c.ranges), c.want);
        ASSERT_EQ(got.has_value(), c.duration.has_value()) << c.want;
        if (got) {
            EXPECT_EQ(*got, *c.duration) << c.want << " got " << got->value << "/" << got->timescale;
        }
    }
}

TEST(CameraFormats, PreferredSizes) {
    auto device = [](bool external, std::vector<std::pair<int, int>> sizes) {
        CaptureDeviceInfo d;
        d.external = external;
        for (auto [w, h] : sizes) d.formats.push_back(syntheticFormat(MediaSubtype::yuyv, {}, w, h));
        return d;
    };
    EXPECT_EQ(CameraFormats::preferredSize(device(true, {})), std::nullopt);
    EXPECT_EQ(CameraFormats::preferredSize(device(true, {{3840, 2160}, {1280, 720}})), (CaptureSize {1280, 720}));
    EXPECT_EQ(CameraFormats::preferredSize(device(true, {{3840, 2160}, {2560, 1440}})), (CaptureSize {2560, 1440}));
    EXPECT_EQ(CameraFormats::preferredSize(device(true, {{3840, 2160}, {1600, 1200}, {800, 600}})),
              (CaptureSize {1600, 1200}));
    EXPECT_EQ(CameraFormats::preferredSize(device(false, {{3840, 2160}, {1280, 720}})), (CaptureSize {3840, 2160}));
    EXPECT_EQ(CameraFormats::preferredSize(fixture("logitech-c920.txt", true)), (CaptureSize {1920, 1080}));
    EXPECT_EQ(CameraFormats::preferredSize(fixture("integrated-camera.txt", false)), (CaptureSize {1280, 720}));
    // Sizes: distinct, largest area first, equal areas in device order.
    const auto sizes = CameraFormats::sizes(device(true, {{640, 480}, {1280, 720}, {480, 640}, {1280, 720}}));
    EXPECT_EQ(sizes, (std::vector<CaptureSize> {{1280, 720}, {640, 480}, {480, 640}}));
}

TEST(CameraFormats, TargetsAndOutputPixels) {
    EXPECT_EQ(CameraFormats::captureTarget(0, 0, 1280, 720, 60, false), (CaptureTarget {1280, 720, 30}));
    EXPECT_EQ(CameraFormats::captureTarget(0, 0, 1280, 720, 60, true), (CaptureTarget {1280, 720, 60}));
    EXPECT_EQ(CameraFormats::captureTarget(1920, 1080, 640, 480, 0, true), (CaptureTarget {1920, 1080, 1}));
    EXPECT_EQ(CameraFormats::captureTarget(0, 0, 0, 1, 25, false), (CaptureTarget {2, 2, 25}));

    const std::vector<PixelFormat> all {PixelFormat::nv12Video, PixelFormat::nv12Full, PixelFormat::bgra};
    EXPECT_EQ(CameraFormats::outputPixels(syntheticFormat(MediaSubtype::nv12Full, {}), all), PixelFormat::nv12Full);
    EXPECT_EQ(CameraFormats::outputPixels(syntheticFormat(MediaSubtype::mjpeg, {}), all), PixelFormat::nv12Video);
    EXPECT_EQ(CameraFormats::outputPixels(syntheticFormat(MediaSubtype::yuyv, {}, 1279, 720), all), PixelFormat::bgra);
    EXPECT_EQ(CameraFormats::outputPixels(syntheticFormat(MediaSubtype::yuyv, {}), {}), std::nullopt);
    EXPECT_EQ(CameraFormats::installedPixels({PixelFormat::bgra, PixelFormat::nv12Full}), PixelFormat::nv12Full);
    EXPECT_EQ(CameraFormats::installedPixels({}), std::nullopt);
    EXPECT_EQ(MediaSubtype::text(MediaSubtype::mjpeg), "dmb1");
    EXPECT_EQ(MediaSubtype::text(0x01020304), "01020304");
}

TEST(CameraFormats, OwnVirtualCameras) {
    struct Case {
        const char* id;
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"Korvessa Virtual Camera", "x", true},
        {"8F3E2A10-6C4B-4E1A-9D27-0A5B1C8E4F21", "x", true},
        {"8f3e2a10-6c4b-4e1a-9d27-0a5b1c8e4f21", "x", false},  // the main id compares exactly
        {"c41d7e52-9b08-4f63-a2d1-5e7b3a90f816", "x", true},
        {"Korvessa Vertical Camera", "x", true},
        {"usb-1", "Korvessa Virtual Camera", true},
        {"platform:v4l2loopback-000", "KORVESSA VERTICAL CAMERA (loopback)", true},
        {"usb-2", "my korvessa virtual camera", true},
        {"usb-3", "HD Pro Webcam C920", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CameraFormats::isOwnVirtualCamera(c.id, c.name), c.own) << c.id << " " << c.name;
}
