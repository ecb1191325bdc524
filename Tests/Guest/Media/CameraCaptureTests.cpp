// The guest camera against a camera list of our own: which format answers the host's wish,
// the format list the host chooses from, the crop to the host's orientation and the capture's
// life (restriction, request, stop).

#include "Media/CameraCapture.hpp"
#include "Media/CameraFormats.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace korvessa;

namespace {

// Exercises format choice, format list, crop and capture life with cameras made up in memory. The
// format cases call CameraFormats directly, mostly with tables of input and expected result. The
// capture case runs CameraCapture on a FakeBackend, whose sessions log each configuration into the
// backend and keep the sample handler, so the case can push frames by hand. A request is followed
// by flush before its effect is read, and the main queue is drained before the reported rates and
// lists are compared.
CaptureFormat nv12(int w, int h, double rate) {
    CaptureFormat f;
    f.width = w;
    f.height = h;
    f.mediaSubtype = MediaSubtype::nv12Video;
    // Both ends of the range are the same frame duration, so the format offers one fixed rate.
    f.frameRateRanges.push_back(FrameRateRange::between(MediaTime::fromSeconds(1 / rate), MediaTime::fromSeconds(1 / rate)));
    // Written over with the exact number, so that rates such as 29.97 or 30.4 do not depend on how
    // 1 / rate is held as a MediaTime.
    f.frameRateRanges.back().maxFrameRate = rate;
    f.frameRateRanges.back().minFrameRate = rate;
    return f;
}

std::string text(const CaptureFormat& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// configured points into the backend, so the log outlives the session.
struct FakeSession : CameraSession {
    std::vector<std::pair<CaptureFormat, MediaTime>>* configured;
    SampleHandler sample;
    bool running = false;
    explicit FakeSession(std::vector<std::pair<CaptureFormat, MediaTime>>* log) : configured(log) {}
    Expected<void> configure(const CaptureFormat& format, std::optional<MediaTime> duration, PixelFormat, bool) override {
        configured->emplace_back(format, duration.value_or(MediaTime {}));
        return {};
    }
    Expected<void> start(SampleHandler onSample, StopHandler) override {
        sample = std::move(onSample);
        running = true;
        return {};
    }
    // The sample handler is kept, which lets the case deliver a frame after the stop.
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    std::vector<PixelFormat> availableOutputFormats() const override { return {PixelFormat::nv12Video}; }
};

// last is the session opened most recently. It is owned by whoever called open, so the pointer is
// good only while that owner keeps the session.
struct FakeBackend : CameraBackend {
    std::vector<CaptureDeviceInfo> list;
    std::vector<std::pair<CaptureFormat, MediaTime>> configured;
    FakeSession* last = nullptr;
    std::vector<CaptureDeviceInfo> devices() override { return list; }
    CameraAccess access() override { return CameraAccess::authorized; }
    void requestAccess(std::function<void(bool)> answer) override { answer(true); }
    Expected<std::unique_ptr<CameraSession>> open(const CaptureDeviceInfo&) override {
        auto s = std::make_unique<FakeSession>(&configured);
        last = s.get();
        return std::unique_ptr<CameraSession>(std::move(s));
    }
    std::shared_ptr<void> watchDevices(std::function<void()>) override { return nullptr; }
};

// Each byte follows from its position, so a crop taken from the wrong row or column shows: one row
// further changes luma by 3, one column further changes chroma by 7, both modulo 256.
PixelBuffer pattern(int w, int h) {
    PixelBuffer p = PixelBuffer::create(w, h, PixelFormat::nv12Video);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.plane(0)[p.bytesPerRow(0) * y + x] = static_cast<std::uint8_t>((x + 3 * y) & 0xFF);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) p.plane(1)[p.bytesPerRow(1) * y + x] = static_cast<std::uint8_t>((7 * x + y) & 0xFF);
    return p;
}

} // namespace

