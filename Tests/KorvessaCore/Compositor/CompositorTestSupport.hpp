#pragma once
// A running compositor for tests: a recording stand-in for the camera feed, the job it gathers,
// and the frames it delivers, with the main queue drained on the test thread.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "CanvasTestSupport.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Support/TestEnvironment.hpp"

namespace korvessa::test {

namespace fs = std::filesystem;
constexpr int W = 320, H = 180;

// The shelf of camera slot `id` in the compositor's picture sources, made as the camera slots
// make it.
inline std::shared_ptr<CameraBufferShelf> cameraShelf(ShowCompositor& compositor, const std::string& id) {
    return std::dynamic_pointer_cast<CameraBufferShelf>(
        compositor.sources()->addIfAbsent(StageFill::camera(id).token(), std::make_shared<CameraBufferShelf>()));
}

// The compositor's view of a camera: a recording stand-in for the camera feed.
class RecordingSink : public CameraFeedSink {
public:
    std::atomic<bool> accepts {false};
    void open() override {
        std::lock_guard lock(mutex);
        ++opens;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }
    bool send(const PixelBuffer& surface) override {
        if (!accepts) return false;
        std::lock_guard lock(mutex);
        sends.push_back(HostClock::nowSeconds());
        sent.push_back(surface);
        return true;
    }
    bool takesNV12(int, int) const override { return nv12; }

    std::atomic<bool> nv12 {false};  // the client reads NV12 at the program's size
    std::mutex mutex;
    int opens = 0, stops = 0;
    std::vector<double> sends;
    std::vector<PixelBuffer> sent;
};

inline ShowJob baseJob(const std::string& scene) {
    ShowJob j;
    j.width = W;
    j.height = H;
    j.sceneKey = scene;
    return j;
}

class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::bindMainThread();
        GPUCanvas probe;
        if (auto prepared = probe.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        SceneTransitions::setKind(SceneTransitionKind::cut);
        busFile = makeTempDir("bus") / FrameBus::busFileName;
    }
    void TearDown() override {
        if (compositor) compositor->stop();
        compositor.reset();
        GPUCanvas::transitionSource = nullptr;
    }

    void make(bool sendsToCamera = true, FrameBus::Channel channel = FrameBus::Channel::main) {
        auto owned = std::make_unique<RecordingSink>();
        sink = owned.get();
        compositor = ShowCompositor::create(sendsToCamera, channel, std::move(owned), busFile);
        compositor->gather = [this] {
            std::lock_guard lock(jobMutex);
            return job;
        };
        compositor->programTap = [this](const PixelBuffer& frame) {
            std::lock_guard lock(frameMutex);
            last = frame;
            ++frames;
            if (holdFrames == 0) return;
            held.push_back(frame);
            while (held.size() > holdFrames) held.pop_front();
        };
    }
    void setJob(ShowJob next) {
        std::lock_guard lock(jobMutex);
        job = std::move(next);
    }
    // Runs the main queue until `n` more frames were delivered after the job was taken up.
    PixelBuffer waitFrames(int n) {
        int start;
        {
            std::lock_guard lock(frameMutex);
            start = frames;
        }
        const bool ok = DispatchQueue::main().drainUntil(
            [&] {
                std::lock_guard lock(frameMutex);
                return frames >= start + n;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(ok) << "frames did not come";
        std::lock_guard lock(frameMutex);
        // A copy: the output ring reuses its pictures.
        PixelBuffer copy = PixelBuffer::create(last.width(), last.height(), PixelFormat::bgra);
        std::copy(last.plane(0).begin(), last.plane(0).end(), copy.plane(0).begin());
        return copy;
    }
    // Starts the program on a scene of one colour, drawn a few frames.
    void startOn(const std::string& scene, QColor colour) {
        ShowJob first = baseJob(scene);
        first.backgroundImage = solidImage(16, 9, colour);
        setJob(first);
        compositor->start(W, H, 30);
        waitFrames(3);
    }
    void drainFor(double seconds) {
        const double until = HostClock::nowSeconds() + seconds;
        DispatchQueue::main().drainUntil([&] { return HostClock::nowSeconds() >= until; },
                                         std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 1000));
    }

    std::shared_ptr<ShowCompositor> compositor;
    RecordingSink* sink = nullptr;
    fs::path busFile;
    std::mutex jobMutex;
    ShowJob job;
    std::mutex frameMutex;
    PixelBuffer last;
    int frames = 0;
    // A slow reader: the program tap keeps this many of its latest pictures.
    std::size_t holdFrames = 0;
    std::deque<PixelBuffer> held;
};


// The running transition as a test drives it.
struct TestTransition final : LiveTransition {
    explicit TestTransition(std::function<std::optional<ShowTransitionDraw>()> f) : current_(std::move(f)) {}
    std::optional<ShowTransitionDraw> current() override { return current_(); }
    std::function<std::optional<ShowTransitionDraw>()> current_;
};

// Registers a picture source holding `buffer` under `token`; returns it to publish into later.
inline std::shared_ptr<LatestPicture> showPicture(ShowCompositor& compositor, const std::string& token, PixelBuffer buffer,
                                                  Rect crop = {0, 0, 1, 1},
                                                  SourceFrame::Style style = SourceFrame::Style::frame) {
    auto source = std::make_shared<LatestPicture>();
    SourceFrame picture;
    picture.buffer = std::move(buffer);
    picture.crop = crop;
    picture.style = style;
    source->publish(std::move(picture));
    compositor.sources()->add(token, source);
    return source;
}

inline LayoutPiece pieceOf(StageFill fill, Rect rect) {
    LayoutPiece piece;
    piece.fill = std::move(fill);
    piece.rect = rect;
    piece.box = rect;
    return piece;
}

} // namespace korvessa::test
