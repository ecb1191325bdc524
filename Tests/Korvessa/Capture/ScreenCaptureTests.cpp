// Display and window capture against a private Xvfb and a client that paints known colours.

#include "Korvessa/Capture/GameWindows.hpp"

#include "CaptureTestSupport.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/Capture/XCaptureStream.hpp"
#include "Platform/Capture/XImageGrabber.hpp"
#include "Platform/Capture/XScreens.hpp"

#include "PrivateXServer.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>

#include <xcb/xcb.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    return test::eventually(condition, timeout, test::mainQueueBetween);
}

std::uint32_t pixel(const PixelBuffer& picture, int x, int y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(picture.plane(0).data() + picture.bytesPerRow(0) * std::size_t(y));
    return row[x] & 0xffffff;
}

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff, black = 0;

class ScreenCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::application();
        std::string error;
        server = test::PrivateXServer::start(1280, 720, &error).release();
        if (!server) std::fprintf(stderr, "no Xvfb: %s\n", error.c_str());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server) GTEST_SKIP() << "Xvfb could not start";
        auto x = XConnection::open(server->display());
        ASSERT_TRUE(x);
        displays = XScreens::displays(**x);
        ASSERT_FALSE(displays.empty());
    }
    // The four quadrants of a paint window whose top-left corner is at (x, y) in `picture`.
    static void expectQuadrants(const PixelBuffer& picture, int x, int y, int width, int height) {
        ASSERT_TRUE(picture);
        EXPECT_EQ(pixel(picture, x + width / 4, y + height / 4), red);
        EXPECT_EQ(pixel(picture, x + 3 * width / 4, y + height / 4), green);
        EXPECT_EQ(pixel(picture, x + width / 4, y + 3 * height / 4), blue);
        EXPECT_EQ(pixel(picture, x + 3 * width / 4, y + 3 * height / 4), white);
    }
    static test::PrivateXServer* server;
    std::vector<XDisplay> displays;
};

test::PrivateXServer* ScreenCaptureTest::server = nullptr;

} // namespace

TEST_F(ScreenCaptureTest, ListsTheDisplayAndTheClientWindow) {
    EXPECT_EQ(displays.front().bounds, (XRect {0, 0, 1280, 720}));
    auto client = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(client);
    auto x = XConnection::open(server->display()).value();
    const auto windows = XScreens::windows(*x);
    auto found = std::find_if(windows.begin(), windows.end(), [&](const XWindowInfo& w) { return w.window == client->window(); });
    ASSERT_NE(found, windows.end());
    EXPECT_EQ(found->pid, client->pid());
    EXPECT_EQ(found->className, "KorvessaPaint");
    EXPECT_EQ(found->bounds, (XRect {100, 100, 400, 300}));
    EXPECT_TRUE(found->onScreen);

    const auto snapshot = GameWindows::snapshot(server->display());
    const auto apps = GameWindows::apps(snapshot);
    auto app = std::find_if(apps.begin(), apps.end(), [](const GameWindows::App& a) { return a.key == "korvessa-capture-paint"; });
    ASSERT_NE(app, apps.end());
    EXPECT_EQ(app->name, "KorvessaPaint");
    EXPECT_EQ(GameWindows::best(snapshot, "korvessa-capture-paint")->windowID, client->window());
    // Every process of the app on the machine: other tests may run their own paint clients.
    const auto pids = GameWindows::pids(snapshot, {"korvessa-capture-paint"});
    EXPECT_EQ(std::count(pids.begin(), pids.end(), client->pid()), 1);
}