TEST(GuestCameraFormats, ChoiceAnswersTheWish) {
    CaptureFormat bgra = nv12(1920, 1080, 60);
    bgra.mediaSubtype = MediaSubtype::bgra;
    // A wish is long edge, rate and short edge, where a short edge of 0 accepts any. With
    // 1920x1440 and 1920x1080 on offer, a short edge of 1440 picks the first and 0 the second,
    // which is 16:9.
    struct Case {
        const char* what;
        std::vector<CaptureFormat> formats;
        CameraWish wish;
        std::string chosen;  // empty: no choice
        int rate;
    };
    // Rate comes before shape, but only from half a frame on: 30.4 against 30 counts as equal and
    // the 16:9 size wins, while 31 against 30 wins in spite of its 4:3 shape.
    const Case cases[] = {
        {"exact short edge", {nv12(1920, 1440, 30), nv12(1920, 1080, 30)}, {1920, 30, 1440}, "1920x1440", 30},
        {"any short edge: closer to 16/9", {nv12(1920, 1440, 30), nv12(1920, 1080, 30)}, {1920, 30, 0}, "1920x1080", 30},
        {"nothing fits: the smallest", {nv12(1920, 1080, 30), nv12(1280, 720, 30)}, {640, 30, 0}, "1280x720", 30},
        {"60 fps: the largest that reaches it", {nv12(1920, 1080, 30), nv12(1280, 720, 60), nv12(640, 360, 60)}, {1920, 60, 0},
         "1280x720", 60},
        {"none reaches 59.5: top rate", {nv12(1280, 720, 30), nv12(1920, 1080, 30)}, {1920, 60, 0}, "1920x1080", 30},
        {"30 and 30.4 count as equal", {nv12(1920, 1440, 30.4), nv12(1920, 1080, 30)}, {1920, 60, 0}, "1920x1080", 30},
        {"a full half frame apart they do not", {nv12(1920, 1080, 30), nv12(1920, 1440, 31)}, {1920, 60, 0}, "1920x1440", 31},
        {"29.97 rounds to 30", {nv12(1280, 720, 29.97)}, {1280, 30, 0}, "1280x720", 30},
        {"only NV12 counts", {bgra}, {1920, 60, 0}, "", 0},
    };
    for (const Case& c : cases) {
        const auto best = CameraFormats::choose(c.formats, c.wish);
        if (c.chosen.empty()) {
            EXPECT_FALSE(best) << c.what;
            continue;
        }
        ASSERT_TRUE(best) << c.what;
        EXPECT_EQ(text(c.formats[*best]), c.chosen) << c.what;
        // The wished rate is capped by the format: 60 asked of a 30 format gives 30.
        EXPECT_EQ(CameraFormats::frameRate(c.formats[*best], c.wish.fps), c.rate) << c.what;
    }
}

TEST(GuestCameraFormats, ListIsMergedSortedAndAtMost14) {
    std::vector<CaptureFormat> formats = {nv12(1280, 720, 30), nv12(1920, 1080, 30), nv12(1280, 720, 60),
                                          nv12(640, 360, 30)};
    CaptureFormat bgra = nv12(3840, 2160, 30);
    bgra.mediaSubtype = MediaSubtype::bgra;
    formats.push_back(bgra);
    // Full-range NV12 counts like video range and lifts 1920x1080 from 30 to 60, while the larger
    // bgra format stays off the list.
    CaptureFormat fullRange = nv12(1920, 1080, 60);
    fullRange.mediaSubtype = MediaSubtype::nv12Full;
    formats.push_back(fullRange);
    EXPECT_EQ(CameraFormats::list(formats), "1920x1080@60,1280x720@60,640x360@30");

    std::vector<CaptureFormat> many;
    // Odd steps run at 30, even ones at 60. The 14 largest of the 20 are steps 20 down to 7, hence
    // 3200x1800@60 first and 1120x630@30 last.
    for (int i = 1; i <= 20; ++i) many.push_back(nv12(160 * i, 90 * i, i % 2 ? 30 : 60));
    const std::string list = CameraFormats::list(many);
    EXPECT_EQ(std::count(list.begin(), list.end(), ',') + 1, 14);
    EXPECT_EQ(list.substr(0, list.find(',')), "3200x1800@60");
    EXPECT_EQ(list.substr(list.rfind(',') + 1), "1120x630@30");
    EXPECT_EQ(list.find(' '), std::string::npos);
}

