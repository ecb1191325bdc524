// The program compositor running: a whole scene on llvmpipe, frame delivery and camera pacing,
// the black frame and the job refresh.

#include <QPainter>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include "CompositorTestSupport.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "Support/Eventually.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

TEST_F(CompositorTest, SceneWithMasksFramesGraphicsAndATransitionRenders) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> {
        return "vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }";
    };
    make();
    std::atomic<float> progress {1.0f};
    compositor->liveTransition = std::make_shared<TestTransition>([&]() -> std::optional<ShowTransitionDraw> {
        return ShowTransitionDraw {1, "fade", progress.load(), {0, 0, 0}};
    });
    // Before: an all-red scene.
    startOn("before", Qt::red);

    // After: grey background; a red camera in a circle on the left half; a green guest in the
    // top-right quadrant, rounded, with a white cell border; the web page in a framed container
    // in the bottom-right; a white graphic in the corner; the fade between the two.
    ShowJob scene = baseJob("after");
    scene.backgroundImage = solidImage(16, 9, QColor(50, 50, 50));
    LayoutPiece camera = pieceOf(StageFill::camera("cam1"), {0, 0, 0.5, 1});
    camera.mask = ShowImageMask::circle;
    LayoutPiece guest = pieceOf(StageFill::guest("g1"), {0.5, 0.5, 0.5, 0.5});
    guest.mask = ShowImageMask::rounded;
    guest.cellFrame = {30, "FFFFFF", 0};
    LayoutPiece web = pieceOf(StageFill::web(), {0.55, 0.05, 0.4, 0.4});
    web.box = {0.5, 0, 0.5, 0.5};
    web.boxID = "frame";
    web.overChrome = true;
    web.frame.width = 12;  // 2 pixels at 180 lines
    web.frame.colorHex = "FFFF00";
    scene.pieces = {camera, guest, web};
    showPicture(*compositor, StageFill::guest("g1").token(), solidBGRA(64, 64, 0, 255, 0));
    showPicture(*compositor, StageFill::web().token(), solidBGRA(128, 72, 0, 0, 255), {0, 0, 1, 1}, SourceFrame::Style::surface);
    ShowOverlayDraw graphic;
    graphic.image = solidImage(20, 20, Qt::white);
    graphic.rect = {290, 150, 20, 20};
    scene.overlays = {graphic};
    scene.transition = ShowTransitionDraw {1, "fade", 1.0f, {0, 0, 0}};
    cameraShelf(*compositor, "cam1")->store(solidNV12(64, 36, 63, 102, 240), std::nullopt);
    setJob(scene);
    waitFrames(3);
    const PixelBuffer frame = waitFrames(2);

    EXPECT_TRUE(near(pixelUp(frame, 80, 90), 255, 0, 0)) << "camera inside its circle";
    EXPECT_TRUE(near(pixelUp(frame, 5, 5), 50, 50, 50)) << "background outside the circle";
    EXPECT_TRUE(near(pixelUp(frame, 240, 135), 0, 255, 0)) << "guest";
    EXPECT_TRUE(near(pixelUp(frame, 240, 177), 255, 255, 255, 30)) << "the guest cell's border";
    EXPECT_TRUE(near(pixelUp(frame, 162, 92), 50, 50, 50)) << "the rounded mask's corner";
    EXPECT_TRUE(near(pixelUp(frame, 240, 45), 0, 0, 255)) << "web page";
    EXPECT_TRUE(near(pixelUp(frame, 161, 45), 255, 255, 0, 40)) << "container frame";
    EXPECT_TRUE(near(pixelUp(frame, 170, 45), 50, 50, 50)) << "between frame and piece";
    EXPECT_TRUE(near(pixelUp(frame, 300, 160), 255, 255, 255)) << "graphic over the guest";

    // Halfway through the fade the outgoing red shows through the grey.
    progress = 0.5f;
    PixelBuffer mixed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        mixed = waitFrames(1);
        if (pixelUp(mixed, 5, 5).r > 100) break;
    }
    EXPECT_TRUE(near(pixelUp(mixed, 5, 5), 152, 25, 25, 4));
    EXPECT_TRUE(near(pixelUp(mixed, 80, 90), 255, 0, 0));
    EXPECT_TRUE(near(pixelUp(mixed, 240, 135), 128, 128, 0, 4));

    // Steady frames of the same job make no new textures or surfaces. Only the output ring may
    // grow, to as many pictures as its readers hold at once: a reader late on a busy machine
    // holds one more, and one that keeps four makes the ring grow (unless it is at its bound).
    const auto& gpu = compositor->gpu();
    auto steady = [&] {
        waitFrames(3);
        const auto allocations = gpu.allocationCount(), pictures = gpu.outputPictureCount();
        waitFrames(6);
        return std::pair {gpu.allocationCount() - allocations, gpu.outputPictureCount() - pictures};
    };
    const auto [made, madePictures] = steady();
    EXPECT_EQ(made, madePictures) << "a steady frame made a texture";
    {
        std::lock_guard lock(frameMutex);
        holdFrames = 4;
    }
    const auto [madeHeld, madeHeldPictures] = steady();
    EXPECT_EQ(madeHeld, madeHeldPictures) << "a reader holding pictures made the canvas make a texture";
}

// With no reader holding the program's pictures, each frame is read into the one picture the last
// frame was read into: the program's own last frame lets go of it first, so the program holds one
// picture its size rather than two (32 MiB at 4K). Asked for meanwhile, as the phone's preview
// asks from its own thread, the last frame is always there.
TEST_F(CompositorTest, EachFrameIsReadIntoThePictureTheLastLeftAndTheLastFrameIsAlwaysThere) {
    make(false);
    std::atomic<int> delivered {0};
    compositor->programTap = [&](const PixelBuffer&) { ++delivered; };
    ShowJob only = baseJob("one");
    only.backgroundImage = solidImage(16, 9, Qt::red);
    setJob(only);
    compositor->setDemand(ShowCompositor::Demand::full);  // a fresh frame at every tick
    compositor->start(W, H, 30);
    auto until = [&](int n) { return DispatchQueue::main().drainUntil([&] { return delivered >= n; }, std::chrono::seconds(30)); };
    ASSERT_TRUE(until(5));
    std::atomic<bool> done {false};
    std::atomic<int> asked {0}, empty {0};
    std::thread asker([&] {
        while (!done) {
            empty += !compositor->lastFrame();
            ++asked;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const bool came = until(delivered + 30);
    done = true;
    asker.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(compositor->gpu().outputPictureCount(), 1u) << "frames were read into a second picture";
    EXPECT_GT(asked.load(), 10);
    EXPECT_EQ(empty.load(), 0) << "the last frame was missing while the next was on its way";
    EXPECT_TRUE(near(pixelUp(compositor->lastFrame(), 5, 5), 255, 0, 0));
}

// A scene taken with a transition: its pictures (the held frame, the mix) are made when the job
// arrives, so the transition's first frame makes none (each takes milliseconds at 1080p on a
// software rasteriser, on the frame that is already the busiest of the switch).
TEST_F(CompositorTest, ATransitionsFirstFrameMakesNoPicture) {
    GPUCanvas::transitionSource = [](const std::string&) -> std::optional<std::string> {
        return "vec4 transition(vec2 uv) { return vec4(0.0, 1.0, 0.0, 1.0); }";
    };
    make();
    // The job carries the transition at once; it starts running only when the test says.
    std::atomic<bool> running {false};
    compositor->liveTransition = std::make_shared<TestTransition>([&]() -> std::optional<ShowTransitionDraw> {
        if (!running) return std::nullopt;
        return ShowTransitionDraw {1, "green", 0.5f, {0, 0, 0}};
    });
    startOn("before", Qt::red);
    ShowJob after = baseJob("after");
    after.backgroundImage = solidImage(16, 9, Qt::blue);
    after.transition = ShowTransitionDraw {1, "green", 0.0f, {0, 0, 0}};
    setJob(after);
    waitFrames(4);

    const auto& gpu = compositor->gpu();
    const auto allocations = gpu.allocationCount(), pictures = gpu.outputPictureCount();
    running = true;
    // Until its program is built the frames show the new scene as drawn.
    bool mixed = false;
    for (int frame = 0; frame < 300 && !mixed; ++frame) mixed = pixelUp(waitFrames(1), 10, 10).g == 255;
    ASSERT_TRUE(mixed) << "the transition never mixed";
    EXPECT_EQ(gpu.allocationCount() - allocations, gpu.outputPictureCount() - pictures)
        << "the transition's first frames made a texture";
}

TEST_F(CompositorTest, LensAndPointerFollowTheirSourceAndFramesReachEveryConsumer) {
    PointerLook::painter = [](QPainter& painter, const PointerLook& look, QPointF centre, QRectF bounds, double) {
        if (look.shape == PointerShape::spotlight) return;  // a clear hole; the rest is dimmed
        const double r = bounds.width() / 4;
        painter.setBrush(Qt::green);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, r, r);
    };
    make(false);
    std::atomic<int> records {0};
    compositor->gpu().setRecording(true, W, H);
    compositor->recordFrame = [&](const PixelBuffer& record) {
        EXPECT_EQ(record.format(), PixelFormat::nv12Video);
        EXPECT_EQ(record.width(), W);
        ++records;
    };
    int previews = 0;
    compositor->onPreview = [&](const PixelBuffer& preview) {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        EXPECT_EQ(preview.width(), W);
        ++previews;
    };
    // A camera red on the left half, blue on the right, over the whole output.
    PixelBuffer camera = PixelBuffer::create(W, H, PixelFormat::bgra);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = camera.plane(0).data() + camera.bytesPerRow(0) * y + 4 * x;
            p[0] = x < W / 2 ? 0 : 255;
            p[1] = 0;
            p[2] = x < W / 2 ? 255 : 0;
            p[3] = 255;
        }
    cameraShelf(*compositor, "cam1")->store(camera, std::nullopt);
    ShowJob j = baseJob("aids");
    j.pieces = {pieceOf(StageFill::camera("cam1"), {0, 0, 1, 1})};
    // A 4x lens just left of the colour edge: magnified, its right part still shows red.
    j.lens = ProgramLens {StageFill::camera("cam1"), {0.45, 0.5}, LensShape::circle, {100, 100}, 4};
    j.pointer = ProgramPointer {StageFill::camera("cam1"), {0.75, 0.25}, PointerLook {}};
    setJob(j);
    compositor->start(W, H, 30);
    waitFrames(3);
    PixelBuffer frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, 163, 90), 255, 0, 0)) << "magnified inside the lens";
    EXPECT_TRUE(near(pixelUp(frame, 180, 90), 0, 0, 255)) << "outside the lens";
    EXPECT_TRUE(near(pixelUp(frame, 240, 45), 0, 255, 0)) << "the pointer on its spot";
    EXPECT_TRUE(near(pixelUp(frame, 260, 45), 0, 0, 255));

    // A lens on another camera shows nowhere; a spotlight darkens the rest of the piece.
    j.lens->source = StageFill::camera("cam2");
    j.pointer->look.shape = PointerShape::spotlight;
    setJob(j);
    waitFrames(3);
    frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, 163, 90), 0, 0, 97, 4)) << "no lens, and dimmed by the spotlight";
    EXPECT_TRUE(near(pixelUp(frame, 240, 45), 0, 0, 255)) << "the spot itself stays clear";
    EXPECT_TRUE(near(pixelUp(frame, 20, 160), 97, 0, 0, 4)) << "dimmed at 0.62";
    EXPECT_GT(records.load(), 0);
    EXPECT_GT(previews, 0);
    PointerLook::painter = nullptr;
}