TEST_F(ScreenCaptureTest, DisplayCaptureReturnsTheClientsColours) {
    auto client = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(client);
    ScreenFeed feed(server->display());
    std::vector<double> aspects;
    const Connection aspecting = feed.monitor().onAspect.connect([&](double a) { aspects.push_back(a); });
    feed.use(displays.front().displayID, {});
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.monitor().lastSurface()); }));
    const PixelBuffer frame = feed.latestBuffer();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.width(), 1280);
    EXPECT_EQ(frame.height(), 720);
    EXPECT_EQ(frame.format(), PixelFormat::bgra);
    expectQuadrants(frame, 100, 100, 400, 300);
    EXPECT_TRUE(aspects.empty());  // 16:9 already
    EXPECT_EQ(feed.stage().lastSurface().width(), 1280);
    EXPECT_FALSE(feed.monitor().label().isVisible());

    // The same display with another exclusion list keeps the running stream.
    const auto before = feed.streamState();
    feed.use(displays.front().displayID, {client->window()});
    ASSERT_TRUE(feed.waitUntilIdle(3s));
    EXPECT_TRUE(feed.streamState().streaming);
    EXPECT_EQ(feed.streamState().activeID, before.activeID);
    // After a stop and start the new list applies: the studio's own window is left out.
    feed.setNeeded(false);
    feed.setNeeded(true);
    ASSERT_TRUE(feed.waitUntilIdle(3s));
    ASSERT_TRUE(waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && pixel(latest, 200, 175) == black;
    }));
    auto other = test::PaintClient::start(server->display(), 700, 300, 200, 200);
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && pixel(latest, 750, 350) == red;
    }));
    EXPECT_EQ(pixel(feed.latestBuffer(), 200, 175), black);
}

// Whether this process maps the grabber's staging segment.
bool mapsStagingSegment() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("korvessa-x-grab") != std::string::npos) return true;
    return false;
}

// Pictures with tightly packed rows (a 1280-wide screen) are grabbed straight into their own
// memory, others through the staging segment; either way opaque, and a picture still held keeps
// what it showed while later ones are grabbed.
TEST_F(ScreenCaptureTest, GrabbedPicturesAreOpaqueAndKeepTheirPixels) {
    auto opened = XConnection::open(server->display());
    ASSERT_TRUE(opened);
    std::unique_ptr<XConnection> x = std::move(opened).value();
    XImageGrabber grabber(*x);
    std::string error;
    const XRect screen {0, 0, 1280, 720};
    auto grabbed = grabber.grab(x->root(), screen);
    ASSERT_TRUE(grabbed) << grabbed.error().detail;
    const PixelBuffer before = std::move(grabbed).value();
    const std::uint32_t underneath = pixel(before, 150, 150);
    auto client = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(client);
    PixelBuffer after;
    ASSERT_TRUE(waitFor([&] {
        auto again = grabber.grab(x->root(), screen);
        if (!again) error = again.error().detail;
        after = again ? std::move(again).value() : PixelBuffer {};
        return after && pixel(after, 150, 150) == red;
    })) << error;
    expectQuadrants(after, 100, 100, 400, 300);
    EXPECT_NE(underneath, red);
    EXPECT_EQ(pixel(before, 150, 150), underneath) << "a held picture is never grabbed into";
    EXPECT_FALSE(mapsStagingSegment());

    auto narrowed = grabber.grab(client->window(), {0, 0, 399, 300});
    ASSERT_TRUE(narrowed) << narrowed.error().detail;
    const PixelBuffer narrow = std::move(narrowed).value();
    EXPECT_EQ(pixel(narrow, 100, 75), red);
    EXPECT_EQ(pixel(narrow, 300, 225), white);
    EXPECT_TRUE(mapsStagingSegment()) << "rows of 399 pixels are padded in a picture";
    const auto alpha = [](const PixelBuffer& picture, int px, int py) {
        return reinterpret_cast<const std::uint32_t*>(picture.plane(0).data() + picture.bytesPerRow(0) * std::size_t(py))[px] >> 24;
    };
    for (const PixelBuffer& picture : {after, narrow}) {
        const int w = picture.width(), h = picture.height();
        EXPECT_EQ(alpha(picture, 0, 0), 0xffu) << w;
        EXPECT_EQ(alpha(picture, 150, 150), 0xffu) << w;
        EXPECT_EQ(alpha(picture, w - 1, h - 1), 0xffu) << w;
    }
}

