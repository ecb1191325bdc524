// The guest camera on a private PipeWire with the real camera service: both studio cameras
// found by their device ids with the sizes and rates they offer, and frames captured from the
// vertical one in the chosen format, cropped when the host wants landscape.

#include "KorvessaCamera/FrameBus.hpp"
#include "Media/CameraCapture.hpp"
#include "Media/PipeWireCameras.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

// The size the guest's own stream reads its camera at, as the daemon negotiated it.
std::pair<int, int> streamSize(const test::PrivatePipeWire& pipewire) {
    const auto graph = pipewire.dump();
    if (!graph) return {0, 0};
    for (const auto& object : *graph) {
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (props.value("node.name", "") != "korvessa.guest.camera") continue;
        for (const auto& format : object.value("/info/params/Format"_json_pointer, nlohmann::json::array()))
            if (format.contains("size")) return {format["size"].value("width", 0), format["size"].value("height", 0)};
    }
    return {0, 0};
}

TEST(GuestCameraService, CapturesFromTheStudioCameras) {
    // The studio's program, as its settings tell the camera service and the guest.
    FrameBus::store(1920, 1080, 30);
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    auto service = pipewire.spawn({(test::binaryDir() / "bin/korvessa-camera").string()});
    ASSERT_TRUE(service);

    auto made = PipeWireCameras::make();
    ASSERT_TRUE(made) << made.error().detail;
    std::shared_ptr<CameraBackend> backend = made.value();
    const std::string mainId(FrameBus::deviceID(FrameBus::Channel::main));
    const std::string verticalId(FrameBus::deviceID(FrameBus::Channel::vertical));
    std::vector<CaptureDeviceInfo> devices;
    ASSERT_TRUE(test::eventually(
        [&] {
            devices = backend->devices();
            return devices.size() == 2 && !devices[0].formats.empty() && !devices[1].formats.empty();
        },
        30s, test::mainQueueBetween))
        << "the camera service's two nodes did not appear";
    const CaptureDeviceInfo *vertical = nullptr, *landscape = nullptr;
    for (const auto& d : devices) {
        EXPECT_TRUE(d.uniqueID == mainId || d.uniqueID == verticalId) << d.uniqueID;
        if (d.uniqueID == verticalId) vertical = &d;
        if (d.uniqueID == mainId) landscape = &d;
    }
    ASSERT_TRUE(vertical && landscape);
    EXPECT_EQ(vertical->name, FrameBus::deviceName(FrameBus::Channel::vertical));
    // What fits the 1080p30 program: the vertical camera's fixed sizes at its rate, and the
    // landscape program itself or smaller of its shape; nothing of 4K or 60 frames a second.
    EXPECT_EQ(CameraFormats::list(vertical->formats), "1080x1920@30,720x1280@30,540x960@30");
    EXPECT_EQ(CameraFormats::list(landscape->formats), "1920x1080@30,1280x720@30");

    CameraCapture::restrictTo = std::vector<std::string> {mainId, verticalId};
    struct Reset {
        ~Reset() { CameraCapture::restrictTo.reset(); }
    } reset;
    CameraCapture capture(backend);
    std::string published;
    capture.onFormatList = [&](const std::string& list) { published = list; };
    capture.choose(verticalId);
    capture.request(1280, 30, 0);
    std::mutex lock;
    std::vector<std::pair<int, int>> sizes;
    capture.setOnFrame([&](const PixelBuffer& frame, MediaTime) {
        std::lock_guard guard(lock);
        sizes.emplace_back(frame.width(), frame.height());
    });
    ASSERT_TRUE(capture.start()) << capture.failure();
    EXPECT_EQ(capture.fps(), 30);
    auto seen = [&](std::pair<int, int> size) {
        std::lock_guard guard(lock);
        return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
    };
    EXPECT_TRUE(test::eventually([&] { return seen({720, 1280}); }, 30s, test::mainQueueBetween))
        << "no 720x1280 frame from the vertical camera";
    EXPECT_EQ(published, "1080x1920@30,720x1280@30,540x960@30");

    capture.setOrientationWish(OrientationWish::landscape);
    EXPECT_TRUE(test::eventually([&] { return seen({720, 404}); }, 30s, test::mainQueueBetween))
        << "frames not cropped to 16:9";

    // A new wish changes the capture format.
    capture.request(960, 30, 0);
    capture.setOrientationWish(OrientationWish::none);
    EXPECT_TRUE(test::eventually([&] { return seen({540, 960}); }, 30s, test::mainQueueBetween))
        << "the format did not follow the request";

    // The host wants 720p of the landscape camera: the guest sends 720p but reads the program
    // at its own 1080p, so the studio keeps its output; a smaller wish still gets 720p.
    capture.choose(mainId);
    capture.request(1280, 30, 0);
    {
        std::lock_guard guard(lock);
        sizes.clear();
    }
    EXPECT_TRUE(test::eventually([&] { return seen({1280, 720}); }, 30s, test::mainQueueBetween))
        << "no 1280x720 frame from the landscape camera";
    EXPECT_EQ(streamSize(pipewire), std::pair(1920, 1080)) << "the guest asks the studio for another program size";
    EXPECT_EQ(published, "1920x1080@30,1280x720@30");
    capture.request(640, 30, 0);
    capture.flush();
    {
        std::lock_guard guard(lock);
        sizes.clear();
    }
    EXPECT_TRUE(test::eventually([&] { return seen({1280, 720}); }, 30s, test::mainQueueBetween));
    EXPECT_EQ(streamSize(pipewire), std::pair(1920, 1080));
    EXPECT_EQ(FrameBus::savedSize(), (FrameBus::Size {1920, 1080}));
    capture.stop();
    capture.flush();
}