// A window too busy to take its previews as they come (a 4K program painted on a loaded
// machine) is handed the newest one once it is free: older ones neither queue up nor keep their
// full-size pictures from going round again.
TEST_F(CompositorTest, ABusyWindowIsHandedOnlyTheNewestPreview) {
    make(false);
    std::vector<PixelBuffer> shown;
    compositor->onPreview = [&](const PixelBuffer& preview) { shown.push_back(preview); };
    compositor->gpu().setPreviewOn(true);
    setJob(baseJob("busy"));
    compositor->start(W, H, 30);
    // The main queue is not run while eight frames are delivered.
    ASSERT_TRUE(test::eventually(
        [&] {
            std::lock_guard lock(frameMutex);
            return frames >= 8;
        },
        std::chrono::seconds(30)));
    compositor->stop();
    PixelBuffer newest;
    {
        std::lock_guard lock(frameMutex);
        newest = last;
    }
    DispatchQueue::main().drain();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().plane(0).data(), newest.plane(0).data()) << "the preview is the newest frame";
}

// A reading camera gets each frame half a period after its moment on the frame grid, however
// soon it was drawn, and the last frame sent again at a kept tick the same: a frame whose
// transition mix comes back later than a plain one then reaches the reader no later than a period
// and a half after the frame before.
TEST_F(CompositorTest, AReadingCameraGetsEachFrameHalfAPeriodAfterItsMoment) {
    constexpr int fps = 10;
    constexpr double period = 1.0 / fps;
    make();
    sink->accepts = true;
    setJob(baseJob("beat"));
    compositor->setReaderWatching(true);
    compositor->start(W, H, fps);
    waitFrames(2);
    {
        std::lock_guard lock(sink->mutex);
        sink->sends.clear();
        sink->sent.clear();
    }
    drainFor(1.5);
    std::vector<double> sends;
    std::vector<MediaTime> moments;
    {
        std::lock_guard lock(sink->mutex);
        sends = sink->sends;
        for (const PixelBuffer& picture : sink->sent) moments.push_back(picture.presentationTime());
    }
    ASSERT_GE(sends.size(), 10u);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        ASSERT_TRUE(moments[i].isValid());
        // A picture sent again carries the moment it was drawn for, whole periods before.
        const double after = std::fmod(sends[i] - moments[i].seconds(), period);
        EXPECT_GE(after, 0.5 * period - 0.001) << "frame " << i << " went " << after * 1000 << " ms after its moment";
        EXPECT_LE(after, 0.5 * period + 0.04) << "frame " << i;
    }
}

TEST_F(CompositorTest, CameraGetsFramesAtTheClientsPace) {
    make();
    sink->accepts = true;
    setJob(baseJob("pace"));
    compositor->setReaderWatching(true);
    compositor->start(W, H, 20);
    waitFrames(2);
    std::uint64_t rendered;
    {
        std::lock_guard lock(sink->mutex);
        sink->sends.clear();
        rendered = compositor->framesRendered();
    }
    drainFor(1.0);
    {
        std::lock_guard lock(sink->mutex);
        rendered = compositor->framesRendered() - rendered;
    }
    compositor->setReaderWatching(false);
    drainFor(0.3);
    std::vector<double> watched, idle;
    {
        std::lock_guard lock(sink->mutex);
        watched = std::exchange(sink->sends, {});
    }
    drainFor(1.2);
    {
        std::lock_guard lock(sink->mutex);
        idle = sink->sends;
    }
    ASSERT_GE(watched.size(), 8u) << "a watching client gets about every frame (20 fps)";
    // Every frame drawn, however unevenly they come back (the last may still be on its way),
    // and never two for one frame.
    EXPECT_GE(watched.size() + 2, rendered) << rendered << " frames drawn";
    for (std::size_t i = 1; i < watched.size(); ++i) EXPECT_GE(watched[i] - watched[i - 1], 0.5 * 0.05 - 0.002);
    ASSERT_GE(idle.size(), 3u);
    EXPECT_LE(idle.size(), 7u) << "at most five a second without a client";
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_GE(idle[i] - idle[i - 1], 0.2 - 0.002);
    EXPECT_EQ(compositor->busWrites(), 0u) << "an open sink leaves the frame bus alone";
}

// Reads what it is sent as the camera service does: by mapping the picture's memory, holding no
// reference to it. Counts, at each send, the pictures among the last four it was sent that
// changed since: the newest two, and the two before them.
class MappingSink : public CameraFeedSink {
public:
    explicit MappingSink(bool takenAll) : takenAll_(takenAll) {}
    void open() override {}
    void stop() override {}
    bool hasTakenAll() const override { return takenAll_; }
    bool send(const PixelBuffer& surface) override {
        if (surface.sharedFd() < 0) return false;
        const std::size_t size = surface.sharedSize();
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, surface.sharedFd(), 0);
        if (at == MAP_FAILED) return false;
        std::lock_guard lock(mutex);
        check();
        const auto* bytes = static_cast<const std::uint8_t*>(at);
        mapped.push_back({at, size, std::vector<std::uint8_t>(bytes, bytes + size)});
        while (mapped.size() > SinkProtocol::queueCapacity + 1) {
            ::munmap(mapped.front().at, mapped.front().size);
            mapped.pop_front();
        }
        ++sends;
        return true;
    }
    ~MappingSink() override {
        for (auto& m : mapped) ::munmap(m.at, m.size);
    }
    void check() {
        for (std::size_t i = 0; i < mapped.size(); ++i)
            if (std::memcmp(mapped[i].at, mapped[i].copy.data(), mapped[i].size) != 0) {
                auto& changed = i + 2 >= mapped.size() ? changedNewest : changedOlder;
                ++changed;
                mapped[i].copy.assign(static_cast<const std::uint8_t*>(mapped[i].at),
                                      static_cast<const std::uint8_t*>(mapped[i].at) + mapped[i].size);
            }
    }
    struct Mapped {
        void* at;
        std::size_t size;
        std::vector<std::uint8_t> copy;
    };
    std::mutex mutex;
    std::deque<Mapped> mapped;
    int sends = 0, changedNewest = 0, changedOlder = 0;