TEST_F(ScreenCaptureTest, AWindowMarkedToStayOutOfCaptureIsNeitherListedNorCaptured) {
    auto prompter = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(prompter);
    ASSERT_TRUE(prompter->command("hide-from-capture"));
    auto x = XConnection::open(server->display()).value();
    const auto windows = XScreens::windows(*x);
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(),
                             [&](const XWindowInfo& w) { return w.window == prompter->window(); }));
    EXPECT_EQ(XScreens::windowsExcludedFromCapture(*x), (std::vector<std::uint32_t> {prompter->window()}));

    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {});
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && pixel(latest, 200, 175) == black;
    }));
}

// The desktop's own background (a colour no wallpaper property names) shows in a capture that
// leaves windows out, also where the left-out window covers it.
TEST_F(ScreenCaptureTest, TheDesktopBackgroundShowsAroundAndBehindALeftOutWindow) {
    auto opened = XConnection::open(server->display());
    ASSERT_TRUE(opened);
    std::unique_ptr<XConnection> x = std::move(opened).value();
    const std::uint32_t teal = 0x336699;
    const auto paintRoot = [&](std::uint32_t colour) {
        xcb_change_window_attributes(x->get(), x->root(), XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(x->get(), 0, x->root(), 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    };
    paintRoot(teal);
    auto studio = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(studio);
    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {studio->window()});
    feed.setNeeded(true);
    const bool seen = waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && pixel(latest, 200, 175) == teal && pixel(latest, 900, 600) == teal;
    });
    const auto latest = feed.latestBuffer();
    feed.setNeeded(false);
    paintRoot(black);
    ASSERT_TRUE(seen) << std::hex << (latest ? pixel(latest, 200, 175) : 1) << " " << (latest ? pixel(latest, 900, 600) : 1);
}

// A capture that leaves the studio's window out, while the studio has a menu open: the other
// windows, the menu and its own window stay in the picture.
TEST_F(ScreenCaptureTest, AnOpenMenuKeepsTheOtherWindowsInACaptureThatLeavesOneOut) {
    auto studio = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(studio);
    auto other = test::PaintClient::start(server->display(), 700, 300, 200, 200);
    ASSERT_TRUE(other);
    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {studio->window()});
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && pixel(latest, 750, 350) == red && pixel(latest, 200, 175) == black;
    }));
    auto menu = test::PaintClient::startMenu(server->display(), 150, 520);
    ASSERT_TRUE(menu);
    auto opened = XConnection::open(server->display());
    ASSERT_TRUE(opened);
    std::unique_ptr<XConnection> x = std::move(opened).value();
    const auto menuBounds = XScreens::windowBounds(*x, menu->window());
    ASSERT_TRUE(menuBounds);
    // The magenta window right of the menu, and the menu itself (not magenta, not black).
    const int windowX = 150 + 280, windowY = 520 + 100;
    const int menuX = menuBounds->x + menuBounds->width / 2, menuY = menuBounds->y + menuBounds->height / 2;
    std::uint32_t seenOther = 0, seenWindow = 0, seenMenu = 0;
    const bool kept = waitFor([&] {
        const auto latest = feed.latestBuffer();
        if (!latest) return false;
        seenOther = pixel(latest, 750, 350);
        seenWindow = pixel(latest, windowX, windowY);
        seenMenu = pixel(latest, menuX, menuY);
        return seenOther == red && seenWindow == 0xff00ff && seenMenu != 0xff00ff && seenMenu != black &&
               pixel(latest, 200, 175) == black;
    }, 10s);
    feed.setNeeded(false);
    EXPECT_TRUE(kept) << std::hex << "other " << seenOther << " window " << seenWindow << " menu " << seenMenu;
}