TEST(GuestCameraFormats, CropToTheHostsOrientationAtEvenOffsets) {
    using C = CameraFormats::Crop;
    // A crop is width, height, x and y. For portrait from 1920x1080, 1080 * 9 / 16 = 607.5 rounds
    // to 608, and (1920 - 608) / 2 = 656 is the left edge. Offsets stay even because one NV12
    // chroma pair covers two columns and two rows. Without a wish the picture keeps its
    // orientation and is still trimmed to 16:9.
    struct Case {
        int w, h;
        OrientationWish wish;
        std::optional<C> crop;
    };
    const Case cases[] = {
        {1280, 720, OrientationWish::portrait, C {404, 720, 438, 0}},   // round(405) down to even
        {1440, 1080, OrientationWish::none, C {1440, 810, 0, 134}},     // row 135 down to even
        {1920, 1080, OrientationWish::none, std::nullopt},
        {1080, 1920, OrientationWish::none, std::nullopt},
        {1920, 1080, OrientationWish::portrait, C {608, 1080, 656, 0}},
        {720, 1280, OrientationWish::landscape, C {720, 404, 0, 438}},
        {1080, 1920, OrientationWish::landscape, C {1080, 608, 0, 656}},
        {1, 720, OrientationWish::none, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CameraFormats::cropFor(c.w, c.h, c.wish), c.crop) << c.w << "x" << c.h;

    // The copy takes both planes from those offsets.
    const PixelBuffer source = pattern(1440, 1080);
    // Starts empty and is passed to the later crops too, although their size changes from 1440x810
    // to 404x720.
    std::unique_ptr<PixelBufferPool> pool;
    const PixelBuffer out = CameraFormats::crop(source, C {1440, 810, 0, 134}, pool);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.width(), 1440);
    EXPECT_EQ(out.height(), 810);
    for (int y : {0, 400, 809})
        for (int x : {0, 700, 1439})
            EXPECT_EQ(out.plane(0)[out.bytesPerRow(0) * y + x], source.plane(0)[source.bytesPerRow(0) * (y + 134) + x]);
    // The chroma plane has half the rows, so offset 134 becomes 67; its columns keep their byte
    // positions.
    for (int y : {0, 404})
        for (int x : {0, 1438})
            EXPECT_EQ(out.plane(1)[out.bytesPerRow(1) * y + x], source.plane(1)[source.bytesPerRow(1) * (y + 67) + x]);
    const PixelBuffer side = CameraFormats::crop(pattern(1280, 720), C {404, 720, 438, 0}, pool);
    ASSERT_TRUE(side);
    EXPECT_EQ(side.plane(0)[0], static_cast<std::uint8_t>(438));
    // Row 1, byte 1 of the crop is source byte 438 + 1 = 439, and 7 * 439 + 1 = 3074 leaves 2 in
    // the low byte.
    EXPECT_EQ(side.plane(1)[side.bytesPerRow(1) * 1 + 1], static_cast<std::uint8_t>((7 * 439 + 1) & 0xFF));
    PixelBuffer bgra = PixelBuffer::create(1440, 1080, PixelFormat::bgra);
    EXPECT_FALSE(CameraFormats::crop(bgra, C {1440, 810, 0, 134}, pool)) << "only NV12 is cropped";
}