private:
    bool takenAll_;
};

// The service may read any of the last few pictures it was sent while a client reads the camera or
// while some are still on their way to it; with nobody reading and every picture taken, only its
// newest, so the older ones go back to be drawn into.
TEST_F(CompositorTest, APictureSentToTheCameraIsNotDrawnIntoWhileTheServiceMayReadIt) {
    struct Case {
        bool watching, takenAll, olderDrawnInto;
    } cases[] = {{true, true, false}, {false, false, false}, {false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.watching ? "watched" : "not watched") + (c.takenAll ? ", all taken" : ", some on their way"));
        auto owned = std::make_unique<MappingSink>(c.takenAll);
        MappingSink& camera = *owned;
        compositor = ShowCompositor::create(true, FrameBus::Channel::main, std::move(owned), busFile);
        compositor->gather = [this] {
            std::lock_guard lock(jobMutex);
            return job;
        };
        auto page = showPicture(*compositor, StageFill::web().token(), solidBGRA(32, 18, 255, 0, 0));
        ShowJob onAir = baseJob("sent");
        onAir.pieces = {pieceOf(StageFill::web(), {0, 0, 1, 1})};
        setJob(onAir);
        compositor->setDemand(ShowCompositor::Demand::full);
        compositor->setReaderWatching(c.watching);
        compositor->start(W, H, 30);
        // A new picture every frame, so every frame draws something else.
        std::atomic<bool> sending {true};
        std::thread source([&] {
            for (int i = 0; sending; ++i) {
                page->publish(solidBGRA(32, 18, i % 2 ? 255 : 0, i % 3 ? 255 : 0, 40 * (i % 5)));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const bool sent = DispatchQueue::main().drainUntil(
            [&] {
                std::lock_guard lock(camera.mutex);
                return camera.sends >= 10;
            },
            std::chrono::seconds(30));
        sending = false;
        source.join();
        compositor->stop();
        ASSERT_TRUE(sent) << "the camera got too few pictures";
        {
            std::lock_guard lock(camera.mutex);
            EXPECT_EQ(camera.changedNewest, 0) << "one of the newest two pictures sent was drawn into";
            if (c.olderDrawnInto) EXPECT_GT(camera.changedOlder, 0) << "the older pictures sent were all kept";
            else EXPECT_EQ(camera.changedOlder, 0) << "a picture the camera may still read was drawn into";
        }
        compositor.reset();
    }
}

// A client reading NV12 at the program's size gets the canvas's own NV12 picture, shared with
// the service, in the record picture's colours; the recorders get nothing while nothing records.
TEST_F(CompositorTest, AnNV12ReaderGetsTheCanvasNV12PictureAndRecordersOnlyWhileRecording) {
    make();
    sink->accepts = true;
    sink->nv12 = true;
    ShowJob j = baseJob("nv12 camera");
    j.backgroundVideo = PixelBuffer::create(W, H, PixelFormat::bgra);
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(j.backgroundVideo.plane(0).data() + j.backgroundVideo.bytesPerRow(0) * y);
        std::fill(row, row + W, 0xFFFF0000u);  // red
    }
    setJob(j);
    std::atomic<int> records {0};
    compositor->recordFrame = [&](const PixelBuffer&) { ++records; };
    compositor->setReaderWatching(true);
    compositor->start(W, H, 20);
    auto newestSent = [&] {
        std::lock_guard lock(sink->mutex);
        return sink->sent.empty() ? PixelBuffer() : sink->sent.back();
    };
    auto eventually = [](const std::function<bool()>& condition, double seconds) {
        return DispatchQueue::main().drainUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    };
    ASSERT_TRUE(eventually([&] { return newestSent().format() == PixelFormat::nv12Video; }, 10.0));
    const PixelBuffer nv12 = newestSent();
    EXPECT_EQ(nv12.width(), W);
    EXPECT_EQ(nv12.height(), H);
    EXPECT_GE(nv12.sharedFd(), 0) << "the service maps it";
    const std::size_t middle = nv12.bytesPerRow(0) * (H / 2) + W / 2;
    const std::size_t chroma = nv12.bytesPerRow(1) * (H / 4) + (W / 2 & ~1);
    EXPECT_NEAR(nv12.plane(0)[middle], 63, 2);
    EXPECT_NEAR(nv12.plane(1)[chroma], 102, 2);
    EXPECT_NEAR(nv12.plane(1)[chroma + 1], 240, 2);
    EXPECT_EQ(records.load(), 0) << "an NV12 picture made for the camera alone is no recording";

    // Recording at the program's size: one NV12 picture serves both.
    compositor->gpu().setRecording(true, W, H);
    ASSERT_TRUE(eventually([&] { return records.load() >= 3; }, 10.0));
    EXPECT_EQ(newestSent().format(), PixelFormat::nv12Video);

    // A BGRA client gets the BGRA picture again.
    compositor->gpu().setRecording(false, W, H);
    sink->nv12 = false;
    ASSERT_TRUE(eventually([&] { return newestSent().format() == PixelFormat::bgra; }, 10.0));
    const int recorded = records.load();
    drainFor(0.3);
    EXPECT_LE(records.load(), recorded + 1) << "no record pictures once the camera and the recording are done";
    compositor->stop();
}

TEST_F(CompositorTest, SwitchingTheFeedOffSendsOneBlackFrameThenStopsTheSink) {
    make();
    sink->accepts = true;
    ShowJob j = baseJob("black");
    j.backgroundImage = solidImage(8, 8, Qt::white);
    setJob(j);
    compositor->start(W, H, 30);
    waitFrames(3);
    {
        std::lock_guard lock(sink->mutex);
        sink->sent.clear();
    }
    compositor->setFeedsCamera(false);
    compositor->setFeedsCamera(true);
    compositor->setFeedsCamera(false);
    drainFor(1.0);
    {
        std::lock_guard lock(sink->mutex);
        ASSERT_FALSE(sink->sent.empty());
        int blacks = 0;
        for (const PixelBuffer& frame : sink->sent) blacks += near(pixelAt(frame, 10, 10), 0, 0, 0);
        EXPECT_EQ(blacks, 1) << "one black frame";
        const PixelBuffer& black = sink->sent.back();
        EXPECT_EQ(black.width(), W);
        EXPECT_TRUE(near(pixelAt(black, 10, 10), 0, 0, 0)) << "and nothing after it";
        EXPECT_EQ(pixelAt(black, 10, 10).a, 255);
        EXPECT_EQ(sink->stops, 1) << "the sink stops 0.3 s after the black frame";
    }
    // On and off again within 0.3 s: the token changed, the sink stays open.
    compositor->setFeedsCamera(true);
    compositor->setFeedsCamera(false);
    drainFor(0.05);
    compositor->setFeedsCamera(true);
    drainFor(0.8);
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->stops, 1);
}

TEST_F(CompositorTest, FeedOffBeforeStartArmsTheBlackFrameAtStart) {
    make();
    sink->accepts = true;
    compositor->setFeedsCamera(false);
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_EQ(sink->opens, 0) << "nothing is armed before start";
    }
    setJob(baseJob("late"));
    compositor->start(W, H, 30);
    DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard lock(sink->mutex);
            return !sink->sent.empty();
        },
        std::chrono::seconds(30));
    drainFor(0.6);
    std::lock_guard lock(sink->mutex);
    EXPECT_GE(sink->opens, 1);
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->stops, 1);
}

TEST_F(CompositorTest, APieceShowsItsSourcesNewestPictureUntilTheSourceClears) {
    make(false);
    ShowJob j = baseJob("web");
    j.pieces = {pieceOf(StageFill::web(), {0, 0, 1, 1})};
    // The page's own crop holds its left half: blue there, red on the right.
    PixelBuffer page = solidBGRA(32, 18, 0, 0, 255);
    for (int y = 0; y < 18; ++y)
        for (int x = 16; x < 32; ++x) {
            std::uint8_t* p = page.plane(0).data() + page.bytesPerRow(0) * y + 4 * x;
            p[0] = 0, p[1] = 0, p[2] = 255;
        }
    auto source = showPicture(*compositor, StageFill::web().token(), page, {0, 0, 0.5, 1}, SourceFrame::Style::surface);
    setJob(j);
    compositor->start(W, H, 30);
    const PixelBuffer first = waitFrames(4);
    EXPECT_TRUE(near(pixelUp(first, 20, 100), 0, 0, 255));
    EXPECT_TRUE(near(pixelUp(first, 300, 100), 0, 0, 255)) << "only the source's crop is shown";
    source->publish(solidBGRA(32, 18, 0, 255, 0));
    EXPECT_TRUE(near(pixelUp(waitFrames(4), 100, 100), 0, 255, 0)) << "the newest picture";
    source->clear();
    EXPECT_TRUE(near(pixelUp(waitFrames(4), 100, 100), 0, 0, 0)) << "nothing once the source has nothing";
    compositor->sources()->remove(StageFill::web().token());
    EXPECT_TRUE(near(pixelUp(waitFrames(2), 100, 100), 0, 0, 0));
}