TEST_F(ScreenCaptureTest, WindowCaptureFollowsTheWindow) {
    auto client = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(client);
    ScreenFeed feed(server->display());
    feed.captureFPS = 120;  // window capture runs at most at 60
    feed.use(std::string("korvessa-capture-paint"));
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }));
    auto state = feed.streamState();
    EXPECT_EQ(state.activeWindow, client->window());
    EXPECT_EQ(state.activeRate, 60);
    EXPECT_EQ(state.activePixels, (Size {400, 300}));
    expectQuadrants(feed.latestBuffer(), 0, 0, 400, 300);

    // Moved mostly off the screen: the window's own picture still comes whole.
    ASSERT_TRUE(client->command("move 1100 500"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }));
    expectQuadrants(feed.latestBuffer(), 0, 0, 400, 300);
    EXPECT_EQ(feed.streamState().activeWindow, client->window());

    // Resized: the watch restarts the capture at the new size.
    ASSERT_TRUE(client->command("resize 600 400"));
    ASSERT_TRUE(waitFor([&] {
        const auto latest = feed.latestBuffer();
        return latest && latest.width() == 600 && latest.height() == 400;
    }));
    std::this_thread::sleep_for(200ms);
    expectQuadrants(feed.latestBuffer(), 0, 0, 600, 400);

    // Closed: the stream ends, the pictures keep their last frame, then the waiting note shows.
    client.reset();
    ASSERT_TRUE(waitFor([&] { return feed.isWaiting(); }));
    EXPECT_FALSE(feed.latestBuffer());
    EXPECT_EQ(feed.monitor().label().text().toStdString(), "Open the game. Its window appears here.");
    EXPECT_FALSE(feed.monitor().lastSurface());

    // It comes back: capture resumes on the next watch tick.
    auto again = test::PaintClient::start(server->display(), 50, 50, 320, 200);
    ASSERT_TRUE(again);
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()) && feed.streamState().activeWindow == again->window(); }));
    EXPECT_FALSE(feed.isWaiting());
}

TEST_F(ScreenCaptureTest, RetriesAndFailures) {
    ScreenFeed feed(server->display());
    feed.use(987654, {});
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return feed.monitor().label().text() == "Display not found"; }));
    ASSERT_TRUE(feed.waitUntilIdle(3s));
    // Within 3 s nothing is tried again...
    feed.setNeeded(false);
    feed.setNeeded(true);
    EXPECT_FALSE(feed.streamState().starting);
    // ...but choosing another display starts at once.
    feed.use(displays.front().displayID, {});
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }, 2s));

    // An X server that cannot be reached: the message, and the next try only after 30 s.
    ScreenFeed unreachable("/nonexistent/korvessa-x-socket:0");
    unreachable.use(1, {});
    unreachable.setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return unreachable.monitor().label().text() == "The display could not be opened"; }));
    ASSERT_TRUE(unreachable.waitUntilIdle(3s));
    EXPECT_FALSE(unreachable.gaveUp());
    unreachable.setNeeded(false);
    unreachable.setNeeded(true);
    EXPECT_FALSE(unreachable.streamState().starting);

    EXPECT_TRUE(ScreenFeed::permissionDenied("The user DECLINED TCCs"));
    EXPECT_TRUE(ScreenFeed::permissionDenied("Permission denied"));
    EXPECT_FALSE(ScreenFeed::permissionDenied("cannot connect to the X server"));
}

TEST_F(ScreenCaptureTest, StartThatFinishesAfterAStopIsDropped) {
    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {});
    feed.setNeeded(true);
    feed.setNeeded(false);
    ASSERT_TRUE(feed.waitUntilIdle(3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(feed.streamState().streaming);
    EXPECT_FALSE(feed.latestBuffer());

    // Two begins in quick succession start one stream.
    feed.setNeeded(true);
    feed.use(displays.front().displayID, {});
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }));
    EXPECT_TRUE(feed.streamState().streaming);
}