TEST(GuestCameraCapture, RestrictedToTheStudioCamerasFollowsRequestsAndStops) {
    auto backend = std::make_shared<FakeBackend>();
    CaptureDeviceInfo studio {"AAAA-1", "Studio", "studio", false, false, {nv12(1280, 720, 60), nv12(1920, 1080, 30)}};
    CaptureDeviceInfo other {"BBBB-2", "Other", "other", true, false, {nv12(1280, 720, 30)}};
    backend->list = {other, studio};
    // The id is given in lower case and the device has it in upper case; the restriction has to
    // match them all the same.
    CameraCapture::restrictTo = std::vector<std::string> {"aaaa-1"};
    // restrictTo is static, so it is cleared on every way out, including the early return of a
    // failed ASSERT.
    struct Reset {
        ~Reset() { CameraCapture::restrictTo.reset(); }
    } reset;

    {
        // Nothing remembered: a restricted capture opens nothing.
        CameraCapture capture(backend);
        // Holds only while no camera is remembered, so this block has to come before choose, which
        // stores one.
        EXPECT_FALSE(capture.start());
        EXPECT_EQ(capture.failure(), "camera could not be opened (in use?)");
    }
    {
        FakeBackend empty;
        // This shared_ptr points at empty but shares the ownership of backend, so the object on
        // the stack is never deleted through it.
        CameraCapture capture(std::shared_ptr<CameraBackend>(backend, &empty));
        EXPECT_FALSE(capture.start());
        EXPECT_EQ(capture.failure(), "no camera found");
    }

    CameraCapture capture(backend);
    std::vector<std::string> lists;
    std::vector<int> rates;
    capture.onFormatList = [&](const std::string& list) { lists.push_back(list); };
    capture.onFormat = [&](int fps) { rates.push_back(fps); };
    capture.choose("AAAA-1");
    EXPECT_EQ(UserDefaults::standard().string(CameraCapture::cameraKey), "AAAA-1");
    ASSERT_TRUE(capture.start()) << capture.failure();
    ASSERT_EQ(backend->configured.size(), 1u);
    EXPECT_EQ(text(backend->configured[0].first), "1280x720");
    // The 1280x720 format runs at 60, yet the session is asked for the wished 30 by way of the
    // frame duration.
    EXPECT_EQ(backend->configured[0].second.seconds(), 1.0 / 30);

    // Zeros fall back to the defaults, a long edge of 1280 at 30 with any short edge.
    capture.request(0, 0, 0);
    EXPECT_EQ(capture.wanted(), (CameraWish {1280, 30, 0}));
    capture.flush();
    capture.request(1920, 60, 0);
    capture.flush();
    EXPECT_EQ(text(backend->configured.back().first), "1280x720");  // the only one reaching 60
    EXPECT_EQ(capture.fps(), 60);
    capture.request(1920, 30, 0);
    capture.flush();
    EXPECT_EQ(text(backend->configured.back().first), "1920x1080");
    DispatchQueue::main().drain();
    // One entry for the start and one for each of the three requests, even where the rate stays at
    // 30.
    EXPECT_EQ(rates, (std::vector<int> {30, 30, 60, 30}));
    EXPECT_EQ(lists, (std::vector<std::string> {"1920x1080@30,1280x720@60"}));  // once, not again unchanged
    EXPECT_EQ(capture.formatList(), "1920x1080@30,1280x720@60");

    // Frames are cropped to the wish; none reaches the callback after stop().
    std::atomic<int> frames {0};
    PixelBuffer seen;
    capture.setOnFrame([&](const PixelBuffer& buffer, MediaTime) {
        seen = buffer;
        ++frames;
    });
    ASSERT_TRUE(backend->last && backend->last->sample);
    capture.setOrientationWish(OrientationWish::portrait);
    // The handler is called on this thread and the frame has to be through before it returns, as
    // the counter is read straight after.
    backend->last->sample(CameraSample {pattern(1920, 1080), MediaTime::hostNow()});
    EXPECT_EQ(frames.load(), 1);
    EXPECT_EQ(seen.width(), 608);
    EXPECT_EQ(seen.height(), 1080);
    capture.stop();
    // Stands for a frame that was still on its way when the capture stopped; the count must stay
    // at 1.
    backend->last->sample(CameraSample {pattern(1920, 1080), MediaTime::hostNow()});
    EXPECT_EQ(frames.load(), 1);
    // Waits for the stop to reach the session before running is read.
    capture.flush();
    EXPECT_FALSE(backend->last->running);
}