// A fitted piece whose picture carries its own crop: the cell's border hugs the part drawn,
// not the whole picture behind the crop.
TEST_F(CompositorTest, AFittedCellsBorderHugsThePictureItShows) {
    make(false);
    ShowJob j = baseJob("guest");
    LayoutPiece guest = pieceOf(StageFill::guest("g1"), {0, 0, 1, 1});
    guest.fit = true;
    guest.cellFrame = {24, "FFFFFF", 0};  // 4 pixels at 180 lines
    j.pieces = {guest};
    // A 2:1 picture whose crop is its square left half: drawn 180 wide in the middle of the box.
    showPicture(*compositor, StageFill::guest("g1").token(), solidBGRA(64, 32, 0, 0, 255), {0, 0, 0.5, 1});
    setJob(j);
    compositor->start(W, H, 30);
    PixelBuffer frame = waitFrames(3);
    for (int more = 0; more < 300 && !near(pixelUp(frame, W / 2, H / 2), 0, 0, 255, 8); ++more) frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, W / 2, H / 2), 0, 0, 255, 8)) << "the picture";
    EXPECT_TRUE(near(pixelUp(frame, 72, H / 2), 255, 255, 255, 40)) << "the border on the picture's left edge";
    EXPECT_TRUE(near(pixelUp(frame, 247, H / 2), 255, 255, 255, 40)) << "the border on the picture's right edge";
    EXPECT_TRUE(near(pixelUp(frame, 2, H / 2), 0, 0, 0, 8)) << "nothing at the box's edge beside the picture";
}

TEST_F(CompositorTest, AKindTheCompositorHasNeverSeenIsDrawnFromItsRegisteredSource) {
    // A source of its own kind: it draws its picture itself and registers under a token. No
    // compositor, job or wiring code knows of it.
    class HalfWhite final : public PictureSource {
    public:
        std::optional<SourceFrame> picture() override {
            PixelBuffer buffer = PixelBuffer::create(4, 2, PixelFormat::bgra);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x) {
                    std::uint8_t* p = buffer.plane(0).data() + buffer.bytesPerRow(0) * y + 4 * x;
                    p[0] = p[1] = p[2] = x < 2 ? 255 : 0;
                    p[3] = 255;
                }
            ++asked;
            SourceFrame picture;
            picture.buffer = buffer;
            return picture;
        }
        std::atomic<int> asked {0};
    };
    make(false);
    auto board = std::make_shared<HalfWhite>();
    compositor->sources()->add(StageFill::guest("board").token(), board);
    ShowJob j = baseJob("board");
    j.pieces = {pieceOf(StageFill::guest("board"), {0, 0, 1, 1})};
    setJob(j);
    compositor->start(W, H, 30);
    // The first frames may come before the canvas's programs are ready on a loaded machine.
    PixelBuffer frame = waitFrames(3);
    for (int more = 0; more < 300 && !near(pixelUp(frame, W / 4, H / 2), 255, 255, 255, 8); ++more) frame = waitFrames(1);
    // White on the left half, black on the right, over the whole output.
    EXPECT_TRUE(near(pixelUp(frame, W / 4, H / 2), 255, 255, 255, 8));
    EXPECT_TRUE(near(pixelUp(frame, 3 * W / 4, H / 2), 0, 0, 0, 8));
    EXPECT_GT(board->asked.load(), 0);
}

// A piece cut from another picture shows its regions of that picture, or a part's own picture
// once its source hands one out. Where a presenter aid shows is asked of the aid's kind, and a
// source the job bars takes no pointer.
TEST_F(CompositorTest, CutPiecesShowTheirRegionsAndAidsGoWhereTheKindsSay) {
    PointerLook::painter = [](QPainter& painter, const PointerLook&, QPointF centre, QRectF bounds, double) {
        painter.setBrush(Qt::green);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, bounds.width() / 4, bounds.width() / 4);
    };
    // A pointer on a screen shows on cameras as well.
    class SharesWithCameras final : public PictureKind {
    public:
        bool sameSource(const StageFill&, const StageFill& other) const override { return other.kind() == StageFill::Kind::camera; }
    };
    make(false);
    compositor->sources()->describe(StageFill::Kind::screen, std::make_shared<SharesWithCameras>());
    // The sheet: red on the left half, blue on the right.
    PixelBuffer sheet = solidBGRA(32, 18, 255, 0, 0);
    for (int y = 0; y < 18; ++y)
        for (int x = 16; x < 32; ++x) {
            std::uint8_t* p = sheet.plane(0).data() + sheet.bytesPerRow(0) * y + 4 * x;
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    showPicture(*compositor, "sheet", sheet);
    const StageFill camera = StageFill::camera("cam1");
    showPicture(*compositor, camera.token(), solidBGRA(16, 9, 255, 255, 255));
    // The left half of the output: the sheet's right half over the piece's top, its left half below.
    ShowJob j = baseJob("cut");
    const StageFill cut = StageFill::elem("elem1");
    j.pieces = {pieceOf(cut, {0, 0, 0.5, 1}), pieceOf(camera, {0.5, 0, 0.5, 1})};
    j.regions[cut.token()] = {{"sheet", {0.5, 0, 0.5, 1}, {0, 0.5, 1, 0.5}, "part0"}, {"sheet", {0, 0, 0.5, 1}, {0, 0, 1, 0.5}, "part1"}};
    j.pointer = ProgramPointer {StageFill::screen("scr1"), {0.5, 0.5}, PointerLook {}};
    setJob(j);
    compositor->start(W, H, 30);
    PixelBuffer frame = waitFrames(3);
    for (int more = 0; more < 300 && !near(pixelUp(frame, 80, 140), 0, 0, 255, 8); ++more) frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, 80, 140), 0, 0, 255, 8)) << "the top part: the sheet's right half";
    EXPECT_TRUE(near(pixelUp(frame, 80, 40), 255, 0, 0, 8)) << "the bottom part: its left half";
    EXPECT_TRUE(near(pixelUp(frame, 240, 90), 0, 255, 0, 8)) << "the screen's pointer on the camera";
    EXPECT_TRUE(near(pixelUp(frame, 240, 20), 255, 255, 255, 8));

    // The bottom part's own picture goes before its region; the camera is barred from the pointer.
    showPicture(*compositor, "part1", solidBGRA(8, 8, 0, 255, 0));
    j.pointerless = {camera.token()};
    setJob(j);
    frame = waitFrames(3);
    for (int more = 0; more < 300 && !near(pixelUp(frame, 80, 40), 0, 255, 0, 8); ++more) frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, 80, 40), 0, 255, 0, 8)) << "the part's own picture";
    EXPECT_TRUE(near(pixelUp(frame, 80, 140), 0, 0, 255, 8));
    EXPECT_TRUE(near(pixelUp(frame, 240, 90), 255, 255, 255, 8)) << "no pointer on a barred source";

    // A cut piece listed without parts shows nothing, even with a picture under its own token.
    showPicture(*compositor, cut.token(), solidBGRA(8, 8, 255, 255, 0));
    j.regions[cut.token()].clear();
    setJob(j);
    frame = waitFrames(3);
    for (int more = 0; more < 300 && !near(pixelUp(frame, 80, 140), 0, 0, 0, 8); ++more) frame = waitFrames(1);
    EXPECT_TRUE(near(pixelUp(frame, 80, 140), 0, 0, 0, 8));
    PointerLook::painter = nullptr;
}

TEST_F(CompositorTest, VerticalProgramDrawsFromTheMainShelves) {
    make();
    auto vertical = ShowCompositor::create(true, FrameBus::Channel::vertical, nullptr, busFile);
    vertical->attach(compositor);
    EXPECT_EQ(cameraShelf(*vertical, "cam2"), cameraShelf(*compositor, "cam2"));
    EXPECT_NE(cameraShelf(*compositor, "cam2"), cameraShelf(*compositor, "cam3"));
}

TEST_F(CompositorTest, StartAndStopTellTheOwnerOnTheMainThread) {
    make();
    std::vector<bool> live;
    compositor->onLive = [&](bool on) {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        live.push_back(on);
    };
    setJob(baseJob("live"));
    compositor->start(1, 0, 0);  // runs at 2 x 2 and one frame a second
    compositor->start(W, H, 30);
    compositor->stop();
    DispatchQueue::main().drain();
    EXPECT_EQ(live, (std::vector<bool> {true, false}));
    EXPECT_FALSE(compositor->isPulling());
}

} // namespace