// A paused capture keeps its stream and its picture but grabs nothing; resumed, it grabs at once.
// A stream started while paused starts paused.
TEST_F(ScreenCaptureTest, APausedCaptureGrabsNothingUntilResumed) {
    auto client = test::PaintClient::start(server->display(), 100, 100, 400, 300);
    ASSERT_TRUE(client);
    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {});
    auto grabbedAt = [&] {
        const auto picture = feed.pictureSource()->picture();
        return picture ? picture->captureTime : 0.0;
    };
    auto newerThan = [&](double before) { return waitFor([&] { return grabbedAt() > before; }, 600ms); };
    struct Order {
        const char* name;
        bool pauseFirst;
    };
    for (const Order order : {Order {"paused while streaming", false}, Order {"started paused", true}}) {
        SCOPED_TRACE(order.name);
        if (order.pauseFirst) feed.setPaused(true);
        feed.setNeeded(true);
        ASSERT_TRUE(waitFor([&] { return feed.streamState().streaming; }));
        if (!order.pauseFirst) {
            ASSERT_TRUE(newerThan(0)) << "no picture while streaming";
            feed.setPaused(true);
        }
        feed.waitForCaptureQueue();
        const double held = grabbedAt();
        EXPECT_FALSE(newerThan(held)) << "a paused capture grabbed";
        EXPECT_TRUE(feed.streamState().streaming) << "the stream stays";
        feed.setPaused(false);
        EXPECT_TRUE(waitFor([&] { return grabbedAt() > held; }, 1s)) << "no picture soon after resuming";
        feed.setNeeded(false);
        ASSERT_TRUE(waitFor([&] { return !feed.streamState().streaming; }));
    }
}

TEST_F(ScreenCaptureTest, StreamScalesLargeAreas) {
    auto client = test::PaintClient::start(server->display(), 0, 0, 1280, 720);
    ASSERT_TRUE(client);
    XStreamConfiguration configuration;
    configuration.width = 640;
    configuration.height = 360;
    configuration.showsCursor = false;
    auto created = XCaptureStream::create(server->display(), {displays.front(), {}, 0}, configuration);
    ASSERT_TRUE(created) << created.error().detail;
    std::unique_ptr<XCaptureStream> stream = std::move(created).value();
    DispatchQueue queue("korvessa.screen");
    std::mutex mutex;
    PixelBuffer got;
    ASSERT_TRUE(stream->start(queue, [&](PixelBuffer frame) {
        std::lock_guard lock(mutex);
        got = std::move(frame);
    }, {}));
    (void)test::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return static_cast<bool>(got);
        },
        3s, test::Waiting(20ms));
    stream->stop();
    queue.sync([] {});
    std::lock_guard lock(mutex);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.width(), 640);
    expectQuadrants(got, 0, 0, 640, 360);
}

// A screen's pictures reach the program from its capture queue: a main thread busy for longer
// than several frames does not hold them back.
TEST_F(ScreenCaptureTest, TheProgramGetsFreshScreenPicturesWhileTheMainThreadIsBlocked) {
    ScreenFeed feed(server->display());
    feed.use(displays.front().displayID, {});
    feed.setNeeded(true);
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }));

    const auto busFile = std::filesystem::temp_directory_path() / ("korvessa-screen-bus-" + std::to_string(::getpid()));
    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main, nullptr, busFile);
    compositor->sources()->add(StageFill::screen("scr1").token(), feed.pictureSource());
    ShowJob job;
    job.width = 1280;
    job.height = 720;
    job.sceneKey = "screen";
    LayoutPiece piece;
    piece.fill = StageFill::screen("scr1");
    piece.rect = piece.box = {0, 0, 1, 1};
    job.pieces = {piece};
    compositor->gather = [job] { return job; };
    // The completion thread looks for the red quadrant of a window that appears at (700, 300).
    std::atomic<bool> redSeen {false};
    std::atomic<int> frames {0};
    compositor->programTap = [&](const PixelBuffer& frame) {
        ++frames;
        for (int y : {350, 720 - 1 - 350})
            if (pixel(frame, 750, y) == red) redSeen = true;
    };
    compositor->start(1280, 720, 30);
    ASSERT_TRUE(waitFor([&] { return frames.load() > 3; }, 20s));
    ASSERT_FALSE(redSeen.load());

    // The main thread stays blocked (its queue is not drained) while the window appears.
    std::unique_ptr<test::PaintClient> client;
    std::thread starter([&] { client = test::PaintClient::start(server->display(), 700, 300, 200, 200); });
    const auto blockedSince = std::chrono::steady_clock::now();
    auto blocked = [&] { return std::chrono::steady_clock::now() - blockedSince; };
    // Slept, never drained, for at least 200 ms.
    (void)test::eventually([&] { return redSeen && blocked() >= 200ms; }, 10s, test::Waiting(20ms));
    starter.join();
    EXPECT_TRUE(redSeen.load()) << "no fresh screen picture reached the program while the main thread was blocked";
    compositor->stop();
    std::filesystem::remove(busFile);
}

