#include "KorvessaCamera/CameraNode.hpp"
#include "KorvessaCamera/LoopbackOutput.hpp"
#include "KorvessaCamera/SinkInbox.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/ThreadWakeups.hpp"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace korvessa;
using FrameBus::Channel;

TEST(CameraNode, OffersEachSizeInBGRAThenNV12) {
    const auto main = CameraNode::makeFormats(Channel::main, {1920, 1080});
    ASSERT_EQ(main.size(), 16u);
    EXPECT_EQ(main[0], (StreamFormat {{1920, 1080}, PixelFormat::bgra}));
    EXPECT_EQ(main[1], (StreamFormat {{1920, 1080}, PixelFormat::nv12Video}));
    EXPECT_EQ(main[2], (StreamFormat {{1280, 720}, PixelFormat::bgra}));
    const auto vertical = CameraNode::makeFormats(Channel::vertical, {1920, 1080});
    ASSERT_EQ(vertical.size(), 6u);
    EXPECT_EQ(vertical[5], (StreamFormat {{540, 960}, PixelFormat::nv12Video}));
}

TEST(CameraNode, RepeatsStayOnTheirGridHoweverTheCyclesFall) {
    struct Case {
        double due, now, duration, next;
    };
    const Case cases[] = {
        {1.0, 1.004, 1.0 / 30, 1.0 + 1.0 / 30},    // a cycle a little late: the grid holds
        {1.0, 1.0, 1.0 / 25, 1.04},                // at the negotiated rate
        {1.0, 1.01, 0.0, 1.0 + 1.0 / 30},          // no negotiated rate: 30 a second
        {1.0, 1.5, 1.0 / 30, 1.5 + 1.0 / 30},      // far behind: from now on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.due << " " << c.now << " " << c.duration);
        EXPECT_NEAR(CameraNode::nextRepeat(c.due, c.now, c.duration), c.next, 1e-9);
    }
    // Cycles of 512 samples at 48 kHz give 30 pictures a second on average.
    double due = 0, sent = 0;
    int pictures = 0;
    for (double cycle = 0; cycle < 10.0; cycle += 512.0 / 48000) {
        if (cycle < due - 0.0005) continue;
        ++pictures;
        sent = cycle;
        due = CameraNode::nextRepeat(due, cycle, 1.0 / 30);
    }
    EXPECT_NEAR(pictures / 10.0, 30.0, 0.2);
    EXPECT_GT(sent, 9.9);
}

// New studio pictures go out at up to twice the client's rate, so a jittered one is never
// dropped; the repeat timer keeps quiet while they come.
TEST(CameraNode, StudioPicturesDriveTheCameraAndTheTimerFillsTheSilence) {
    EXPECT_NEAR(CameraNode::arrivalGap(1.0 / 30), 1.0 / 60, 1e-9);
    EXPECT_NEAR(CameraNode::arrivalGap(0.0), 1.0 / 60, 1e-9);
    EXPECT_LT(CameraNode::arrivalGap(1.0 / 30), 0.028) << "a picture 5 ms early is still sent";
    struct Case {
        double since, duration;
        bool drive;
    };
    const Case cases[] = {{0.0, 1.0 / 30, true},   {0.049, 1.0 / 30, true}, {0.051, 1.0 / 30, false},
                          {0.059, 1.0 / 25, true}, {0.3, 1.0 / 30, false},  {0.04, 0.0, true}, {-1.0, 1.0 / 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.since << " " << c.duration);
        EXPECT_EQ(CameraNode::arrivalsDrive(c.since, c.duration), c.drive);
    }
}

// From a studio at the client's pace a picture that comes soon after the last send waits for
// the gap; from one twice as fast it is dropped, so the client still gets its own rate.
TEST(CameraNode, APictureTooSoonWaitsUnlessTheStudioIsFaster) {
    const double frame = 1.0 / 30, gap = 1.0 / 60;
    struct Case {
        double sinceSent, meanArrival, duration, wait;
    };
    const Case cases[] = {
        {0.020, frame, frame, 0},              // past the gap: at once
        {gap, 1.0 / 60, frame, 0},             // even from a fast studio
        {0.013, frame, frame, gap - 0.013},    // after a late one: waits out the gap
        {0.013, 0.026, frame, gap - 0.013},    // a little jitter in the mean
        {0.002, 0.5, frame, gap - 0.002},      // after a silence
        {0.010, 1.0 / 60, frame, -1},          // studio at twice the rate: dropped
        {0.010, 0.020, frame, -1},             // 50 fps studio, 30 fps client
        {0.010, 0.040, 0.0, 1.0 / 60 - 0.010}, // no negotiated rate: 30 fps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sinceSent << " " << c.meanArrival << " " << c.duration);
        EXPECT_NEAR(CameraNode::arrivalWait(c.sinceSent, c.meanArrival, c.duration), c.wait, 1e-9);
    }
}

TEST(LoopbackOutput, RecognisesOnlyLoopbackOutputDevices) {
    EXPECT_TRUE(LoopbackOutput::isLoopback("v4l2 loopback", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));
    EXPECT_TRUE(LoopbackOutput::isLoopback("v4l2 loopback", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE));
    EXPECT_FALSE(LoopbackOutput::isLoopback("v4l2 loopback", V4L2_CAP_VIDEO_CAPTURE));
    EXPECT_FALSE(LoopbackOutput::isLoopback("uvcvideo", V4L2_CAP_VIDEO_OUTPUT));
    // A folder whose "video" entries are no devices yields none.
    const auto dir = test::makeTempDir("dev");
    std::ofstream(dir / "video0") << "not a device";
    std::filesystem::create_directory(dir / "video1");
    EXPECT_FALSE(LoopbackOutput::find(dir));
    EXPECT_FALSE(LoopbackOutput::find(dir / "missing"));
}

// Without a loopback device (none on the machine) the output only looks for one now and then:
// its queue sleeps in between rather than waking at the frame rate for nothing.
TEST(LoopbackOutput, WithoutADeviceItsQueueSleepsBetweenLooks) {
    if (LoopbackOutput::find()) GTEST_SKIP() << "a loopback device is there";
    SinkInbox inbox;
    const auto before = test::ownThreads();
    LoopbackOutput output(inbox, std::filesystem::temp_directory_path() / "korvessa-no-bus", {1280, 720});
    output.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first look is done
    std::vector<std::string> added;
    for (const auto& id : test::ownThreads())
        if (!before.count(id)) added.push_back(id);
    ASSERT_FALSE(added.empty());
    const long first = test::wakeups(added);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long last = test::wakeups(added);
    output.stop();
    EXPECT_LE(last - first, 4) << "woken " << last - first << " times in 2 s with nothing to write";
}