namespace {

// A sink whose release takes a while and leaves a mark when it is done.
class SlowReleaseSink : public RecordingSink {
public:
    SlowReleaseSink(std::atomic<bool>* releasing, std::filesystem::path mark)
        : releasing_(releasing), mark_(std::move(mark)) {}
    ~SlowReleaseSink() override {
        *releasing_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(mark_) << "released";
    }

private:
    std::atomic<bool>* releasing_;
    std::filesystem::path mark_;
};

// Drops the last outside reference while a frame is being drawn, waits until the render
// queue starts the release, and ends the process at once.
void releaseOnTheRenderQueueThenExit(const std::filesystem::path& busFile, const std::filesystem::path& mark) {
    std::atomic<bool> releasing {false}, inTick {false}, letGo {false};
    auto made = ShowCompositor::create(true, FrameBus::Channel::main,
                                       std::make_unique<SlowReleaseSink>(&releasing, mark), busFile);
    made->gather = [] { return baseJob("release"); };
    // Asked on the render queue every tick while it holds the compositor.
    struct Holding final : PictureSource {
        std::atomic<bool>* inTick;
        std::atomic<bool>* letGo;
        std::optional<SourceFrame> picture() override {
            *inTick = true;
            while (!*letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::nullopt;
        }
    };
    auto holding = std::make_shared<Holding>();
    holding->inTick = &inTick;
    holding->letGo = &letGo;
    made->sources()->add(graphicsBackgroundToken(FrameBus::Channel::main), holding);
    made->start(W, H, 30);
    (void)test::eventually([&] { return inTick.load(); }, std::chrono::seconds(30), test::Waiting {std::chrono::milliseconds(1)});
    made.reset();  // the render queue holds the last reference now
    letGo = true;
    (void)test::eventually([&] { return releasing.load(); }, std::chrono::seconds(30), test::Waiting {std::chrono::milliseconds(1)});
    std::exit(0);
}

} // namespace

// The last reference may go on the render queue; the studio may quit right after. The release
// must still finish before the process is gone (it frees the canvas and the queues).
TEST_F(CompositorTest, ARenderQueueReleaseFinishesBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this body again: it takes the parent's path from the environment.
    const char* inherited = std::getenv("KORVESSA_TEST_RELEASE_MARK");
    const std::filesystem::path mark = inherited ? std::filesystem::path(inherited) : makeTempDir("release") / "mark";
    ::setenv("KORVESSA_TEST_RELEASE_MARK", mark.c_str(), 1);
    EXPECT_EXIT(releaseOnTheRenderQueueThenExit(busFile, mark), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the process ended before the compositor was released";
}

namespace korvessa::test {

TEST_F(CompositorTest, EveryPictureCarriesItsProgramTimeOnTheFrameGrid) {
    make(false);
    setJob(baseJob("grid"));
    std::mutex lock;
    std::vector<std::int64_t> outputs, records;
    compositor->programTap = [&](const PixelBuffer& frame) {
        std::lock_guard guard(lock);
        outputs.push_back(frame.presentationTime().isValid() ? frame.presentationTime().convertScale(1'000'000'000).value : -1);
    };
    compositor->recordFrame = [&](const PixelBuffer& frame) {
        std::lock_guard guard(lock);
        records.push_back(frame.presentationTime().isValid() ? frame.presentationTime().convertScale(1'000'000'000).value : -1);
    };
    compositor->gpu().setRecording(true, W, H);
    const std::int64_t before = HostClock::nowNanos();
    compositor->start(W, H, 30);
    // At least a second and a dozen frames, however busy the machine.
    drainFor(1.0);
    DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard guard(lock);
            return outputs.size() > 12;
        },
        std::chrono::seconds(30));
    compositor->stop();
    const std::int64_t after = HostClock::nowNanos();
    std::lock_guard guard(lock);
    ASSERT_GT(outputs.size(), 10u);
    EXPECT_EQ(records, outputs) << "the record picture carries the time of its output";
    const std::int64_t first = outputs.front();
    EXPECT_GE(first, before);
    EXPECT_LE(outputs.back(), after);
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        ASSERT_GT(outputs[i], outputs[i - 1]) << "frame " << i;
        // Whole frame periods from the first frame (to the nanosecond the division leaves).
        const double periods = static_cast<double>(outputs[i] - first) * 30 / 1e9;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << "frame " << i;
    }
    const std::uint64_t grid = static_cast<std::uint64_t>(std::llround(static_cast<double>(outputs.back() - first) * 30 / 1e9)) + 1;
    EXPECT_EQ(grid, outputs.size() + compositor->ticksSkipped()) << "every grid tick is a frame or a skipped tick";
}

TEST_F(CompositorTest, AProgramStartedLaterTakesItsPicturesOnTheSameGrid) {
    // The vertical program starts when its recording does, at no particular point of the
    // landscape program's frame: its pictures must still be taken for the same moments, or a
    // movie shows a frame earlier or later in one recording than in the other.
    make(false);
    setJob(baseJob("grid"));
    auto vertical = ShowCompositor::create(false, FrameBus::Channel::vertical, nullptr, busFile);
    vertical->attach(compositor);
    vertical->gather = [this] {
        std::lock_guard lock(jobMutex);
        return job;
    };
    std::mutex lock;
    std::vector<std::int64_t> landscape, upright;
    const auto stamps = [&](std::vector<std::int64_t>& into) {
        return [&lock, &into](const PixelBuffer& frame) {
            std::lock_guard guard(lock);
            if (frame.presentationTime().isValid()) into.push_back(frame.presentationTime().convertScale(1'000'000'000).value);
        };
    };
    compositor->programTap = stamps(landscape);
    vertical->programTap = stamps(upright);
    compositor->start(W, H, 30);
    drainFor(0.2);
    // Started 45 ms later: a period and a third of the landscape's.
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    const std::int64_t verticalStarted = HostClock::nowNanos();
    vertical->start(H, W, 30);
    DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard guard(lock);
            return upright.size() > 12 && landscape.size() > 12;
        },
        std::chrono::seconds(30));
    vertical->stop();
    compositor->stop();
    std::lock_guard guard(lock);
    ASSERT_GT(upright.size(), 10u);
    ASSERT_GT(landscape.size(), 10u);
    const std::int64_t origin = landscape.front();
    for (std::size_t i = 0; i < upright.size(); ++i) {
        const double periods = static_cast<double>(upright[i] - origin) * 30 / 1e9;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << "vertical frame " << i << " off the landscape's grid";
    }
    // And its first picture is of a moment after it started, not an old grid point.
    EXPECT_GE(upright.front(), verticalStarted);
}

TEST_F(CompositorTest, ASourceThatKeepsItsPicturesByTimeIsAskedForTheFramesMoment) {
    // A movie-like source: it keeps its pictures by time and hands out the one of the moment
    // it is asked for.
    class ByTime final : public PictureSource {
    public:
        std::optional<SourceFrame> picture() override { return pictureAt(HostClock::nowSeconds()); }
        std::optional<SourceFrame> pictureAt(double hostSeconds) override {
            std::lock_guard guard(lock);
            asked.push_back({hostSeconds, HostClock::nowSeconds()});
            SourceFrame out;
            out.buffer = PixelBuffer::create(4, 4, PixelFormat::bgra);
            std::fill(out.buffer.plane(0).begin(), out.buffer.plane(0).end(), std::uint8_t {255});
            return out;
        }
        std::mutex lock;
        std::vector<std::pair<double, double>> asked;  // the moment asked for, and when
    };
    make(false);
    auto movie = std::make_shared<ByTime>();
    compositor->sources()->add(StageFill::media().token(), movie);
    ShowJob j = baseJob("timed");
    j.pieces = {pieceOf(StageFill::media(), {0, 0, 1, 1})};
    setJob(j);
    std::mutex lock;
    std::vector<double> stamps;
    compositor->recordFrame = [&](const PixelBuffer& frame) {
        std::lock_guard guard(lock);
        if (frame.presentationTime().isValid()) stamps.push_back(frame.presentationTime().seconds());
    };
    compositor->gpu().setRecording(true, W, H);
    compositor->start(W, H, 30);
    DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard guard(lock);
            return stamps.size() > 10;
        },
        std::chrono::seconds(30));
    compositor->stop();
    std::lock_guard guard(lock);
    std::lock_guard asked(movie->lock);
    ASSERT_GT(stamps.size(), 10u);
    // Each recorded frame showed the picture of its own program time (from the first frame of
    // the job on: the first frames may come before the compositor has it).
    ASSERT_FALSE(movie->asked.empty());
    for (double stamp : stamps) {
        if (stamp < movie->asked.front().first - 1e-6) continue;
        const bool found = std::any_of(movie->asked.begin(), movie->asked.end(),
                                       [&](const auto& a) { return std::fabs(a.first - stamp) < 1e-6; });
        EXPECT_TRUE(found) << "no picture was asked for the frame at " << stamp;
    }
}

TEST_F(CompositorTest, AnOutputStartingRightAfterAPreviewFrameNeverRepeatsAFramesTime) {
    // The preview's ticks fall anywhere on the frame grid; one late in its slot is stamped with
    // the next grid point. An output starting right then must not get that time a second time.
    // A live source: a new picture whenever asked, so the preview keeps drawing.
    class Live final : public PictureSource {
    public:
        std::optional<SourceFrame> picture() override {
            SourceFrame out;
            out.buffer = PixelBuffer::create(4, 4, PixelFormat::bgra);
            std::fill(out.buffer.plane(0).begin(), out.buffer.plane(0).end(), static_cast<std::uint8_t>(++shown));
            return out;
        }
        int shown = 0;
    };
    make(false);
    compositor->sources()->add(StageFill::media().token(), std::make_shared<Live>());
    ShowJob j = baseJob("switch");
    j.pieces = {pieceOf(StageFill::media(), {0, 0, 1, 1})};
    setJob(j);
    std::mutex lock;
    std::vector<std::int64_t> stamps;
    std::atomic<bool> startOutput {false};
    compositor->recordFrame = [&](const PixelBuffer& frame) {
        {
            std::lock_guard guard(lock);
            if (frame.presentationTime().isValid()) stamps.push_back(frame.presentationTime().convertScale(1'000'000'000).value);
        }
        if (startOutput.exchange(false)) compositor->setDemand(ShowCompositor::Demand::full);
    };
    compositor->gpu().setRecording(true, W, H);
    compositor->setDemand(ShowCompositor::Demand::preview);
    compositor->start(W, H, 30);
    auto frames = [&] {
        std::lock_guard guard(lock);
        return stamps.size();
    };
    // The first frames can take a while on a busy machine.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return frames() > 2; }, std::chrono::seconds(60)));
    int switched = 0;
    for (int i = 0; i < 25; ++i) {
        compositor->setDemand(ShowCompositor::Demand::preview);
        drainFor(0.02 + 0.003 * (i % 7));
        startOutput = true;  // at the next preview frame
        if (DispatchQueue::main().drainUntil([&] { return !startOutput; }, std::chrono::seconds(5))) ++switched;
        drainFor(0.1);
    }
    compositor->stop();
    EXPECT_GE(switched, 20);
    std::lock_guard guard(lock);
    // A repeated time puts two pictures on one place of an output's timeline, and the output
    // shows every later picture a frame late.
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ASSERT_GT(stamps[i], stamps[i - 1]) << "frame " << i << " of " << stamps.size() << " repeats or goes back in time";
}

TEST_F(CompositorTest, RecordPictureMadeOnTheProcessorMatchesTheComputePass) {
    // A picture with every kind of colour edge: gradients, saturated blocks, fine detail.
    PixelBuffer source = PixelBuffer::create(W, H, PixelFormat::bgra);
    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = source.plane(0).data() + source.bytesPerRow(0) * static_cast<std::size_t>(y);
        for (int x = 0; x < W; ++x) {
            row[4 * x] = static_cast<std::uint8_t>((x * 255) / W);
            row[4 * x + 1] = static_cast<std::uint8_t>((y * 255) / H);
            row[4 * x + 2] = static_cast<std::uint8_t>(((x ^ y) & 1) ? 255 : (x * y) % 256);
            row[4 * x + 3] = 255;
        }
    }
    std::vector<std::uint8_t> gpuPlanes[2];
    PixelBuffer output;
    for (const bool cpu : {false, true}) {
        make(false);
        compositor->gpu().setCPURecordConversion(cpu);
        ShowJob j = baseJob("nv12");
        j.backgroundVideo = source;
        setJob(j);
        PixelBuffer record;
        std::mutex lock;
        compositor->recordFrame = [&](const PixelBuffer& frame) {
            std::lock_guard guard(lock);
            record = frame;
        };
        compositor->gpu().setRecording(true, W, H);
        compositor->start(W, H, 30);
        output = waitFrames(4);
        compositor->stop();
        std::lock_guard guard(lock);
        ASSERT_TRUE(record);
        if (!cpu) {
            for (int p = 0; p < 2; ++p) gpuPlanes[p].assign(record.plane(p).begin(), record.plane(p).end());
            continue;
        }
        if (!compositor->gpu().convertsRecordOnCPU()) GTEST_SKIP() << "a hardware renderer keeps the compute pass";
        int worst = 0;
        for (int p = 0; p < 2; ++p) {
            const auto planes = record.plane(p);
            ASSERT_EQ(planes.size(), gpuPlanes[p].size());
            const int rows = p == 0 ? H : H / 2;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t at = record.bytesPerRow(p) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x);
                    worst = std::max(worst, std::abs(planes[at] - gpuPlanes[p][at]));
                }
        }
        EXPECT_LE(worst, 1) << "NV12 values differ from the compute pass by more than one";
        compositor.reset();
    }
    // The conversion itself refuses what it cannot convert.
    PixelBuffer nv12 = PixelBuffer::create(W, H, PixelFormat::nv12Video);
    EXPECT_TRUE(GPUCanvas::convertNV12(output, nv12));
    PixelBuffer odd = PixelBuffer::create(W - 2, H, PixelFormat::nv12Video);
    EXPECT_FALSE(GPUCanvas::convertNV12(output, odd));
}

TEST(RecordPictureOnTheProcessor, EveryRowFormGivesThePlainFormsBytes) {
    using Kernel = GPUCanvas::RowKernel;
    // The plain form's fixed point on single colours: the BT.709 video-range values.
    struct Colour {
        std::uint8_t b, g, r;
        int y, u, v;
    };
    const Colour colours[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {0, 0, 255, 63, 102, 240},
                              {0, 255, 0, 173, 42, 26},       {255, 0, 0, 32, 240, 118}};
    for (const Colour& colour : colours) {
        PixelBuffer bgra = PixelBuffer::create(4, 2, PixelFormat::bgra);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint8_t* p = bgra.plane(0).data() + bgra.bytesPerRow(0) * y + 4 * x;
                p[0] = colour.b, p[1] = colour.g, p[2] = colour.r, p[3] = static_cast<std::uint8_t>(x * 70);
            }
        PixelBuffer nv12 = PixelBuffer::create(4, 2, PixelFormat::nv12Video);
        ASSERT_TRUE(GPUCanvas::convertNV12(bgra, nv12, Kernel::plain));
        EXPECT_EQ(nv12.plane(0)[3], colour.y);
        EXPECT_EQ(nv12.plane(1)[2], colour.u);
        EXPECT_EQ(nv12.plane(1)[3], colour.v);
    }