// Studio windows open on the captured display all the time (dialogs, settings, menus), each
// marked as it is shown. No frame may hold one, not even the first after it opens; a window
// of another program stacked above one keeps its part. With and without a window manager's
// frames, and on a server without Composite, where the screen's own pixels are masked.
namespace {

struct LeftOutCase {
    const char* name;
    bool windowManager;
    bool composite;
};

void PrintTo(const LeftOutCase& c, std::ostream* out) { *out << c.name; }

class LeftOutWindowsTest : public ::testing::TestWithParam<LeftOutCase> {};

int redSamples(const PixelBuffer& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) count += pixel(picture, x, y) == red;
    return count;
}

// A stream over the whole of a private display at 60 pictures a second, counting its pictures
// and those that show any red (the marked paint windows' quarter).
class FrameWatch {
public:
    Expected<void> start(const std::string& display, XConnection& x) {
        auto created = XCaptureStream::create(display, {XScreens::displays(x).front(), {}, 0}, {640, 360, 1.0 / 60, false});
        if (!created) return created.error();
        stream_ = std::move(created).value();
        return stream_->start(
                              queue_,
                              [this](PixelBuffer picture) {
                                  const bool red = redSamples(picture) > 0;
                                  std::lock_guard guard(lock_);
                                  ++frames_;
                                  withRed_ += red;
                                  latest_ = std::move(picture);
                              },
                              nullptr);
    }
    ~FrameWatch() {
        if (stream_) stream_->stop();
        queue_.sync([] {});
    }
    std::pair<int, int> counts() {
        std::lock_guard guard(lock_);
        return {frames_, withRed_};
    }
    std::uint32_t pixelAt(int x, int y) {
        std::lock_guard guard(lock_);
        return latest_ ? pixel(latest_, x, y) : 1u;
    }
    ::testing::AssertionResult waitFrames(int more) {
        const int until = counts().first + more;
        return test::eventually([&] { return counts().first >= until; }, 20s,
                                test::Waiting {5ms, test::sleepBetween, [&] { return std::to_string(counts().first) + " frames, not " + std::to_string(until); }});
    }

private:
    std::unique_ptr<XCaptureStream> stream_;
    DispatchQueue queue_ {"korvessa.test.capture"};
    std::mutex lock_;
    int frames_ = 0, withRed_ = 0;
    PixelBuffer latest_;
};

} // namespace