    // Widths around each form's step (16 and 32 columns), row strides from tight to far wider
    // than a row, random pictures and pictures of the channels' edge values only.
    struct Case {
        int width, height;
        std::size_t alignment;
        bool edges;
    };
    const Case cases[] = {{2, 2, 1, false},     {14, 4, 1, false},    {16, 2, 4, false},     {18, 6, 1, false},
                          {30, 2, 256, false},  {32, 4, 1, false},    {34, 4, 4, true},      {46, 8, 256, true},
                          {62, 2, 1, true},     {64, 6, 256, false},  {66, 10, 1, false},    {98, 4, 64, true},
                          {1918, 8, 4, false},  {1920, 1080, 256, false}, {1920, 16, 256, true}, {1282, 6, 1, true}};
    const Kernel vectorForms[] = {Kernel::sse2, Kernel::avx2, Kernel::best};
    std::mt19937 random(20);
    const std::uint8_t edgeValues[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    int compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows aligned to " << c.alignment
                                        << (c.edges ? ", edge values" : ", random"));
        PixelBuffer bgra = PixelBuffer::create(c.width, c.height, PixelFormat::bgra, c.alignment);
        ASSERT_TRUE(bgra);
        // Every byte, the rows' padding and alpha included, so that neither may reach a result.
        for (auto& byte : bgra.plane(0))
            byte = c.edges ? edgeValues[random() % std::size(edgeValues)] : static_cast<std::uint8_t>(random());
        auto convert = [&](Kernel kernel) {
            PixelBuffer nv12 = PixelBuffer::create(c.width, c.height, PixelFormat::nv12Video, c.alignment);
            // Bytes past each row's end must stay as they were.
            for (int p = 0; p < 2; ++p) std::fill(nv12.plane(p).begin(), nv12.plane(p).end(), std::uint8_t {0xa5});
            return GPUCanvas::convertNV12(bgra, nv12, kernel) ? nv12 : PixelBuffer();
        };
        const PixelBuffer plain = convert(Kernel::plain);
        ASSERT_TRUE(plain);
        for (const Kernel kernel : vectorForms) {
            if (!GPUCanvas::hasRowKernel(kernel)) continue;
            const PixelBuffer fast = convert(kernel);
            ASSERT_TRUE(fast) << "form " << static_cast<int>(kernel);
            for (int p = 0; p < 2; ++p) {
                const auto a = plain.plane(p), b = fast.plane(p);
                ASSERT_EQ(a.size(), b.size());
                const auto differs = std::mismatch(a.begin(), a.end(), b.begin());
                if (differs.first != a.end()) {
                    const std::size_t at = static_cast<std::size_t>(differs.first - a.begin());
                    ADD_FAILURE() << "form " << static_cast<int>(kernel) << " plane " << p << " row "
                                  << at / plain.bytesPerRow(p) << " byte " << at % plain.bytesPerRow(p) << ": "
                                  << int(*differs.second) << " where the plain form has " << int(*differs.first);
                }
            }
            ++compared;
        }
    }
    if (compared == 0) GTEST_SKIP() << "no vector form on this machine";
#if defined(__x86_64__)
    EXPECT_TRUE(GPUCanvas::hasRowKernel(Kernel::sse2)) << "every x86-64 machine has SSE2";
    EXPECT_NE(GPUCanvas::bestRowKernel(), Kernel::plain);
#endif
}

} // namespace korvessa::test

TEST_F(CompositorTest, BelowFullDemandAFrameThatWouldLookTheSameIsNotDrawnAgain) {
    make();
    sink->accepts = true;
    BGRA left {}, right {};
    compositor->onPreview = [&](const PixelBuffer& preview) {
        left = pixelUp(preview, 40, 90);
        right = pixelUp(preview, 280, 90);
    };
    // A page picture on the left half over a blue background.
    auto page = showPicture(*compositor, StageFill::web().token(), solidBGRA(32, 18, 255, 0, 0));
    ShowJob j = baseJob("still");
    j.backgroundImage = solidImage(8, 8, Qt::blue);
    j.pieces = {pieceOf(StageFill::web(), {0, 0, 0.5, 1})};
    setJob(j);
    compositor->setDemand(ShowCompositor::Demand::preview);
    compositor->start(W, H, 30);

    auto drawingStops = [&] {
        const std::uint64_t kept = compositor->framesKept();
        return DispatchQueue::main().drainUntil([&] { return compositor->framesKept() >= kept + 3; }, std::chrono::seconds(30));
    };
    auto shows = [&](BGRA l, BGRA r) {
        return DispatchQueue::main().drainUntil([&] { return near(left, l.r, l.g, l.b) && near(right, r.r, r.g, r.b); },
                                                std::chrono::seconds(30));
    };
    const BGRA red {0, 0, 255, 255}, blue {255, 0, 0, 255}, green {0, 255, 0, 255}, white {255, 255, 255, 255};
    ASSERT_TRUE(shows(red, blue));
    ASSERT_TRUE(drawingStops()) << "a still scene is drawn once";
    const std::uint64_t drawn = compositor->framesRendered();
    std::size_t sent;
    {
        std::lock_guard lock(sink->mutex);
        sent = sink->sent.size();
    }
    drainFor(0.8);
    EXPECT_EQ(compositor->framesRendered(), drawn);
    {
        std::lock_guard lock(sink->mutex);
        ASSERT_GT(sink->sent.size(), sent) << "the camera still gets the last frame";
        EXPECT_TRUE(near(pixelUp(sink->sent.back(), 40, 90), 255, 0, 0));
    }

    // Any change is drawn, then drawing stops again.
    const std::vector<std::tuple<const char*, std::function<void()>, BGRA, BGRA>> changes {
        {"a new picture from the source", [&] { page->publish(solidBGRA(32, 18, 0, 255, 0)); }, green, blue},
        {"a new background in the job",
         [&] {
             j.backgroundImage = solidImage(8, 8, Qt::white);
             setJob(j);
         },
         green, white},
        {"the piece moved",
         [&] {
             j.pieces[0].rect = j.pieces[0].box = {0.5, 0, 0.5, 1};
             setJob(j);
         },
         white, green},
    };
    for (const auto& [what, change, l, r] : changes) {
        change();
        EXPECT_TRUE(shows(l, r)) << what;
        EXPECT_TRUE(drawingStops()) << what;
    }

    // Full demand and pictures drawn in place keep every frame drawn.
    const std::vector<std::pair<const char*, std::function<void()>>> drawing {
        {"full demand", [&] { compositor->setDemand(ShowCompositor::Demand::full); }},
        {"a picture drawn in place",
         [&] {
             compositor->setDemand(ShowCompositor::Demand::preview);
             showPicture(*compositor, StageFill::web().token(), solidBGRA(32, 18, 0, 255, 0), {0, 0, 1, 1},
                         SourceFrame::Style::surface);
         }},
    };
    for (const auto& [what, change] : drawing) {
        change();
        const std::uint64_t from = compositor->framesRendered();
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return compositor->framesRendered() >= from + 8; },
                                                     std::chrono::seconds(30)))
            << what;
    }
}