TEST_P(LeftOutWindowsTest, NoFrameHoldsAMarkedWindowAndAWindowAboveOneKeepsItsPart) {
    test::application();
    std::string error;
    auto server = test::PrivateXServer::start(640, 360, &error, {GetParam().composite, GetParam().windowManager});
    if (!server && error.find("not installed") != std::string::npos) GTEST_SKIP() << error;
    ASSERT_TRUE(server) << error;
    auto opened = XConnection::open(server->display());
    ASSERT_TRUE(opened) << opened.error().detail;
    std::unique_ptr<XConnection> x = std::move(opened).value();
    ASSERT_EQ(x->hasComposite(), GetParam().composite);
    FrameWatch watch;
    const auto watching = watch.start(server->display(), *x);
    ASSERT_TRUE(watching) << watching.error().detail;
    ASSERT_TRUE(watch.waitFrames(3));

    // Three marked windows open one after the other; each shows for a few frames' time.
    std::vector<std::unique_ptr<test::PaintClient>> marked;
    for (int i = 0; i < 3; ++i) {
        marked.push_back(test::PaintClient::start(server->display(), 40 + 190 * i, 40, 160, 110, true));
        ASSERT_TRUE(marked.back());
        ASSERT_TRUE(watch.waitFrames(8));
    }
    EXPECT_EQ(watch.counts().second, 0) << "of " << watch.counts().first << " frames";

    // Another program's window over the first marked one: all of it shows, the marked window's
    // part beside it does not.
    auto other = test::PaintClient::start(server->display(), 80, 90, 240, 180);
    ASSERT_TRUE(other);
    const auto below = XScreens::windowBounds(*x, marked.front()->window());
    const auto above = XScreens::windowBounds(*x, other->window());
    ASSERT_TRUE(below && above);
    ASSERT_LT(below->x + 10, above->x);
    std::uint32_t overlap = 0, beside = 0;
    (void)test::eventually(
        [&] {
            overlap = watch.pixelAt(above->x + 5, above->y + 5);  // inside the marked window's area too
            beside = watch.pixelAt(below->x + 5, below->y + 5);
            return overlap == red && beside != red;
        },
        20s, test::Waiting(1ms, [&](std::chrono::milliseconds) { (void)watch.waitFrames(1); }));
    EXPECT_EQ(overlap, red);
    EXPECT_NE(beside, red);
    EXPECT_EQ(watch.pixelAt(above->x + 3 * above->width / 4, above->y + 3 * above->height / 4), white);
}

INSTANTIATE_TEST_SUITE_P(Servers, LeftOutWindowsTest,
                         ::testing::Values(LeftOutCase {"Bare", false, true}, LeftOutCase {"Openbox", true, true},
                                           LeftOutCase {"OpenboxWithoutComposite", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window manager that names no clients on the root: a marked window it frames is in no
// list, yet it leaves the picture within a look of the screen and stays out.
TEST(LeftOutWindows, AMarkedWindowFramedByAWindowManagerThatListsNoClientsStaysOut) {
    test::application();
    std::string error;
    auto server = test::PrivateXServer::start(640, 360, &error);
    ASSERT_TRUE(server) << error;
    auto opened = XConnection::open(server->display());
    ASSERT_TRUE(opened) << opened.error().detail;
    std::unique_ptr<XConnection> x = std::move(opened).value();
    xcb_connection_t* c = x->get();
    // The frame first, mapped and empty, as such a window manager makes it.
    const xcb_window_t frame = xcb_generate_id(c);
    const std::uint32_t values[] = {x->screen()->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, x->root(), 30, 30, 300, 220, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, frame);
    xcb_flush(c);
    FrameWatch watch;
    const auto watching = watch.start(server->display(), *x);
    ASSERT_TRUE(watching) << watching.error().detail;
    watch.waitFrames(3);
    auto client = test::PaintClient::start(server->display(), 400, 100, 160, 110, true);
    ASSERT_TRUE(client);
    xcb_reparent_window(c, client->window(), frame, 10, 10);
    xcb_flush(c);
    std::this_thread::sleep_for(1200ms);  // past two looks at the whole screen
    const auto before = watch.counts();
    watch.waitFrames(10);
    const auto after = watch.counts();
    EXPECT_GE(after.first - before.first, 10);
    EXPECT_EQ(after.second, before.second) << "the marked window showed again";
}