// With nobody taking the program's picture, a source on air that sends a new picture every frame
// makes no frame; whoever comes to take the picture gets the newest one at once.
TEST_F(CompositorTest, NobodyWatchingAProgramWithMovingPicturesRestsUntilSomeoneDoes) {
    make();
    sink->accepts = true;
    std::atomic<bool> watching {false};
    std::mutex firstMutex;
    std::optional<BGRA> first;
    compositor->programTap = [&](const PixelBuffer& frame) {
        if (!watching.exchange(false)) return;
        std::lock_guard lock(firstMutex);
        first = pixelUp(frame, 40, 90);
    };
    auto page = showPicture(*compositor, StageFill::web().token(), solidBGRA(32, 18, 255, 0, 0));
    ShowJob onAir = baseJob("moving");
    onAir.backgroundImage = solidImage(8, 8, Qt::blue);
    onAir.pieces = {pieceOf(StageFill::web(), {0, 0, 0.5, 1})};
    setJob(onAir);
    compositor->setDemand(ShowCompositor::Demand::idle);
    compositor->start(W, H, 30);
    // The source's pictures keep coming, red and then green, all through.
    std::atomic<bool> greenNow {false};
    std::atomic<bool> sending {true};
    std::thread source([&] {
        for (int i = 0; sending; ++i) {
            page->publish(greenNow ? solidBGRA(32, 18, 0, 255, 0) : solidBGRA(32, 18, 255, 0, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    auto rests = [&] { return DispatchQueue::main().drainUntil([&] { return compositor->isResting(); }, std::chrono::seconds(30)); };
    auto stillForASecond = [&](const std::string& what) {
        const std::uint64_t gathers = compositor->gathers(), drawn = compositor->framesRendered();
        drainFor(1.0);
        EXPECT_EQ(compositor->gathers() - gathers, 0u) << what;
        EXPECT_EQ(compositor->framesRendered() - drawn, 0u) << what;
    };
    struct Need {
        std::string what;
        std::function<void()> wake, undo;
    };
    const std::vector<Need> needs {
        {"the preview seen", [&] { compositor->setDemand(ShowCompositor::Demand::preview); },
         [&] { compositor->setDemand(ShowCompositor::Demand::idle); }},
        {"an output", [&] { compositor->setDemand(ShowCompositor::Demand::full); },
         [&] { compositor->setDemand(ShowCompositor::Demand::idle); }},
        {"a reader of the camera", [&] { compositor->setReaderWatching(true); },
         [&] { compositor->setReaderWatching(false); }},
    };
    for (const Need& need : needs) {
        greenNow = false;
        ASSERT_TRUE(rests()) << need.what << ": before";
        stillForASecond(need.what + ": resting");
        {
            std::lock_guard lock(firstMutex);
            first.reset();
        }
        greenNow = true;
        drainFor(0.1);
        watching = true;
        need.wake();
        const bool came = DispatchQueue::main().drainUntil(
            [&] {
                std::lock_guard lock(firstMutex);
                return first.has_value();
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(came) << need.what << ": no frame after the wake";
        {
            std::lock_guard lock(firstMutex);
            EXPECT_TRUE(near(*first, 0, 255, 0)) << need.what << ": the first frame shows the newest picture";
        }
        const std::uint64_t from = compositor->framesRendered();
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return compositor->framesRendered() >= from + 5; }, std::chrono::seconds(30)))
            << need.what << ": frames follow while it lasts";
        need.undo();
    }
    EXPECT_TRUE(rests()) << "rests again once nobody watches";
    sending = false;
    source.join();
}

// A source that played on unseen (a movie nobody watched) shows an old moment until it has
// caught up. Woken, the program draws nothing before its wake has been taken up, however long
// the window is busy restoring itself, and its first frame shows the caught-up picture.
TEST_F(CompositorTest, AWokenProgramDrawsNothingBeforeItsSettlingSourceHasCaughtUp) {
    struct CatchingUp final : PictureSource {
        std::atomic<bool> behind {true};
        std::optional<SourceFrame> picture() override {
            SourceFrame frame;
            frame.buffer = behind ? solidBGRA(32, 18, 255, 0, 0) : solidBGRA(32, 18, 0, 255, 0);
            return frame;
        }
        bool settling() override { return behind; }
    };
    make();
    auto source = std::make_shared<CatchingUp>();
    compositor->sources()->add(StageFill::web().token(), source);
    std::mutex firstMutex;
    std::optional<BGRA> first;
    std::atomic<bool> watching {false};
    compositor->programTap = [&](const PixelBuffer& frame) {
        if (!watching.exchange(false)) return;
        std::lock_guard lock(firstMutex);
        first = pixelUp(frame, 40, 90);
    };
    ShowJob onAir = baseJob("catching up");
    onAir.pieces = {pieceOf(StageFill::web(), {0, 0, 0.5, 1})};
    setJob(onAir);
    compositor->setDemand(ShowCompositor::Demand::idle);
    compositor->start(W, H, 30);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return compositor->isResting(); }, std::chrono::seconds(30)));
    const std::uint64_t drawn = compositor->framesRendered();
    watching = true;
    compositor->setDemand(ShowCompositor::Demand::preview);
    // The main thread busy for longer than the resting program's look at its sources.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ShowCompositor::watchPeriod * 2400)));
    EXPECT_EQ(compositor->framesRendered(), drawn) << "frames drawn before the wake was taken up";
    source->behind = false;
    ASSERT_TRUE(DispatchQueue::main().drainUntil(
        [&] {
            std::lock_guard lock(firstMutex);
            return first.has_value();
        },
        std::chrono::seconds(30)))
        << "no frame after the wake";
    std::lock_guard lock(firstMutex);
    EXPECT_TRUE(near(*first, 0, 255, 0)) << "the first frame shows the old moment";
}

TEST_F(CompositorTest, AnIdleCompositorRestsAndWakesWithTheRightPictureForEachNeed) {
    make();
    sink->accepts = true;
    // The first picture delivered after each wake, looked at on the completion thread.
    std::atomic<bool> watching {false};
    std::mutex firstMutex;
    std::optional<BGRA> first;
    compositor->programTap = [&](const PixelBuffer& frame) {
        if (!watching.exchange(false)) return;
        std::lock_guard lock(firstMutex);
        first = pixelUp(frame, 40, 90);
    };
    std::atomic<int> previews {0};
    compositor->onPreview = [&](const PixelBuffer&) { ++previews; };

    ShowJob bare = baseJob("empty");
    bare.backgroundImage = solidImage(8, 8, Qt::blue);
    setJob(bare);
    compositor->setDemand(ShowCompositor::Demand::preview);
    compositor->start(W, H, 30);

    auto rests = [&] { return DispatchQueue::main().drainUntil([&] { return compositor->isResting(); }, std::chrono::seconds(30)); };
    // Over a second of rest nothing is gathered, drawn or kept.
    auto stillForASecond = [&](const std::string& what) {
        const std::uint64_t gathers = compositor->gathers(), drawn = compositor->framesRendered(), kept = compositor->framesKept();
        drainFor(1.0);
        EXPECT_EQ(compositor->gathers() - gathers, 0u) << what;
        EXPECT_EQ(compositor->framesRendered() - drawn, 0u) << what;
        EXPECT_EQ(compositor->framesKept() - kept, 0u) << what;
    };
    auto firstShows = [&](BGRA colour) {
        const bool came = DispatchQueue::main().drainUntil(
            [&] {
                std::lock_guard lock(firstMutex);
                return first.has_value();
            },
            std::chrono::seconds(30));
        std::lock_guard lock(firstMutex);
        return came && near(*first, colour.r, colour.g, colour.b);
    };
    auto drawsFrames = [&](int n) {
        const std::uint64_t from = compositor->framesRendered();
        return DispatchQueue::main().drainUntil([&] { return compositor->framesRendered() >= from + n; }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(rests()) << "nothing on air and nobody watching";
    stillForASecond("resting");

    const BGRA red {0, 0, 255, 255}, blue {255, 0, 0, 255}, white {255, 255, 255, 255}, green {0, 255, 0, 255};
    auto page = showPicture(*compositor, StageFill::web().token(), solidBGRA(32, 18, 255, 0, 0));
    ShowJob onAir = bare;
    onAir.pieces = {pieceOf(StageFill::web(), {0, 0, 0.5, 1})};
    // A piece whose source has nothing to show yet: its placeholder changes nothing.
    auto media = std::make_shared<LatestPicture>();
    compositor->sources()->add(StageFill::media().token(), media);
    ShowJob waiting = bare;
    waiting.pieces = {pieceOf(StageFill::media(), {0, 0, 0.5, 1})};
    ShowJob newScene = bare;
    newScene.sceneKey = "other";
    newScene.backgroundImage = solidImage(8, 8, Qt::white);
    auto take = [&](const ShowJob& next) {
        return [&, next] {
            setJob(next);
            compositor->wake();
        };
    };

    struct Need {
        std::string what;
        std::function<void()> before, wake, undo;
        BGRA shows;         // the first frame after the wake, left half
        bool keepsDrawing;  // frames follow while the need lasts
    };
    const std::vector<Need> needs {
        {"a source put on air", [] {}, take(onAir), take(bare), red, false},
        {"a scene change", [] {}, take(newScene), take(bare), white, false},
        {"the first picture of a source on air, untold", take(waiting),
         [&] { media->publish(solidBGRA(32, 18, 0, 255, 0)); },
         [&] {
             media->clear();
             take(bare)();
         },
         green, false},
        {"a reader of the camera", [] {},
         [&] {
             compositor->setReaderWatching(true);
             compositor->setDemand(ShowCompositor::Demand::full);
         },
         [&] {
             compositor->setReaderWatching(false);
             compositor->setDemand(ShowCompositor::Demand::preview);
         },
         blue, true},
        {"a recording", [] {},
         [&] {
             compositor->gpu().setRecording(true, W, H);
             compositor->setDemand(ShowCompositor::Demand::full);
         },
         [&] {
             compositor->gpu().setRecording(false, W, H);
             compositor->setDemand(ShowCompositor::Demand::preview);
         },
         blue, true},
        {"the preview shown",
         [&] {
             compositor->gpu().setPreviewOn(false);
             compositor->setDemand(ShowCompositor::Demand::idle);
         },
         [&] {
             compositor->gpu().setPreviewOn(true);
             compositor->setDemand(ShowCompositor::Demand::preview);
         },
         [] {}, blue, false},
    };
    for (const Need& need : needs) {
        need.before();
        ASSERT_TRUE(rests()) << need.what << ": before";
        {
            std::lock_guard lock(firstMutex);
            first.reset();
        }
        const int previewsBefore = previews;
        watching = true;
        need.wake();
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return !compositor->isResting(); }, std::chrono::seconds(10)))
            << need.what;
        EXPECT_TRUE(firstShows(need.shows)) << need.what << ": the first frame after the wake";
        if (need.keepsDrawing) {
            EXPECT_TRUE(drawsFrames(10)) << need.what;
            EXPECT_FALSE(compositor->isResting()) << need.what;
        }
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return previews > previewsBefore; }, std::chrono::seconds(30)))
            << need.what << ": the preview gets the new picture";
        need.undo();
        EXPECT_TRUE(rests()) << need.what << ": rests again once the need is gone";
        stillForASecond(need.what);
    }

    // A job that may change untold keeps the compositor asking.
    ShowJob untold = bare;
    untold.changesUntold = true;
    take(untold)();
    drainFor(ShowCompositor::restAfter + 1.0);
    EXPECT_FALSE(compositor->isResting()) << "a job that changes untold";
    const std::uint64_t gathers = compositor->gathers();
    drainFor(0.5);
    EXPECT_GT(compositor->gathers(), gathers) << "a job that changes untold is gathered again";
    page.reset();
}

// A blend or frosted glass a layer asks for is built while the program keeps its last frame (a
// still scene draws nothing), resting or not, so the layer's first frame on air does not build it.
TEST_F(CompositorTest, ABlendOrGlassALayerAsksForIsBuiltWhileTheProgramKeepsItsFrame) {
    make();
    ShowJob still = baseJob("still");
    still.backgroundImage = solidImage(8, 8, Qt::blue);
    setJob(still);
    compositor->setDemand(ShowCompositor::Demand::preview);
    compositor->start(W, H, 30);
    waitFrames(1);
    drainFor(1.0);
    const std::uint64_t drawn = compositor->framesRendered();
    ASSERT_FALSE(compositor->gpu().isBlendBuilt(ShowBlendMode::add));
    GPUCanvas::warmBlend(ShowBlendMode::add);
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return compositor->gpu().isBlendBuilt(ShowBlendMode::add); },
                                                 std::chrono::seconds(30)));
    EXPECT_EQ(compositor->framesRendered(), drawn) << "built between frames, none drawn for it";

    // Frosted glass the same way, after the blend.
    ASSERT_FALSE(compositor->gpu().isFrostBuilt());
    GPUCanvas::warmFrost();
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return compositor->gpu().isFrostBuilt(); }, std::chrono::seconds(30)));
    EXPECT_EQ(compositor->framesRendered(), drawn) << "glass built between frames, none drawn for it";
}
